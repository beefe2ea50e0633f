#!/usr/bin/env python3
"""Fails when a file includes a folder above its own layer, or when the
archive layer names an archive format.

The layers, lowest first, are those of CONVENTIONS.md: a folder includes only
its own layer and those below. Folders on one layer (zip, formats, certs,
fetch) do not include each other. tests/<folder>/ is held to the layer of
<folder>; tests/support/, tests/peers/, bench/ and fuzz/ may include every
layer. A header of tests/support/ included from elsewhere counts at the
highest layer it reaches, so that a foundation test cannot reach the archive
layer through a shared double.

Two folders are built in floors of their own (FLOORS, lowest first): a file
of foundation/ or archive/ includes only files of its own subfolder and of
the subfolders below it. foundation/: object (buffers, strings, dates,
errors, exceptions, counted objects), text (formatting, locales,
wildcards), fstypes (the file status record), the files at its root (the
service interfaces: archive context, hashes, sessions, certificates),
streams (the stream interface, memory streams and filters), fs (the file
system and the streams over its files and descriptors). archive/: model
(with the interface numbers), the files at its root (the format descriptor
and registry, detection by the descriptors' bids, the volume-set interface,
the archive context and its opener slot), options, datalink (the data-link
interface), extract (the readers, the open entry points and the volume
streams, which writers open too), update (the writers, the delayed-update
archive, its concrete data links and its open entry points). Every file of
both folders stands on a floor, root files too. A subfolder missing from its
folder's floors is a fault, so that a new one is placed on purpose. Tests
are held to layers, not floors.

The archive layer (archive/) reaches formats only through their descriptors
(archive/QzFormatDescriptor.h): what differs between formats is a flag, a
slot or a bid of the format's descriptor, never a test of a type in
archive/. So the code of archive/ must not contain
- a format word (FORMAT_WORDS: format names, their short forms and their
  file extensions), as a word of an identifier (split at underscores, digits
  after a word and case changes: kTarBlock, QzGZipHeader, Qz_ARCHIVE_BZIP2)
  or of a string literal (L".tar");
- an archive type code other than Qz_ARCHIVE_UNKNOWN and Qz_ARCHIVE_DETECT
  (every enumerator of foundation/QzArchiveType.h, read from there, so that
  a new format's code is covered at once: Qz_ARCHIVE_COMPRESS names Unix
  compress, whose name is too common a word to list).
Comments are not checked: they may say which format a rule serves ("a ZIP
archive's recipient list") without the code depending on it. The allowed
places are the descriptor interface, which documents formats by example
(ALLOWED_FILES), and WinZip, the name of an encryption method (WinZip AES)
rather than of a format (ALLOWED_COMPOUNDS).

Usage: check_layers.py [SOURCE_DIR]. Prints one line per offending include
or name (file:line: text) or unplaced subfolder and exits 1 when there is
one.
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
# The floors of a folder, lowest first; "" is the folder's own root files.
FLOORS = {
    "foundation": ["object", "text", "fstypes", "", "streams", "fs"],
    "archive": ["model", "", "options", "datalink", "extract", "update"],
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# The folder that must name no format, and what it must not name.
FORMAT_FREE = "archive"
FORMAT_WORDS = {
    "zip", "zipx", "jar", "tar", "tgz", "tbz", "gzip", "gz", "bzip", "bzip2", "bz2",
    "uu", "uue", "uuencode", "uudecode", "xx", "xxe", "xxencode", "binhex", "hqx",
    "7z", "sevenzip", "rar", "arj", "lha", "lzh", "cab", "cabinet", "iso", "udf", "hsfs", "hfs",
    "pgp", "openpgp", "gpg",
}
ALLOWED_FILES = {"archive/QzFormatDescriptor.h"}
ALLOWED_COMPOUNDS = ("WinZip",)
ARCHIVE_TYPES = "foundation/QzArchiveType.h"
TYPE_ENUMERATOR = re.compile(r"^\s*(Qz_ARCHIVE_[A-Z0-9_]+)\s*=", re.M)
ALLOWED_TYPES = {"Qz_ARCHIVE_UNKNOWN", "Qz_ARCHIVE_DETECT"}
# A comment, or a string or character literal (kept: its words count).
LEXEME = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
TOKEN = re.compile(r"[A-Za-z0-9_]+")
# The words of a token: runs of capitals (an acronym), or a word with its
# first letter capital or not, each with the digits after it.
WORD = re.compile(r"[A-Z0-9]+(?![a-z])|[A-Z]?[a-z0-9]+")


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


def floor_of(path):
    """(folder, subfolder, rank) of a file of a folder in floors; rank None
    for a subfolder not listed (or root files a folder's floors leave out).
    None for a file outside those folders."""
    parts = path.split("/")
    if parts[0] not in FLOORS:
        return None
    sub = parts[1] if len(parts) > 2 else ""
    order = FLOORS[parts[0]]
    if sub in order:
        return parts[0], sub, order.index(sub)
    return parts[0], sub, None


def check_floors(files, includes):
    """Prints every include that goes up a floor, and every file of a
    subfolder that has no floor; their count."""
    faults = 0
    unplaced = set()
    for path in sorted(files):
        own = floor_of(path)
        if not own:
            continue
        folder, sub, rank = own
        if rank is None:
            if (folder, sub) not in unplaced:
                where = f"{folder}/{sub}/" if sub else f"the root of {folder}/"
                print(f"{where}: on no floor of {folder}/ (add it to FLOORS)")
                unplaced.add((folder, sub))
                faults += 1
            continue
        for number, target, text in includes[path]:
            other = floor_of(target)
            if not other or other[0] != folder or other[2] is None or other[2] <= rank:
                continue
            below = f"{folder}/{sub}" if sub else f"the root of {folder}/"
            above = f"{folder}/{other[1]}" if other[1] else f"the root of {folder}/"
            print(f"{path}:{number}: {text}  ({below} is below {above})")
            faults += 1
    return faults


def read_includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return [(n, m.group(1), line.strip()) for n, line in enumerate(f, 1)
                if (m := INCLUDE.match(line))]


def code_of(text):
    """The text with its comments blanked (lines kept) and literals kept."""
    def blank(match):
        lexeme = match.group(0)
        if lexeme.startswith(("//", "/*")):
            return re.sub(r"[^\n]", " ", lexeme)
        return lexeme
    return LEXEME.sub(blank, text)


def format_words(token):
    """The format words among the words of one token."""
    for compound in ALLOWED_COMPOUNDS:
        token = token.replace(compound, " ")
    found = []
    for part in re.split(r"[_ ]+", token):
        for word in WORD.findall(part):
            word = word.lower()
            if word in FORMAT_WORDS or word.rstrip("0123456789") in FORMAT_WORDS:
                found.append(word)
    return found


def check_format_names(root, files):
    """Prints every format name in the code of FORMAT_FREE/; their count."""
    with open(os.path.join(root, ARCHIVE_TYPES), encoding="utf-8") as f:
        types = set(TYPE_ENUMERATOR.findall(f.read())) - ALLOWED_TYPES
    faults = 0
    for path in sorted(files):
        if folder_of(path) != FORMAT_FREE or path in ALLOWED_FILES:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            code = code_of(f.read())
        for number, line in enumerate(code.split("\n"), 1):
            for token in TOKEN.findall(line):
                words = ["type code"] if token in types else format_words(token)
                if words:
                    print(f"{path}:{number}: {token}  (names a format: {', '.join(words)})")
                    faults += 1
    return faults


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
    floors = check_floors(files, includes)
    if floors:
        print(f"check_layers: {floors} include(s) or folder(s) off their floor; "
              "move the piece to the floor it stands on, or declare what is only named")
    named = check_format_names(root, files)
    if named:
        print(f"check_layers: {named} format name(s) in {FORMAT_FREE}/; "
              "make the difference a flag, slot or bid of the format's descriptor")
    if faults or floors or named:
        return 1
    print(f"check_layers: {len(files)} files, no include goes up a layer or a floor, "
          f"{FORMAT_FREE}/ names no format")
    return 0


if __name__ == "__main__":
    sys.exit(main())
