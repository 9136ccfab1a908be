"""Builds kestrun with CMake and packs the build's python/ tree: the package kestrun (with _tessol and
the shared libraries in kestrun/lib, found through $ORIGIN) and the helpers kestrun_testing (with the
published schemas and their licence).

KESTRUN_BUILD_DIR names a configured build folder to reuse, for instance build/ of `make build`;
only _tessol and what it needs are brought up to date there. Unset, a release build of its own is
configured in build-pip/cmake, without tests and benchmarks. The shared libraries go into the wheel
without their debugging information.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

HERE = pathlib.Path(__file__).resolve().parent
BUILD_BASE = "build-pip"
PACKAGES = ("kestrun", "kestrun_testing")


def project_version():
    """The version of the CMake project, the one source of kestrun's version."""
    text = (HERE / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*kestrun\b[^)]*\bVERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        sys.exit("setup.py: no VERSION in the project() line of CMakeLists.txt")
    return match.group(1)


class BinaryDistribution(Distribution):
    """The wheel holds native code: it is tagged with the interpreter and the platform, and the
    build runs build_ext (below), which CMake does."""

    def has_ext_modules(self):
        return True


class BuildWithCMake(build_ext):
    def run(self):
        build_dir = self.cmake_build_dir()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tessol", "-j", jobs], check=True)
        tree = build_dir / "python"
        for package in PACKAGES:
            target = pathlib.Path(self.build_lib) / package
            if target.exists():
                shutil.rmtree(target)
            shutil.copytree(tree / package, target, symlinks=False,
                            ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        self.strip_debug_info(pathlib.Path(self.build_lib))

    @staticmethod
    def strip_debug_info(folder):
        """The wheel carries the code without its debugging information (most of a RelWithDebInfo
        build's size), as binary wheels do; the build folder keeps it."""
        strip = shutil.which("strip")
        if strip is None:
            return
        for library in folder.rglob("*.so"):
            subprocess.run([strip, "--strip-debug", str(library)], check=True)

    @staticmethod
    def cmake_build_dir():
        given = os.environ.get("KESTRUN_BUILD_DIR")
        if given:
            build_dir = pathlib.Path(given).resolve()
            if not (build_dir / "CMakeCache.txt").is_file():
                sys.exit(f"setup.py: KESTRUN_BUILD_DIR={given} is no configured CMake build folder "
                         "(it must hold CMakeCache.txt; `make build` makes build/)")
            return build_dir
        build_dir = HERE / BUILD_BASE / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(HERE), "-B", str(build_dir), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DKESTRUN_BUILD_TESTS=OFF",
                        "-DKESTRUN_BUILD_BENCHMARKS=OFF", "-DKESTRUN_BUILD_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        return build_dir


(HERE / BUILD_BASE).mkdir(exist_ok=True)  # egg_info writes its folder there
setup(
    version=project_version(),
    packages=[],
    py_modules=[],
    distclass=BinaryDistribution,
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
