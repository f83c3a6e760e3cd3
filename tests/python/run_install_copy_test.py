"""Runs the binding's tests against the copy of the package that
`cmake --install` puts in <prefix>/share/tavrola/python: the compiled
module beside the modules, the libraries found through _build.py in
<prefix>/lib. Once with numpy and once without.

Usage: run_install_copy_test.py BUILD_DIR WORK_DIR TESTS_DIR
"""

import os
import shutil
import subprocess
import sys


def run(*command, **kwargs):
    print("$", " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def main(build, work, tests):
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    run(os.environ.get("CMAKE", "cmake"), "--install", build, "--prefix", prefix)
    package_parent = os.path.join(prefix, "share", "tavrola", "python")
    env = {k: v for k, v in os.environ.items()
           if k not in ("TAVROLA_LIBRARY_PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(PYTHONPATH=package_parent, PYTHONDONTWRITEBYTECODE="1")
    check = ("import os, tavrola\n"
             "root = os.path.realpath(%r)\n"
             "assert os.path.realpath(tavrola._native.__file__).startswith(root), "
             "tavrola._native.__file__\n"
             "assert all(os.path.realpath(f).startswith(root) for f in tavrola.library_files())\n"
             % prefix)
    run(sys.executable, "-c", check, env=env, cwd=work)
    suite = [sys.executable, "-m", "unittest", "discover", "-s", tests, "-p", "test_*.py"]
    run(*suite, env=env, cwd=work)
    run(*suite, env=dict(env, TAVROLA_TEST_WITHOUT_NUMPY="1"), cwd=work)
    print("install copy test: ok")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
