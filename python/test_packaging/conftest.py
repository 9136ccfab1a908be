"""What the packaging tests share: the build they package (KESTRUN_BUILD_DIR, a configured and built
CMake folder, as CTest passes it), the source tree, and one copy of the tree's files in a temporary
folder with nothing beside it."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
PYTHON = "/usr/bin/python3"


def run(command, timeout=600, **options):
    """Runs `command` and returns its output; a failure shows the command and everything it wrote."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout, **options)
    assert result.returncode == 0, f"{command} ended with {result.returncode}:\n{result.stdout}"
    return result.stdout


def clean_environment(**extra):
    """The environment without the variables that point into a build or at the schemas, as a new
    user's shell has it."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "KESTRUN_CONFORMANCE_DIR", "KESTRUN_BUILD_DIR", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def build_dir():
    given = os.environ.get("KESTRUN_BUILD_DIR")
    if not given:
        pytest.skip("KESTRUN_BUILD_DIR names no build to package (CTest passes it)")
    return pathlib.Path(given).resolve()


def tracked_files():
    """The files of the tree as a clone has them: tracked, or new and not ignored."""
    try:
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=SOURCE_TREE, stdout=subprocess.PIPE, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("the source tree is no git checkout")
    return [name for name in listed.decode().split("\0") if name and (SOURCE_TREE / name).is_file()]


@pytest.fixture(scope="session")
def clean_copy(tmp_path_factory):
    """A copy of the tree in a folder of its own: nothing beside it, no build in it."""
    copy = tmp_path_factory.mktemp("alone") / "kestrun"
    for name in tracked_files():
        target = copy / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE_TREE / name, target)
    assert not (copy.parent / "shared").exists()
    return copy


@pytest.fixture(scope="session")
def venv(tmp_path_factory, clean_copy, build_dir):
    """A virtual environment that sees Debian's packages, with kestrun installed from the clean copy
    by pip, packing the build under test instead of building again."""
    folder = tmp_path_factory.mktemp("venv") / "env"
    run([PYTHON, "-m", "venv", "--system-site-packages", str(folder)])
    python = folder / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "."],
        cwd=clean_copy, env=clean_environment(KESTRUN_BUILD_DIR=str(build_dir)))
    return python
