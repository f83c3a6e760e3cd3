"""Installs the Python package as a user would and runs the binding's tests
against the installed copy.

From a copy of the source tree (the files a clone would have, so nothing
built in the tree leaks in), offline, with the interpreter running this
script (Debian's, whose setuptools, wheel and numpy come from its packages):

1. python -m venv --system-site-packages, pip install --no-build-isolation .
2. the installed package reports the CMake project version and libraries
   inside itself;
3. the unittest suite, once with numpy and once without;
4. pip wheel the same way, the wheel into a second venv, one call through it.

Usage: run_package_test.py SOURCE_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

SKIP = {".git", "build", "out", "dist", "__pycache__"}


def run(*command, **kwargs):
    print("$", " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def copy_tree(source, target):
    """The tracked and untracked-but-not-ignored files of a git checkout, or
    the whole folder less build outputs when it is not one."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        for name in listed.stdout.decode().split("\0"):
            path = os.path.join(source, name)
            if name and os.path.isfile(path):
                os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
                try:
                    shutil.copy2(path, os.path.join(target, name))
                except FileNotFoundError:
                    pass  # a scratch file of a test running beside this one, gone since listed
        return
    shutil.copytree(source, target, ignore=lambda folder, names: [
        n for n in names if n in SKIP or n.endswith(".egg-info")])


def venv(path):
    run(sys.executable, "-m", "venv", "--system-site-packages", path)
    return os.path.join(path, "bin", "python")


def require_build_tools():
    missing = subprocess.run(
        [sys.executable, "-c", "import ensurepip, setuptools, wheel"], capture_output=True)
    if missing.returncode:
        sys.exit("%s cannot build and install the package (%s); on Debian install "
                 "python3-venv python3-setuptools python3-wheel (scripts/install-deps.sh does)"
                 % (sys.executable, missing.stderr.decode().strip().splitlines()[-1]))


def main(source, work):
    require_build_tools()
    source = os.path.abspath(source)
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tree = os.path.join(work, "clone")
    copy_tree(source, tree)
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as cmake:
        version = re.search(r"project\(\s*tavrola\s+VERSION\s+([0-9.]+)", cmake.read()).group(1)

    env = {k: v for k, v in os.environ.items()
           if k not in ("TAVROLA_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    pip_offline = ["--no-build-isolation", "--no-index", "--no-deps"]

    python = venv(os.path.join(work, "venv"))
    run(python, "-m", "pip", "install", *pip_offline, tree, env=env, cwd=work)
    check = ("import os, sys, tavrola\n"
             "package = os.path.dirname(tavrola.__file__)\n"
             "assert package.startswith(sys.prefix + os.sep), (package, sys.prefix)\n"
             "assert tavrola.__version__ == %r, tavrola.__version__\n"
             "files = tavrola.library_files()\n"
             "assert all(os.path.dirname(f) == package for f in files), files\n"
             "print('installed', tavrola.__version__, 'libraries', *files)\n" % version)
    run(python, "-c", check, env=env, cwd=work)

    suite = [python, "-m", "unittest", "discover", "-s", os.path.join(source, "tests", "python"),
             "-p", "test_*.py"]
    run(*suite, env=env, cwd=work)
    run(*suite, env=dict(env, TAVROLA_TEST_WITHOUT_NUMPY="1"), cwd=work)

    wheels = os.path.join(work, "wheels")
    run(python, "-m", "pip", "wheel", *pip_offline, "-w", wheels, tree, env=env, cwd=work)
    wheel, = [os.path.join(wheels, w) for w in os.listdir(wheels) if w.endswith(".whl")]
    second = venv(os.path.join(work, "venv-wheel"))
    run(second, "-m", "pip", "install", "--no-index", "--no-deps", wheel, env=env, cwd=work)
    run(second, "-c", check + "import numpy\n"
        "assert tavrola.adapthisteq(numpy.full((4, 4), 7, numpy.uint8), 0.0, 1, 1).max() == 255\n",
        env=env, cwd=work)
    print("package test: ok (%s)" % os.path.basename(wheel))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
