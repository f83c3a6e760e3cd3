"""Checks that every relative link of README.md and docs/*.md resolves: the
file or folder it names exists inside the source tree, and an anchor
(`page.md#section`, `#section`) names a heading of its target page, spelt
the way the hosting sites spell heading anchors (lower case, punctuation
dropped, spaces as hyphens, a repeated heading suffixed -1, -2, ...).

Before the pages it checks itself on a small fixture, so that a checker
that no longer sees links cannot pass by finding nothing wrong.

    check_links.py --source-dir DIR
"""
import argparse
import glob
import os
import re
import sys
import tempfile

INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
CODE_SPAN = re.compile(r"(`+).*?\1")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")  # http:, https:, mailto:, ...


def prose_lines(text, blank_code=True):
    """(line number, line) outside fenced code blocks, code spans blanked unless
    `blank_code` is false (a heading keeps the words of its code spans)."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip()
        if fence is None and (stripped.startswith("```") or stripped.startswith("~~~")):
            fence = stripped[:3]
        elif fence is not None and stripped.startswith(fence):
            fence = None
        elif fence is None:
            yield number, CODE_SPAN.sub("", line) if blank_code else line


def anchors(text):
    """The anchors of a page's headings."""
    seen, result = {}, set()
    for _, line in prose_lines(text, blank_code=False):
        heading = re.match(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))  # a link's text stays
        slug = re.sub(r"[^\w\- ]", "", title.replace("`", "").strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def links(text):
    for number, line in prose_lines(text):
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)


def broken_links(page, root):
    """(line, target, reason) of each relative link of `page` that does not resolve."""
    with open(page) as f:
        text = f.read()
    root = os.path.realpath(root)
    found = []
    for number, target in links(text):
        if EXTERNAL.match(target):
            continue
        path, _, anchor = target.partition("#")
        file = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
        if os.path.commonpath([root, os.path.realpath(file)]) != root:
            found.append((number, target, "leaves the source tree"))
        elif not os.path.exists(file):
            found.append((number, target, "names no file"))
        elif anchor and not file.endswith(".md"):
            found.append((number, target, "has an anchor into a page that is not Markdown"))
        elif anchor:
            with open(file) as f:
                if anchor not in anchors(f.read()):
                    found.append((number, target, f"names no heading of {os.path.basename(file)}"))
    return found


def self_test():
    """The checker finds each kind of fault on a fixture, and nothing on good links."""
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "page.md"), "w") as f:
            f.write("# A page\n\n## The `C` API, in short\n\n## Notes\n\n## Notes\n")
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write("# Top\n\n"
                    "[good](docs/page.md) [good](docs/page.md#the-c-api-in-short) "
                    "[good](docs/page.md#notes-1) [good](#top) ![good](docs) "
                    "[good](https://example.org/x.md#y) `[in code](nothing.md)`\n"
                    "```\n[in a block](nothing.md)\n```\n"
                    "[bad1](docs/missing.md) [bad2](docs/page.md#missing) [bad3](#nowhere)\n"
                    "[bad4](../outside.md)\n"
                    "[ref]: docs/page.md#notes-2\n")
        found = [target for _, target, _ in broken_links(os.path.join(root, "README.md"), root)]
    expected = ["docs/missing.md", "docs/page.md#missing", "#nowhere", "../outside.md",
                "docs/page.md#notes-2"]
    if found != expected:
        raise AssertionError(f"the checker reports {found} on its fixture, not {expected}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    self_test()
    pages = [os.path.join(args.source_dir, "README.md")]
    pages += sorted(glob.glob(os.path.join(args.source_dir, "docs", "*.md")))
    failures = 0
    for page in pages:
        for number, target, reason in broken_links(page, args.source_dir):
            print(f"{os.path.relpath(page, args.source_dir)}:{number}: {target} {reason}")
            failures += 1
    print(f"{len(pages)} pages checked, {failures} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
