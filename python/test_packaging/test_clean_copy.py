# A copy of the tree with nothing beside it configures with its schema checks, taking the schemas from
# inside the copy; a KESTRUN_CONFORMANCE_DIR that names the wrong folder stops the configuration with a
# message that says which folder it must name. (Configured without the Python package, to be quick:
# test_install.py runs the copy's demo against the installed package.)
import subprocess

from conftest import clean_environment, run


def configure(source, build, *options):
    return subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja",
                           "-DKESTRUN_BUILD_BENCHMARKS=OFF",
                           "-DKESTRUN_BUILD_PYTHON=OFF", *options],
                          env=clean_environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)


def test_configuration_finds_the_schemas_inside_the_copy(clean_copy, tmp_path):
    build = tmp_path / "build"
    result = configure(clean_copy, build)
    assert result.returncode == 0, result.stdout
    cache = (build / "CMakeCache.txt").read_text()
    assert f"KESTRUN_CONFORMANCE_DIR:PATH={clean_copy}/conformance\n" in cache
    tests = run(["ctest", "--test-dir", str(build), "-N"])
    assert ": types_fixtures_match_vda5050_schemas\n" in tests, tests
    assert "left out" not in result.stdout.replace("layout_fixtures_match_lif_schema left out", "")


def test_a_wrong_schema_folder_fails_the_configuration(clean_copy, tmp_path):
    schemas = clean_copy / "conformance" / "vda5050-2.0.0"
    result = configure(clean_copy, tmp_path / "build", f"-DKESTRUN_CONFORMANCE_DIR={schemas}")
    assert result.returncode != 0
    message = " ".join(result.stdout.split())
    assert f"No VDA 5050 2.0.0 schemas in {schemas}/vda5050-2.0.0" in message
    assert "KESTRUN_CONFORMANCE_DIR must name the folder that holds vda5050-2.0.0/" in message
