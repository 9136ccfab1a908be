# kestrun installed by pip into a fresh virtual environment, used from a folder outside the tree with
# no PYTHONPATH: the native module, the shared libraries beside it, kestrun_testing with the
# published schemas, and one version for pip and the package.
import pathlib
import re
import subprocess

from conftest import SOURCE_TREE, clean_environment, run

USE_OUTSIDE = r'''
import json, pathlib, sys
import kestrun
from kestrun._tessol import master, transport, types
from kestrun_testing.broker import Broker
from kestrun_testing.vda5050_schemas import default_schema_dir, schema_errors

order = types.Order.from_json({
    "headerId": 3, "timestamp": "2024-03-01T08:15:30.250Z", "version": "2.0.0",
    "manufacturer": "acme", "serialNumber": "agv-7", "orderId": "o-1", "orderUpdateId": 0,
    "nodes": [{"nodeId": "a", "sequenceId": 0, "released": True, "actions": []}], "edges": []})
assert types.Order.from_json(order.json()) == order
assert schema_errors(default_schema_dir(), "order.schema", order.json())[0] == []

with Broker() as broker:
    client = transport.create_default_client_shared(broker.address, "installed-master")
    fleet = master.VDA5050Master.make(client)
    fleet.connect()
    assert fleet.is_connected()
    fleet.onboard_agv("acme", "agv-7")
    assert fleet.get_onboarded_agvs() == [("acme", "agv-7")]
    fleet.disconnect()

print(json.dumps({"version": kestrun.__version__, "package": kestrun.__file__,
                  "module": kestrun._tessol.__file__, "schemas": str(default_schema_dir())}))
'''


def project_version():
    text = (SOURCE_TREE / "CMakeLists.txt").read_text()
    return re.search(r"project\(kestrun\b[^)]*\bVERSION\s+([0-9.]+)", text).group(1)


def test_the_installed_package_works_outside_the_tree(venv, tmp_path):
    import json
    output = run([str(venv), "-c", USE_OUTSIDE], cwd=tmp_path, env=clean_environment())
    found = json.loads(output.strip().splitlines()[-1])
    site = str(venv.parent.parent / "lib")
    for key in ("package", "module", "schemas"):
        assert found[key].startswith(site), (key, found[key])
    assert found["version"] == project_version()
    shown = run([str(venv), "-m", "pip", "show", "kestrun"], cwd=tmp_path, env=clean_environment())
    assert f"Version: {project_version()}" in shown.splitlines()


def runpath(library):
    for line in run(["readelf", "-d", str(library)]).splitlines():
        if "(RUNPATH)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return None


def test_the_installed_libraries_find_each_other_through_origin(venv, tmp_path):
    package = next((venv.parent.parent / "lib").glob("python3*/site-packages/kestrun"))
    module = next(package.glob("_tessol*.so"))
    libraries = sorted(package.glob("lib/libkestrun_*.so"))
    assert {lib.name for lib in libraries} == {f"libkestrun_{name}.so" for name in
                                               ("layout", "transport", "execution", "client", "master")}
    assert runpath(module) == "$ORIGIN/lib"
    assert {lib.name: runpath(lib) for lib in libraries} == {lib.name: "$ORIGIN" for lib in libraries}
    for binary in (module, *libraries):
        # Resolved without LD_LIBRARY_PATH, each library of ours from the package's lib/ folder.
        resolved = run(["ldd", str(binary)], env=clean_environment())
        assert "not found" not in resolved, resolved
        ours = [line.split("=>")[1].split()[0] for line in resolved.splitlines() if "libkestrun_" in line]
        assert all(pathlib.Path(path).resolve().parent == package / "lib" for path in ours), resolved
    assert (package.parent / "kestrun_testing" / "schemas" / "vda5050-2.0.0" / "LICENSE.txt").is_file()


def test_the_demo_of_a_clean_copy_uses_its_own_schemas(venv, clean_copy, tmp_path):
    # The installed package, the copy's demo, and no variable that names the schemas.
    result = subprocess.run([str(venv), str(clean_copy / "examples" / "fleet_demo.py"), "--quiet"],
                            cwd=tmp_path, env=clean_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=300)
    assert result.returncode == 0, result.stdout
    assert "; schemas conformance/vda5050-2.0.0\n" in result.stdout
    assert result.stdout.rstrip().splitlines()[-1].startswith("PASS")
