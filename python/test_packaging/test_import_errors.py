# What a user sees when the native module cannot be imported: nothing built yet, or an interpreter of
# another version than the one the module is built for.
import pathlib
import shutil
import subprocess

import pytest

from conftest import clean_environment

OTHER_PYTHONS = sorted(pathlib.Path.home().glob(".pyenv/versions/3.1[2-9]*/bin/python3"))


def import_error(python, root, tmp_path):
    result = subprocess.run([str(python), "-c", "import kestrun._tessol"], cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=clean_environment(PYTHONPATH=str(root)))
    assert result.returncode != 0
    return result.stderr.strip().splitlines()[-1]


def test_a_package_without_its_native_module_says_so(build_dir, tmp_path):
    root = tmp_path / "python"
    (root / "kestrun").mkdir(parents=True)
    for name in ("__init__.py", "_version.py"):
        shutil.copy(build_dir / "python" / "kestrun" / name, root / "kestrun" / name)
    assert import_error("/usr/bin/python3", root, tmp_path) == (
        f"ImportError: kestrun's extension module _tessol is missing from {root / 'kestrun'}: build it first "
        "(make build)")


@pytest.mark.skipif(not OTHER_PYTHONS, reason="no interpreter of another version on this machine")
def test_another_interpreter_version_gets_a_clear_import_error(build_dir, tmp_path):
    python = OTHER_PYTHONS[0]
    version = subprocess.run([str(python), "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    message = import_error(python, build_dir / "python", tmp_path)
    assert message.startswith(f"ImportError: kestrun's extension module _tessol is built for Python 3.11, "
                              f"not for this Python {version} (")
