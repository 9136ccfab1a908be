# C++ users: `cmake --install` of the build gives a CMake package that an outside project uses with
# no settings of its own. The outside project here is the README's: its two C++ examples, linked as
# its CMake lines say, built and run. Taken in with add_subdirectory, the targets carry C++20 too.
import json
import subprocess

import pytest

from conftest import SOURCE_TREE, clean_environment, run
from readme import example

CODEC = "C++ example: the message codec"
LAYOUT = "C++ example: reading a plant layout"


@pytest.fixture(scope="module")
def prefix(build_dir, tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)])
    return prefix


@pytest.fixture(scope="module")
def readme_project(prefix, tmp_path_factory):
    """The README's C++ examples as an outside project: `app` is the layout reader, linked by the
    README's own CMake lines; `codec` links kestrun::types alone."""
    source = tmp_path_factory.mktemp("outside")
    (source / "layout.cpp").write_text(example(LAYOUT, "cpp"))
    (source / "codec.cpp").write_text(example(CODEC, "cpp"))
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(outside LANGUAGES CXX)\n"
        "add_executable(app layout.cpp)\n" + example("Installing", "cmake") +
        "add_executable(codec codec.cpp)\ntarget_link_libraries(codec PRIVATE kestrun::types)\n")
    build = source / "build"
    run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}"],
        env=clean_environment())
    run(["cmake", "--build", str(build)], env=clean_environment())
    return build


def test_the_package_holds_headers_libraries_and_config(prefix):
    assert (prefix / "include" / "kestrun" / "types.hpp").is_file()
    assert (prefix / "include" / "kestrun" / "layout" / "graph.hpp").is_file()
    assert (prefix / "lib" / "libkestrun_layout.so").is_file() and (prefix / "lib" / "libkestrun_types.a").is_file()
    config = prefix / "lib" / "cmake" / "kestrun"
    assert {"kestrunConfig.cmake", "kestrunConfigVersion.cmake", "kestrunTargets.cmake"} <= \
        {p.name for p in config.iterdir()}


def test_the_layout_example_reads_a_layout(readme_project):
    layout = SOURCE_TREE / "examples" / "layouts" / "hall-1.lif.json"
    output = run([str(readme_project / "app"), str(layout)], env=clean_environment())
    assert output.startswith("digraph G {") and '"dock-1"' in output and '"n1"' not in output


def test_the_layout_example_lists_the_errors_of_a_broken_layout(readme_project):
    broken = SOURCE_TREE / "examples" / "layouts" / "hall-1-broken.lif.json"
    result = subprocess.run([str(readme_project / "app"), str(broken)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=clean_environment())
    assert result.returncode == 1 and result.stdout == "" and result.stderr.strip()


def test_the_layout_example_prints_the_error_lines_the_readme_shows(readme_project, tmp_path):
    # A second layout whose first node has no nodeId: the lines the README quotes, and no others.
    shown = [line.strip().removeprefix('// "').removesuffix('"') for line in example(LAYOUT, "cpp").splitlines()
             if line.strip().startswith('// "layouts[')]
    document = json.loads((SOURCE_TREE / "examples" / "layouts" / "hall-1.lif.json").read_text())
    second = json.loads(json.dumps(document["layouts"][0]))
    second["layoutId"] += "-b"
    del second["nodes"][0]["nodeId"]
    document["layouts"].append(second)
    (tmp_path / "two.lif.json").write_text(json.dumps(document))
    result = subprocess.run([str(readme_project / "app"), str(tmp_path / "two.lif.json")], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=clean_environment())
    assert result.returncode == 1 and len(shown) == 2
    assert result.stderr.splitlines() == shown


def test_the_codec_example_prints_what_the_readme_says(readme_project):
    shown = [line.removeprefix("  // ") for line in example(CODEC, "cpp").splitlines()
             if line.startswith("  // {")]
    assert run([str(readme_project / "codec")], env=clean_environment()).splitlines() == shown


def test_the_targets_carry_cxx20_through_add_subdirectory(tmp_path):
    # Configured only: the compile command of the user's own file must ask for C++20 although the
    # user's project does not.
    (tmp_path / "main.cpp").write_text("#include <kestrun/layout.hpp>\nint main() {}\n")
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(outside LANGUAGES CXX)\n"
        f"add_subdirectory({SOURCE_TREE} kestrun)\n"
        "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE kestrun::layout kestrun::types)\n")
    build = tmp_path / "build"
    run(["cmake", "-S", str(tmp_path), "-B", str(build), "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
        env=clean_environment())
    commands = json.loads((build / "compile_commands.json").read_text())
    (mine,) = [c["command"] for c in commands if c["file"].endswith("/main.cpp")]
    assert "-std=c++20" in mine or "-std=gnu++20" in mine, mine
