#!/usr/bin/env python3
"""Checks the module layering of src/ against the CMake link edges.

Usage: check-layers.py [SOURCE_DIR]

For every library and executable defined under src/ (read from the
CMakeLists.txt files: add_library/add_executable and target_link_libraries):

1. every `#include "..."` of a project header in one of its sources, or in a
   header it owns, names a header of the target itself or of a target it
   reaches through its link edges;
2. the link edges form no cycle;
3. no link edge and no include runs up the layer order below (a module may
   use its own layer and the layers under it);
4. no provider links or includes another provider's code.

A header belongs to the target that compiles the .cpp of the same name beside
it; a header without one belongs to the targets of the nearest folder with a
CMakeLists.txt. Prints every violation and exits with 1 when there is one.
"""

import os
import re
import sys

# The layers, lowest first: each entry is a list of folder prefixes under
# src/ (the longest prefix decides). ARCHITECTURE.md draws the same order.
LAYERS = [
    ["util", "trace"],
    ["platform"],
    ["config"],
    ["shared", "models/client", "models/selection"],
    ["engine", "matcher", "history", "hotkey"],
    ["providers"],
    ["cli", "deeplink", "launcher", "panel", "icons", "menubar", "updates", "mcp", "models"],
    ["launcher/view", "launcher/ui", "panel/window", "menubar/qt", "app", "settings", "onboarding", "capture"],
    ["main"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
TARGET_FILE = re.compile(r"^\$<TARGET_FILE:([A-Za-z0-9_]+)>$")
SOURCE_EXT = (".cpp", ".hpp", ".h", ".c")


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def layer_of(rel):
    best, rank = -1, None
    for i, prefixes in enumerate(LAYERS):
        for p in prefixes:
            if (rel == p or rel.startswith(p + "/")) and len(p) > best:
                best, rank = len(p), i
    return rank


def provider_of(rel):
    parts = rel.split("/")
    return parts[1] if parts[0] == "providers" and len(parts) > 2 else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    targets = {}  # name -> {"dir": rel dir, "sources": [rel paths], "links": [names]}
    dir_targets = {}
    for dirpath, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        rel_dir = os.path.relpath(dirpath, src).replace(os.sep, "/")
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = strip_comments(f.read())
        for kind, args in COMMAND.findall(text):
            words = args.split()
            if not words:
                continue
            name = words[0]
            if kind == "target_link_libraries":
                # An archive linked as a file ($<TARGET_FILE:name>) is a link edge too.
                links = [TARGET_FILE.sub(r"\1", w) for w in words[1:]]
                targets.setdefault(name, {"dir": rel_dir, "sources": [], "links": []})["links"] += links
            else:
                t = targets.setdefault(name, {"dir": rel_dir, "sources": [], "links": []})
                t["dir"] = rel_dir
                for w in words[1:]:
                    if w.endswith(SOURCE_EXT):
                        t["sources"].append(os.path.normpath(os.path.join(rel_dir, w)).replace(os.sep, "/"))
                dir_targets.setdefault(rel_dir, []).append(name)
    for t in targets.values():
        t["links"] = [w for w in t["links"] if w in targets]

    owner = {}  # header rel path -> set of targets
    for name, t in targets.items():
        for s in t["sources"]:
            base, _ = os.path.splitext(s)
            for ext in (".hpp", ".h"):
                if os.path.exists(os.path.join(src, base + ext)):
                    owner.setdefault(base + ext, set()).add(name)

    def owners(header):
        if header in owner:
            return owner[header]
        d = os.path.dirname(header)
        while True:
            if d in dir_targets:
                return set(dir_targets[d])
            if not d:
                return set()
            d = os.path.dirname(d)

    errors = []

    # Cycles, and the reach of every target.
    reach = {}
    state = {}

    def visit(name, stack):
        if state.get(name) == "done":
            return reach[name]
        if state.get(name) == "open":
            cycle = stack[stack.index(name):] + [name]
            errors.append("link cycle: " + " -> ".join(cycle))
            return set()
        state[name] = "open"
        r = {name}
        for l in targets[name]["links"]:
            r |= visit(l, stack + [name])
        state[name] = "done"
        reach[name] = r
        return r

    for name in targets:
        visit(name, [])

    # Link edges against the layers and the provider rule.
    for name, t in sorted(targets.items()):
        here = layer_of(t["dir"])
        for l in t["links"]:
            there = layer_of(targets[l]["dir"])
            if here is not None and there is not None and there > here:
                errors.append(f"{name} ({t['dir']}) links {l} ({targets[l]['dir']}), a layer above it")
            p, q = provider_of(t["dir"] + "/x"), provider_of(targets[l]["dir"] + "/x")
            if p and q and p != q:
                errors.append(f"{name} links {l}: providers reach each other through src/shared or an interface")

    # Includes.
    for name, t in sorted(targets.items()):
        files = set(t["sources"])
        files |= {h for h, o in owner.items() if name in o}
        files |= {os.path.relpath(os.path.join(dp, f), src).replace(os.sep, "/")
                  for dp, _, fs in os.walk(os.path.join(src, t["dir"])) for f in fs
                  if f.endswith((".hpp", ".h")) and dir_targets.get(t["dir"]) and
                  name in owners(os.path.relpath(os.path.join(dp, f), src).replace(os.sep, "/"))}
        for rel in sorted(files):
            path = os.path.join(src, rel)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, inc)):
                    continue
                o = owners(inc)
                if not o:
                    errors.append(f"{rel}: includes {inc}, which no target owns")
                    continue
                if not (o & reach[name]):
                    errors.append(f"{rel} ({name}): includes {inc} ({', '.join(sorted(o))}) without a link edge to it")
                here, there = layer_of(os.path.dirname(rel)), layer_of(os.path.dirname(inc))
                if here is not None and there is not None and there > here:
                    errors.append(f"{rel}: includes {inc}, a layer above it")
                p, q = provider_of(rel), provider_of(inc)
                if p and q and p != q:
                    errors.append(f"{rel}: includes {inc}, another provider's code")

    for e in sorted(set(errors)):
        print(e)
    if errors:
        print(f"{len(set(errors))} layering problem(s)")
        return 1
    print(f"{len(targets)} targets: includes match the link edges, no edge runs up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
