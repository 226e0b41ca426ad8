#!/usr/bin/env python3
"""Writes index.json for a plugin registry folder laid out as plugins/<id>/<files>.

Usage: registry-index.py [--tovra TOVRA_BINARY] REGISTRY_FOLDER

Every file of each plugin folder is listed with its size, SHA-256 and whether
it is executable; name, version and author come from the plugin's plugin.json.
Each plugin's permissions (and their sentences in English and Chinese) are
the ones `tovra plugins validate` computes for its folder, so the plugin
center shows what a plugin may do; a plugin that does not validate stops the
run. The tovra binary is the one given, else $TOVRA_BIN, else this
checkout's build, else `tovra` on PATH.
Serve the folder over HTTP and point TOVRA_REGISTRY_URL at it to try the
plugin center against it (see README).
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


def tovra_binary(given):
    if given:
        return given
    if os.environ.get("TOVRA_BIN"):
        return os.environ["TOVRA_BIN"]
    here = os.path.dirname(os.path.abspath(__file__))
    built = os.path.join(here, "..", "build", "Tovra.app", "Contents", "MacOS", "tovra")
    if os.access(built, os.X_OK):
        return built
    found = shutil.which("tovra")
    if found:
        return found
    sys.exit("registry-index.py: no tovra binary (build it, or pass --tovra)")


def validate(tovra, folder, language):
    """The validate report of the folder with the UI language set to `language`."""
    with tempfile.TemporaryDirectory(prefix="tovra-registry-index-") as data:
        with open(os.path.join(data, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"general": {"language": language}}, f)
        env = dict(os.environ, TOVRA_DATA_DIR=data)
        run = subprocess.run([tovra, "plugins", "validate", folder, "--json"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    try:
        report = json.loads(run.stdout.decode("utf-8"))
    except ValueError:
        sys.exit("registry-index.py: %s: tovra plugins validate failed: %s"
                 % (folder, run.stderr.decode("utf-8", "replace").strip()))
    if not report.get("ok"):
        problems = "\n".join("  - " + p for p in report.get("errors", []))
        sys.exit("registry-index.py: %s does not validate:\n%s" % (folder, problems))
    return report


def main(root, tovra):
    plugins = []
    for pid in sorted(os.listdir(os.path.join(root, "plugins"))):
        base = os.path.join(root, "plugins", pid)
        files = []
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    data = f.read()
                files.append({"path": os.path.relpath(path, base).replace(os.sep, "/"),
                              "sha256": hashlib.sha256(data).hexdigest(), "size": len(data),
                              "executable": os.access(path, os.X_OK)})
        with open(os.path.join(base, "plugin.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        english = validate(tovra, base, "en")
        chinese = validate(tovra, base, "zh_hans")
        plugins.append({"id": pid, "name": manifest["name"], "version": manifest["version"],
                        "author": manifest["author"], "description": manifest.get("description"),
                        "permissions": english["permissions"],
                        "permissions_text": {"en": english["permissions_text"],
                                             "zh-Hans": chinese["permissions_text"]},
                        "files": files})
    with open(os.path.join(root, "index.json"), "w", encoding="utf-8") as f:
        json.dump({"schema": 1, "plugins": plugins}, f, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    args = sys.argv[1:]
    binary = None
    if len(args) == 3 and args[0] == "--tovra":
        binary, args = args[1], args[2:]
    if len(args) != 1:
        sys.exit(__doc__)
    main(args[0], tovra_binary(binary))
