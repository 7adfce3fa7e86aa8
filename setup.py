# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the tracel package's native part with CMake for the interpreter
that runs this (see pyproject.toml). TRACEL_BUILD_DIR names a CMake build
tree to build in (as the tests do); without it a tree of its own is made
under setuptools' build folder."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent


def project_version():
    """The one version, as CMakeLists.txt's project() gives it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Tracel VERSION ([0-9.]+)", text).group(1)


class BuildWithCMake(build_py):
    """The package's files as the CMake build lays them out: the Python
    sources, _version.py and the native _tracel module."""

    def run(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("tracel: building needs CMake (Debian: apt install cmake ninja-build)")
        tree = os.environ.get("TRACEL_BUILD_DIR")
        if tree is None:
            tree = Path(self.build_lib).parent / "tracel-cmake"
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(
                [cmake, "-S", str(ROOT), "-B", str(tree), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DTRACEL_BUILD_TESTS=OFF",
                 "-DTRACEL_BUILD_BENCH=OFF", "-DTRACEL_BUILD_GUI=OFF",
                 f"-DPython3_EXECUTABLE={sys.executable}"],
                check=True)
        subprocess.run([cmake, "--build", str(tree), "--target", "tracel_python"], check=True)
        built = Path(tree) / "python" / "tracel"
        target = Path(self.build_lib) / "tracel"
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(built, target, ignore=shutil.ignore_patterns("__pycache__"))


class NativeDistribution(Distribution):
    def has_ext_modules(self):
        return True  # a wheel for this interpreter and platform only


def work_folders():
    """With TRACEL_BUILD_DIR, setuptools' own work goes into that tree too,
    leaving the checkout as it was."""
    tree = os.environ.get("TRACEL_BUILD_DIR")
    if tree is None:
        return {}
    base = str(Path(tree) / "pip")
    os.makedirs(base, exist_ok=True)
    return {"build": {"build_base": base}, "egg_info": {"egg_base": base}}


setup(version=project_version(), cmdclass={"build_py": BuildWithCMake},
      distclass=NativeDistribution, options=work_folders())
