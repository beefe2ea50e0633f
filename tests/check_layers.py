#!/usr/bin/env python3
"""Fails when a file includes a folder above its own layer.

The layers, lowest first, are those of CONVENTIONS.md: a folder includes only
its own layer and those below. Folders on one layer (zip, formats, certs,
fetch) do not include each other. tests/<folder>/ is held to the layer of
<folder>; tests/support/, tests/peers/, bench/ and fuzz/ may include every
layer. A header of tests/support/ included from elsewhere counts at the
highest layer it reaches, so that a foundation test cannot reach the archive
layer through a shared double.

Usage: check_layers.py [SOURCE_DIR]. Prints one line per offending include
(file:line: text) and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ["foundation"],
    ["crypto"],
    ["codec"],
    ["archive"],
    ["zip", "formats", "certs", "fetch"],
    ["openpgp"],
    ["library"],
    ["options"],
    ["console"],
    ["delivery"],
    ["cli"],
]
LAYER_OF = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
TOP = len(LAYERS)
# Folders that may include everything: what they test lies below them.
OPEN_FOLDERS = {"tests/support", "tests/peers", "bench", "fuzz"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The folder that decides a file's layer: tests/<folder> or <folder>."""
    parts = path.split("/")
    if parts[0] == "tests" and len(parts) > 2:
        return "tests/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


def layer_of_folder(folder):
    """(rank, name) of a folder; None for a folder outside the layers."""
    if folder in OPEN_FOLDERS:
        return TOP, folder
    base = folder[len("tests/"):] if folder.startswith("tests/") else folder
    if base in LAYER_OF:
        return LAYER_OF[base], base
    return None


def read_includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return [(n, m.group(1), line.strip()) for n, line in enumerate(f, 1)
                if (m := INCLUDE.match(line))]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = []
    for top, dirs, names in os.walk(root):
        rel = os.path.relpath(top, root)
        dirs[:] = [d for d in dirs if not d.startswith(".") and
                   not (rel == "." and d.startswith("build")) and d != "fixtures"]
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.normpath(os.path.join(rel, name))
                if layer_of_folder(folder_of(path)):
                    files.append(path)
    includes = {path: read_includes(root, path) for path in files}

    # The layer a shared test header reaches: the highest of what it includes.
    reach = {}

    def reached(path, stack=()):
        if path in reach:
            return reach[path]
        folder = folder_of(path)
        if folder != "tests/support":
            reach[path] = layer_of_folder(folder) or (-1, folder)
            return reach[path]
        best = (-1, folder)
        for _, target, _ in includes.get(path, []):
            if target in stack or target not in includes:
                continue
            best = max(best, reached(target, stack + (path,)))
        reach[path] = best
        return best

    faults = 0
    for path in sorted(files):
        own_rank, own_name = layer_of_folder(folder_of(path))
        for number, target, text in includes[path]:
            if "/" not in target:
                continue  # beside the file
            target_layer = layer_of_folder(folder_of(target))
            if not target_layer:
                continue  # not one of ours
            rank, name = reached(target) if target in includes else target_layer
            if own_rank == TOP or rank < own_rank or name == own_name:
                continue
            if rank == own_rank:
                why = f"{own_name} and {name} stand side by side"
            else:
                why = f"{own_name} is below {name}"
            print(f"{path}:{number}: {text}  ({why})")
            faults += 1
    if faults:
        print(f"check_layers: {faults} include(s) go up or sideways; "
              "put the interface in the lower layer and register the implementation from above")
        return 1
    print(f"check_layers: {len(files)} files, no include goes up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
