#!/usr/bin/env python3
"""Checks that every #include of the sources points along the layers.

    scripts/check-layers.py [SOURCE_ROOT]

Reads each C++ source and header under the source folders and prints, for every include that
points against the layers, the including file, its line and the rule it breaks; the exit
status is 1 when there is one, 0 otherwise. `make test` runs it as the ctest test `layers`.

The layers, from the bottom up (docs/ARCHITECTURE.md draws them):
  platform/   the interfaces: include only platform/
  leaves      telecode/ encoding/ dosfs/: platform/ and the leaves
  machine/    the virtual PC: platform/ and the leaves, never host/ or a program
  native/     the native librarian's platform: platform/ and the leaves
  host/       what meets Linux: machine/, platform/ and the leaves
  programs    linerecv/ ttyterm/ station/ librarian/ condrv/ setclock/: platform/, telecode/,
              encoding/ and the receiver's line block (linerecv/lineblock.h)
  apps/       what starts things: anything
  tests/ bench/ fuzz/: anything, except that fuzz/ does not include tests/
A folder always includes its own files. A new top-level folder with sources must be given its
place here before the check passes.
"""
import os
import re
import sys

LEAVES = {"telecode", "encoding", "dosfs"}
PROGRAMS = {"linerecv", "ttyterm", "station", "librarian", "condrv", "setclock"}
EVERYTHING = None  # no rule: any folder of the project

# What each top-level folder may include besides itself: folders, and single files.
ALLOWED_FOLDERS = {
    "platform": set(),
    **{leaf: {"platform"} | LEAVES for leaf in LEAVES},
    "machine": {"platform"} | LEAVES,
    "native": {"platform"} | LEAVES,
    "host": {"machine", "platform"} | LEAVES,
    **{program: {"platform", "telecode", "encoding"} for program in PROGRAMS},
    "apps": EVERYTHING,
    "tests": EVERYTHING,
    "bench": EVERYTHING,
    "fuzz": "everything but tests",
}
ALLOWED_FILES = {program: {"linerecv/lineblock.h"} for program in PROGRAMS}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def allowed(source_folder, target_path):
    target_folder = target_path.split("/", 1)[0]
    if target_folder == source_folder:
        return True
    rule = ALLOWED_FOLDERS[source_folder]
    if rule is EVERYTHING:
        return True
    if rule == "everything but tests":
        return target_folder != "tests"
    return target_folder in rule or target_path in ALLOWED_FILES.get(source_folder, set())


def describe(source_folder):
    rule = ALLOWED_FOLDERS[source_folder]
    if rule == "everything but tests":
        return "anything but tests/"
    names = sorted({source_folder} | rule)
    names = [name + "/" for name in names] + sorted(ALLOWED_FILES.get(source_folder, set()))
    return "only " + ", ".join(names)


def resolve(root, including_file, kind, name):
    """The project file an include names, relative to the root, or None for anything else."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.join(os.path.dirname(including_file), name))
    candidates.append(os.path.join(root, name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(root))
            if not relative.startswith(".."):
                return relative.replace(os.sep, "/")
    return None


def is_build_folder(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def sources(root):
    """Every C++ file of the project by its top-level folder, build folders left out."""
    for top in sorted(os.listdir(root)):
        top_path = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(top_path) or is_build_folder(top_path):
            continue
        for folder, subfolders, files in os.walk(top_path):
            subfolders[:] = sorted(s for s in subfolders
                                   if not s.startswith(".") and not is_build_folder(os.path.join(folder, s)))
            for file in sorted(files):
                if file.endswith(SOURCE_SUFFIXES):
                    yield top, os.path.join(folder, file)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    faults = []
    unplaced = set()
    checked = 0
    for top, path in sources(root):
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        if top not in ALLOWED_FOLDERS:
            unplaced.add(top)
            continue
        checked += 1
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), match.group(2))
                if target is None or allowed(top, target):
                    continue
                faults.append(f"{relative}:{number}: {top}/ may include {describe(top)}, "
                              f"not {target}")
    for top in sorted(unplaced):
        faults.append(f"{top}/: a folder with sources that has no place in the layers "
                      f"(give it one in scripts/check-layers.py)")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} fault(s), see above")
        return 1
    print(f"layers: {checked} files checked, every include points along the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
