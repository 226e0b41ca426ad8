#!/usr/bin/env python3
"""Writes index.json for a plugin registry folder laid out as plugins/<id>/<files>.

Usage: registry-index.py REGISTRY_FOLDER

Every file of each plugin folder is listed with its size, SHA-256 and whether
it is executable; name, version and author come from the plugin's plugin.json.
Serve the folder over HTTP and point TOVRA_REGISTRY_URL at it to try the
plugin center against it (see README).
"""

import hashlib
import json
import os
import sys


def main(root):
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
        plugins.append({"id": pid, "name": manifest["name"], "version": manifest["version"],
                        "author": manifest["author"], "description": manifest.get("description"),
                        "files": files})
    with open(os.path.join(root, "index.json"), "w", encoding="utf-8") as f:
        json.dump({"schema": 1, "plugins": plugins}, f, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
