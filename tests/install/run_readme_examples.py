"""Builds and runs the examples of README.md from the README's own text,
against an install of the build tree into a scratch prefix.

In the section "Calling the libraries" of the README:
- a code block whose first line is a comment naming a file (`/* app.c */`,
  `// host.cpp`, `# CMakeLists.txt`) is written to that file, in one folder
  for all examples;
- the first `sh` block before any such file sets up the shell;
- an `sh` block after a file's block builds and runs the example, in a
  shell with PREFIX set to the install prefix, after the setup block;
- a `text` block right after it holds the last lines that it prints.
Every example must have its build and run block, and no block may name a
prefix of its own. With --prefix the examples run against that existing
install (an unpacked Debian package, say) instead.

    run_readme_examples.py --readme README.md --build-dir DIR --work DIR --cmake CMAKE
    run_readme_examples.py --readme README.md --prefix DIR --work DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SECTION = "## Calling the libraries"
FILE_COMMENT = re.compile(r"^(?:/\*|//|#)\s*([\w.-]+)\s*(?:\*/)?\s*$")
# Install folders an example must not assume: it takes $PREFIX or asks pkg-config.
HARD_CODED = re.compile(r"/usr/local|/usr/lib|/opt/")


def code_blocks(text):
    """(info word, body) of each fenced block of the section."""
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    lines = text[start:end if end >= 0 else len(text)].split("\n")
    blocks, body, info = [], None, ""
    for line in lines:
        if body is None and line.startswith("```"):
            info, body = line[3:].strip().split(" ")[0], []
        elif body is not None and line.startswith("```"):
            blocks.append((info, "\n".join(body) + "\n"))
            body = None
        elif body is not None:
            body.append(line)
    return blocks


def plan(blocks):
    """Files to write, the setup block, and (run block, expected lines) pairs."""
    files, setup, runs = [], "", []
    pending = []  # files whose build and run block has not come yet
    for i, (info, body) in enumerate(blocks):
        first = body.split("\n", 1)[0]
        named = FILE_COMMENT.match(first)
        if info not in ("sh", "text") and named:
            files.append((named.group(1), body))
            pending.append(named.group(1))
        elif info == "sh" and not files and not setup:
            setup = body
        elif info == "sh" and pending:
            after = blocks[i + 1] if i + 1 < len(blocks) else ("", "")
            expected = after[1].rstrip("\n").split("\n") if after[0] == "text" else []
            runs.append((body, expected, list(pending)))
            pending = []
    if pending:
        raise AssertionError(f"no build and run block after {', '.join(pending)}")
    if not runs:
        raise AssertionError(f"no examples found in the section '{SECTION}'")
    for name, body in files:
        if HARD_CODED.search(body):
            raise AssertionError(f"{name} names an install folder of its own")
    for body, _, names in runs + [(setup, [], ["the setup block"])]:
        if HARD_CODED.search(body):
            raise AssertionError(
                f"the block for {', '.join(names)} names an install folder:\n{body}")
    return files, setup, runs


def example(blocks, name):
    """The text of the example file `name` and the lines that its first build
    and run block prints, for tests that build it in other ways."""
    files, _, runs = plan(blocks)
    body = dict(files)[name]
    expected = next(expected for _, expected, names in runs if name in names)
    return body, expected


def run_examples(files, setup, runs, prefix, folder):
    """Writes the files into `folder` and runs each build and run block with
    PREFIX=`prefix`; returns the number of failures."""
    os.makedirs(folder)
    for name, body in files:
        with open(os.path.join(folder, name), "w") as f:
            f.write(body)

    # Nothing of the calling environment may help the examples find the install.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "LD_LIBRARY_PATH",
                        "TAVROLA_LIBRARY_DIR", "TAVROLA_LIBRARY_PATH", "CPATH", "LIBRARY_PATH")}
    env["PREFIX"] = prefix
    failures = 0
    for body, expected, names in runs:
        script = "set -euo pipefail\n" + setup + body
        result = subprocess.run(["bash", "-c", script], cwd=folder, env=env, capture_output=True,
                                text=True, timeout=240)
        printed = result.stdout.rstrip("\n").split("\n")
        tail = printed[-len(expected):] if expected else []
        ok = result.returncode == 0 and [l.rstrip() for l in tail] == expected
        print(f"{'ok  ' if ok else 'FAIL'} {', '.join(names)}")
        if not ok:
            failures += 1
            print(f"$ {body}{result.stdout}{result.stderr}exit code {result.returncode}; "
                  f"expected the output to end with:\n" + "\n".join(expected))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--work", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build-dir", help="install this build into a scratch prefix")
    where.add_argument("--prefix", help="an existing install")
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()

    with open(args.readme) as f:
        files, setup, runs = plan(code_blocks(f.read()))

    shutil.rmtree(args.work, ignore_errors=True)
    prefix = args.prefix
    if prefix is None:
        prefix = os.path.join(args.work, "prefix")
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
    failures = run_examples(files, setup, runs, os.path.abspath(prefix),
                            os.path.join(args.work, "examples"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
