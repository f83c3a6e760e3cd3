"""Builds the Python package: compiles both libraries with the project's CMake
and puts them inside the package, beside the modules, with a _build.py that
records the CMake project version and where the libraries are; and builds
the compiled module tavrola._native (python/native) for the interpreter
running this build.

Needs cmake, a C++17 compiler and the interpreter's C headers (Debian:
python3-dev; scripts/install-deps.sh installs them); ninja is used when
present. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs.
"""

import os
import re
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("tavrola_lib.so", "tavrola_features.so")
VERSION_PATTERN = r"project\(\s*tavrola\s+VERSION\s+([0-9][0-9.]*)"


def cmake_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(VERSION_PATTERN, cmake.read())
    if not found:
        raise RuntimeError("CMakeLists.txt has no project(tavrola VERSION ...)")
    return found.group(1)


class BuildWithLibraries(build_py):
    """build_py, then both libraries from CMake into the built package."""

    def run(self):
        super().run()
        build_dir = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                                 "cmake")
        cmake = shutil.which(os.environ.get("CMAKE", "cmake"))
        if cmake is None:
            raise RuntimeError("cmake is needed to build the libraries (Debian: apt-get install "
                               "cmake g++ ninja-build, or run scripts/install-deps.sh)")
        configure = [cmake, "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTAVROLA_BUILD_TESTS=OFF", "-DTAVROLA_BUILD_EXAMPLES=OFF",
                     "-DTAVROLA_BUILD_BENCH=OFF", "-DTAVROLA_BUILD_FUZZ=OFF"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        self.spawn(configure)
        self.spawn([cmake, "--build", build_dir, "--target", "tavrola_lib", "tavrola_features"])
        version = self._configured_version(build_dir)
        if version != self.distribution.get_version():
            raise RuntimeError("CMake configured version %s, the package says %s"
                               % (version, self.distribution.get_version()))
        package = os.path.join(self.build_lib, "tavrola")
        for name in LIBRARIES:
            self.copy_file(os.path.join(build_dir, "lib", name), os.path.join(package, name))
        with open(os.path.join(package, "_build.py"), "w", encoding="utf-8") as info:
            info.write('"""Written by the package build."""\n'
                       "VERSION = %r\n"
                       "# Folder of the package's own libraries, relative to the package.\n"
                       "LIBRARY_DIR = '.'\n" % version)

    @staticmethod
    def _configured_version(build_dir):
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            found = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", cache.read(), re.M)
        return found.group(1).strip() if found else None


# The compiled module opens the libraries at run time (dlopen by the
# package's search order) and only needs their headers here. It is built
# against this interpreter's headers, so the wheel is tagged for it.
def numpy_headers():
    """numpy's C headers, when this interpreter has numpy: the module then
    allocates result arrays through numpy's C API (python/native/numpy_arrays.c)."""
    try:
        import numpy
    except ImportError:
        return [], []
    return [numpy.get_include()], [("TAVROLA_NUMPY_HEADERS", None)]


NUMPY_INCLUDE, NUMPY_MACROS = numpy_headers()
NATIVE = Extension(
    "tavrola._native",
    sources=["python/native/module.c", "python/native/frame.c", "python/native/features.c",
             "python/native/numpy_arrays.c"],
    include_dirs=NUMPY_INCLUDE,
    define_macros=NUMPY_MACROS,
    depends=["python/native/native.h", "python/native/frame_docs.h",
             "python/native/feature_docs.h", "frame_library/tavrola_lib.h",
             "feature_library/tavrola_features.h"],
    extra_compile_args=["-std=gnu11", "-fvisibility=hidden", "-ffp-contract=off"],
    libraries=["dl"])

setup(version=cmake_version(), cmdclass={"build_py": BuildWithLibraries}, ext_modules=[NATIVE])
