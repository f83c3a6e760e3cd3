"""Builds and runs the examples of README.md and docs/*.md from the pages'
own text, against an install of the build tree into a scratch prefix.

In every page, section by section (a section runs from one `## ` heading to
the next; `###` subsections belong to it):
- a code block whose first line is a comment naming a file (`/* app.c */`,
  `// host.cpp`, `# CMakeLists.txt`, `# first.py`) is written to that file,
  in one folder for all examples of the page;
- an `sh` block before any such file of its section sets up the shell for
  the section's examples;
- an `sh` block after a file's block builds and runs the example, in a
  shell with PREFIX set to the install prefix, after the section's setup;
- a `text` block right after it holds the last lines that it prints.
Sections without a named file are prose and are left alone. Every example
must have its build and run block, no block may name a prefix of its own,
and each page given with --expect must hold at least one example (so that
a page whose examples lost their file comments fails instead of passing
with nothing run). `python3` in a block is the interpreter given with
--python.

    run_doc_examples.py --source-dir DIR --build-dir DIR --work DIR --cmake CMAKE
                        --python PYTHON [--expect PAGE ...] [--page PAGE ...]

--prefix DIR in place of --build-dir runs them against that existing install
(the unpacked Debian package, say); --page runs only the pages named.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

FILE_COMMENT = re.compile(r"^(?:/\*|//|#)\s*([\w.-]+)\s*(?:\*/)?\s*$")
# Install folders an example must not assume: it takes $PREFIX or asks pkg-config.
HARD_CODED = re.compile(r"/usr/local|/usr/lib|/opt/")


def sections(text):
    """Lists of (info word, body) of the fenced blocks, one list per `## ` section."""
    result, blocks, body, info = [], [], None, ""
    for line in text.split("\n"):
        if body is None and line.startswith("## "):
            result.append(blocks)
            blocks = []
        elif body is None and line.startswith("```"):
            info, body = line[3:].strip().split(" ")[0], []
        elif body is not None and line.startswith("```"):
            blocks.append((info, "\n".join(body) + "\n"))
            body = None
        elif body is not None:
            body.append(line)
    result.append(blocks)
    return result


def plan_section(blocks, where):
    """Files to write and (setup + run block, expected lines, file names) of one section."""
    files, setup, runs = [], "", []
    pending = []  # files whose build and run block has not come yet
    for i, (info, body) in enumerate(blocks):
        named = FILE_COMMENT.match(body.split("\n", 1)[0])
        if info not in ("sh", "text") and named:
            files.append((named.group(1), body))
            pending.append(named.group(1))
        elif info == "sh" and not files and not setup:
            setup = body
        elif info == "sh" and pending:
            after = blocks[i + 1] if i + 1 < len(blocks) else ("", "")
            expected = after[1].rstrip("\n").split("\n") if after[0] == "text" else []
            runs.append((setup + body, expected, list(pending)))
            pending = []
    if pending:
        raise AssertionError(f"{where}: no build and run block after {', '.join(pending)}")
    if not files:
        return [], []
    for name, body in files:
        if HARD_CODED.search(body):
            raise AssertionError(f"{where}: {name} names an install folder of its own")
    for script, _, names in runs:
        if HARD_CODED.search(script):
            raise AssertionError(
                f"{where}: the block for {', '.join(names)} names an install folder:\n{script}")
    return files, runs


def plan_page(path):
    """Files to write and runs of a whole page; a file name means one text on a page."""
    with open(path) as f:
        text = f.read()
    files, runs = {}, []
    for blocks in sections(text):
        section_files, section_runs = plan_section(blocks, path)
        for name, body in section_files:
            if files.get(name, body) != body:
                raise AssertionError(f"{path}: two different files named {name}")
            files[name] = body
        runs += section_runs
    return files, runs


def main():
    parser = argparse.ArgumentParser()
    for option in ("--source-dir", "--work", "--python"):
        parser.add_argument(option, required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build-dir", help="install this build into a scratch prefix")
    where.add_argument("--prefix", help="an existing install")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--page", action="append", default=[])
    args = parser.parse_args()

    pages = [os.path.join(args.source_dir, "README.md")]
    pages += sorted(glob.glob(os.path.join(args.source_dir, "docs", "*.md")))
    if args.page:
        pages = [os.path.join(args.source_dir, page) for page in args.page]
    plans = {os.path.relpath(p, args.source_dir): plan_page(p) for p in pages}
    for page in args.expect:
        if not plans.get(page, ({}, []))[1]:
            raise AssertionError(f"{page} holds no example that the test could find")

    shutil.rmtree(args.work, ignore_errors=True)
    prefix, bin_dir = os.path.join(args.work, "prefix"), os.path.join(args.work, "bin")
    os.makedirs(bin_dir)
    os.symlink(args.python, os.path.join(bin_dir, "python3"))
    if args.prefix:
        prefix = os.path.abspath(args.prefix)
    else:
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)

    # Nothing of the calling environment may help the examples find the install.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "LD_LIBRARY_PATH", "PYTHONPATH",
                        "TAVROLA_LIBRARY_DIR", "TAVROLA_LIBRARY_PATH", "CPATH", "LIBRARY_PATH")}
    env["PREFIX"] = prefix
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    failures = 0
    for page, (files, runs) in plans.items():
        if not runs:
            continue
        folder = os.path.join(args.work, "examples", page.replace(os.sep, "_"))
        os.makedirs(folder)
        for name, body in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(body)
        for script, expected, names in runs:
            result = subprocess.run(["bash", "-c", "set -euo pipefail\n" + script], cwd=folder,
                                    env=env, capture_output=True, text=True, timeout=240)
            printed = result.stdout.rstrip("\n").split("\n")
            tail = printed[-len(expected):] if expected else []
            ok = result.returncode == 0 and [l.rstrip() for l in tail] == expected
            print(f"{'ok  ' if ok else 'FAIL'} {page}: {', '.join(names)}")
            if not ok:
                failures += 1
                print(f"$ {script}{result.stdout}{result.stderr}exit code {result.returncode}; "
                      f"expected the output to end with:\n" + "\n".join(expected))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
