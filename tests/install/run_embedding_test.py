"""Builds the C example of docs/c-and-cpp.md (app.c) against tavrola in the
ways a host takes it in without a prior install, and against the Debian
package:

    run_embedding_test.py subproject   --source-dir S --work W --cmake C
    run_embedding_test.py fetchcontent --source-dir S --work W --cmake C
    run_embedding_test.py debian       --source-dir S --build-dir B --work W --cmake C
                                       --cpack P --version V

subproject and fetchcontent configure the host in embed/ (add_subdirectory of
the source tree S, or FetchContent from an archive of it), build it and check
that app prints what the page says. debian makes the package of build B with
cpack, checks its version and derived dependencies, unpacks it with
dpkg-deb -x, compares its files with those of `cmake --install B`, and runs
every example of the page against the unpacked /usr as prefix
(run_doc_examples.py).
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile

import run_doc_examples

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join("docs", "c-and-cpp.md")
# The parts of a source tree that are not the project's: build folders and
# the files tools leave behind.
NOT_SOURCE = {"build", ".git", "__pycache__", ".cache"}


def run(*command, cwd=None):
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{result.stdout}{result.stderr}exit code {result.returncode}")
    return result.stdout


def source_archive(source, path):
    """A .tar.gz of the source tree as a release archive has it: one top folder."""
    def keep(info):
        parts = info.name.split("/")
        return None if NOT_SOURCE.intersection(parts) or parts[-1].endswith(".egg-info") else info
    with tarfile.open(path, "w:gz", compresslevel=1) as archive:
        archive.add(source, arcname="tavrola", filter=keep)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def page_example(source, name):
    """The text of the page's example file `name` and the last lines that its
    first build and run block prints."""
    files, runs = run_doc_examples.plan_page(os.path.join(source, PAGE))
    expected = next(expected for _, expected, names in runs if name in names)
    return files[name], expected


def build_embedded(args):
    app_c, expected = page_example(args.source_dir, "app.c")
    host = os.path.join(args.work, "host")
    shutil.copytree(os.path.join(HERE, "embed"), host)
    with open(os.path.join(host, "app.c"), "w") as f:
        f.write(app_c)
    configure = [args.cmake, "-S", host, "-B", os.path.join(host, "build"), "-G", args.generator,
                 f"-DTAVROLA_EMBED={args.mode}"]
    if args.mode == "subproject":
        configure.append(f"-DTAVROLA_SOURCE={os.path.abspath(args.source_dir)}")
    else:
        archive = os.path.join(args.work, "tavrola.tar.gz")
        digest = source_archive(args.source_dir, archive)
        configure += [f"-DTAVROLA_ARCHIVE={archive}", f"-DTAVROLA_ARCHIVE_SHA256={digest}"]
    run(*configure)
    run(args.cmake, "--build", os.path.join(host, "build"), "--parallel", "4")
    printed = run(os.path.join(host, "build", "app")).rstrip("\n").split("\n")
    if printed[-len(expected):] != expected:
        sys.exit("app printed:\n" + "\n".join(printed) + f"\n{PAGE} says:\n" + "\n".join(expected))
    print(f"app: as {PAGE} says")


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return found


def check_debian_package(args):
    cpack_dir = os.path.join(args.work, "cpack")
    run(args.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
        "-B", cpack_dir)
    (deb,) = [os.path.join(cpack_dir, n) for n in os.listdir(cpack_dir) if n.endswith(".deb")]

    version = run("dpkg-deb", "--field", deb, "Version").strip()
    depends = run("dpkg-deb", "--field", deb, "Depends").strip()
    if version != args.version:
        sys.exit(f"the package's version is {version}, the project's {args.version}")
    # The libraries need the C and C++ runtimes; dpkg-shlibdeps names them.
    for runtime in ("libc6", "libstdc++6"):
        if runtime not in depends:
            sys.exit(f"the package's Depends ({depends}) lacks {runtime}")

    unpacked = os.path.join(args.work, "root")
    run("dpkg-deb", "-x", deb, unpacked)
    tree = os.path.join(args.work, "install", "usr")
    for component in ("runtime", "development"):
        run(args.cmake, "--install", args.build_dir, "--prefix", tree, "--component", component)
    in_package, installed = files_below(unpacked), files_below(os.path.dirname(tree))
    if in_package != installed:
        sys.exit(f"only in the package: {sorted(in_package - installed)}\n"
                 f"only in the install: {sorted(installed - in_package)}")
    print(f"package {os.path.basename(deb)}: version {version}, Depends: {depends}, "
          f"{len(in_package)} files as installed")

    examples = subprocess.run(
        [sys.executable, os.path.join(HERE, "run_doc_examples.py"), "--source-dir", args.source_dir,
         "--prefix", os.path.join(unpacked, "usr"), "--page", PAGE, "--expect", PAGE,
         "--work", os.path.join(args.work, "examples"), "--python", sys.executable])
    if examples.returncode != 0:
        sys.exit(f"the examples of {PAGE} failed against the unpacked package")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("subproject", "fetchcontent", "debian"))
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--build-dir")
    parser.add_argument("--cpack")
    parser.add_argument("--version")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if args.mode == "debian":
        check_debian_package(args)
    else:
        build_embedded(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
