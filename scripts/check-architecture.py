#!/usr/bin/env python3
"""Checks ARCHITECTURE.md against the tree.

Usage: check-architecture.py [SOURCE_DIR]

1. Every folder under src/ has its entry in the code map: a "### " heading
   that names it in backquotes (`src/<folder>`).
2. Every path the file names in backquotes exists: a word that starts with
   src/, tests/, bench/, scripts/, resources/, cmake/ or .ci/, read up to the
   first character that cannot be part of a path. A word with a placeholder
   (<id>, *, …) is checked up to the folder before it.
3. Inside a folder's entry, every source file it names by its bare name
   (`store.hpp`, `main.cpp`) exists in that folder.
4. No heading names a src/ folder that does not exist.

Prints every problem and exits with 1 when there is one.
"""

import os
import re
import sys

ROOTS = ("src/", "tests/", "bench/", "scripts/", "resources/", "cmake/", ".ci/")
CODE = re.compile(r"`([^`\n]+)`")
PATH_CHARS = re.compile(r"[A-Za-z0-9_./+-]+")
PLACEHOLDER = re.compile(r"[<*{…]")
SOURCE_FILE = re.compile(r"^[A-Za-z0-9_./-]+\.(?:hpp|cpp|h|py|sh)$")


def named_paths(text):
    for span in CODE.findall(text):
        for word in span.split():
            if not word.startswith(ROOTS):
                continue
            cut = PLACEHOLDER.search(word)
            if cut:
                word = word[: cut.start()]
                word = word[: word.rfind("/") + 1] if "/" in word else ""
            m = PATH_CHARS.match(word)
            if not m:
                continue
            path = m.group(0).rstrip(".")
            if path:
                yield path


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
        text = f.read()
    problems = []

    headed = set()
    for line in text.splitlines():
        if line.startswith("### "):
            for span in CODE.findall(line):
                if span.startswith("src/") and span.rstrip("/") != "src":
                    headed.add(span.rstrip("/"))
    folders = set()
    for dirpath, dirnames, _ in os.walk(os.path.join(root, "src")):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel != "src":
            folders.add(rel)
    for folder in sorted(folders - headed):
        problems.append(f"ARCHITECTURE.md: no code map entry for {folder}")
    for folder in sorted(headed - folders):
        problems.append(f"ARCHITECTURE.md: entry for {folder}, which does not exist")

    section = None
    for line in text.splitlines():
        if line.startswith("#"):
            spans = [s.rstrip("/") for s in CODE.findall(line) if s.startswith("src/") and s.rstrip("/") != "src"]
            section = spans[0] if line.startswith("### ") and spans else None
            continue
        if section is None:
            continue
        for span in CODE.findall(line):
            word = span.split()[0] if span.split() else ""
            if word.startswith(ROOTS) or not SOURCE_FILE.match(word):
                continue
            if not os.path.exists(os.path.join(root, section, word)):
                problems.append(f"ARCHITECTURE.md: the entry for {section} names {word}, which is not there")

    for path in sorted(set(named_paths(text))):
        if not os.path.exists(os.path.join(root, path)):
            problems.append(f"ARCHITECTURE.md: names {path}, which does not exist")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
