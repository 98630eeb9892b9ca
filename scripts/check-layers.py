#!/usr/bin/env python3
"""Checks that every include the compiler reads points along the layers.

    scripts/check-layers.py [SOURCE_ROOT [BUILD_FOLDER]]

Asks the compiler, not the source text: every translation unit of the build's compile database
(BUILD_FOLDER/compile_commands.json, by default SOURCE_ROOT/build) is preprocessed again with
its own command and `-E -dI`, which prints each #include and #import the compiler met, after
comments are gone and macros are expanded, with line markers that say in which file it stood
(also a directive that #pragma once then skipped). Each one is resolved as the compiler resolves
it (the including file's folder, then the -I folders) and, when it names a file of the project,
checked against the table below. A project header that no translation unit reads is
preprocessed on its own with the flags of the first unit. Prints, for every include that
points against the layers, the including file, its line and the rule it breaks; the exit status
is 1 when there is one (or when the compiler cannot be run), 0 otherwise. `make test` runs it
after the build as the ctest test `layers`.

The layers, from the bottom up (docs/ARCHITECTURE.md draws them):
  platform/   the interfaces: include only platform/
  leaves      telecode/ encoding/ dosfs/ signals/: platform/ and the leaves
  machine/    the virtual PC: platform/ and the leaves, never host/ or a program
  native/     the native librarian's platform: platform/ and the leaves
  host/       what meets Linux: machine/, platform/ and the leaves
  programs    linerecv/ ttyterm/ station/ librarian/ condrv/ setclock/: platform/, telecode/,
              encoding/ and the receiver's line block (linerecv/lineblock.h)
  apps/       what starts things: anything
  tests/ bench/ fuzz/: anything, except that fuzz/ does not include tests/
A folder always includes its own files. A `testing/` folder inside a folder (the fakes that
tests and fuzz targets share) is for tests/, bench/ and fuzz/ and itself only. A new top-level
folder with sources must be given its place here before the check passes.
"""
import concurrent.futures
import functools
import json
import os
import re
import shlex
import subprocess
import sys

LEAVES = {"telecode", "encoding", "dosfs", "signals"}
PROGRAMS = {"linerecv", "ttyterm", "station", "librarian", "condrv", "setclock"}
EVERYTHING = None  # no rule: any folder of the project
TEST_FOLDERS = {"tests", "bench", "fuzz"}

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

# What a folder with sources holds, for telling new folders apart; headers of every spelling.
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".h++", ".cpp", ".cc", ".cxx", ".c++", ".inc", ".ipp", ".tpp")
HEADER_SUFFIXES = tuple(s for s in SOURCE_SUFFIXES if s not in (".cpp", ".cc", ".cxx", ".c++"))
# An include directive as `-dI` prints it: the name already expanded, the comments gone.
DIRECTIVE = re.compile(r'^\s*#\s*(include|include_next|import)\s*([<"])([^">]+)[">]')
LINE_MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"')


def testing_folder(path):
    """The folder `X/testing` a project path lies in, or None."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 and parts[1] == "testing" else None


def allowed(source_path, target_path):
    source_folder = source_path.split("/", 1)[0]
    target_folder = target_path.split("/", 1)[0]
    fakes = testing_folder(target_path)
    if fakes and source_folder not in TEST_FOLDERS and testing_folder(source_path) != fakes:
        return False
    if target_folder == source_folder:
        return True
    rule = ALLOWED_FOLDERS[source_folder]
    if rule is EVERYTHING:
        return True
    if rule == "everything but tests":
        return target_folder != "tests"
    return target_folder in rule or target_path in ALLOWED_FILES.get(source_folder, set())


def describe(source_path, target_path):
    source_folder = source_path.split("/", 1)[0]
    fakes = testing_folder(target_path)
    if fakes and source_folder not in TEST_FOLDERS and testing_folder(source_path) != fakes:
        return f"{fakes}/ is for tests, benchmarks and fuzz targets only"
    rule = ALLOWED_FOLDERS[source_folder]
    if rule == "everything but tests":
        return f"{source_folder}/ may include anything but tests/"
    names = sorted({source_folder} | rule)
    names = [name + "/" for name in names] + sorted(ALLOWED_FILES.get(source_folder, set()))
    return f"{source_folder}/ may include only " + ", ".join(names)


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


class Project:
    def __init__(self, root):
        self.root = os.path.realpath(root)

    @functools.lru_cache(maxsize=None)
    def relative(self, path):
        """The project path of a file (folder/file), or None for a file outside the project."""
        real = os.path.realpath(path)
        relative = os.path.relpath(real, self.root)
        if relative.startswith("..") or os.path.isabs(relative):
            return None
        return relative.replace(os.sep, "/")


def preprocess_command(entry):
    """The compile command of a unit, made to print what the preprocessor met instead."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD", "-M", "-MM", "-MP") or word.startswith(("-o", "-MF")) and len(word) > 3:
            continue
        out.append(word)
    return out + ["-E", "-dI", "-w", "-o", "-"]


def include_folders(command, directory):
    """The -I, -iquote and -isystem folders of a command, in the order the compiler tries them."""
    quote, angle = [], []
    words = iter(command)
    for word in words:
        for flag, targets in (("-iquote", (quote,)), ("-I", (quote, angle)), ("-isystem", (quote, angle))):
            if word == flag:
                value = next(words, "")
            elif word.startswith(flag) and len(word) > len(flag):
                value = word[len(flag):]
            else:
                continue
            for target in targets:
                target.append(os.path.join(directory, value))
            break
    return tuple(quote), tuple(angle)


@functools.lru_cache(maxsize=None)
def resolve(includer, kind, name, quote, angle):
    """The file an include names, as the compiler finds it."""
    folders = ((os.path.dirname(includer),) + quote) if kind == '"' else angle
    for folder in folders:
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate):
            return candidate
    return None


def includes_of_unit(project, entry):
    """(includer, line, target) for each include the compiler met in the unit, and the project
    files it read; or an error text when the preprocessor failed."""
    directory = entry.get("directory", ".")
    command = preprocess_command(entry)
    run = subprocess.run(command, cwd=directory, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        return None, set(), f"{entry['file']}: the preprocessor failed: {run.stderr.strip()[:2000]}"
    quote, angle = include_folders(command, directory)
    found = []
    read = set()
    current, line = None, 0
    for text in run.stdout.splitlines():
        if not text.lstrip().startswith("#"):
            line += 1
            continue
        marker = LINE_MARKER.match(text)
        if marker:
            name = marker.group(2).encode().decode("unicode_escape")
            current = name if os.path.isabs(name) else os.path.join(directory, name)
            line = int(marker.group(1))
            relative = project.relative(current) if not name.startswith("<") else None
            if relative:
                read.add(relative)
            continue
        directive = DIRECTIVE.match(text)
        if directive and current and not current.startswith("<"):
            includer = project.relative(current)
            if includer:
                target = resolve(current, directive.group(2), directive.group(3), quote, angle)
                target = project.relative(target) if target else None
                if target:
                    found.append((includer, line, target))
        line += 1
    return found, read, None


def compile_database(build):
    path = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as database:
        return json.load(database)


def header_unit(entry, header):
    """A command that preprocesses a header on its own with a unit's flags."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = os.path.realpath(os.path.join(entry.get("directory", "."), entry["file"]))
    words = [w for w in words if os.path.realpath(os.path.join(entry.get("directory", "."), w)) != source]
    return {"directory": entry.get("directory", "."), "arguments": words[:1] + ["-x", "c++"] + words[1:] + [header],
            "file": header}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    build = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(root, "build")
    project = Project(root)
    database = compile_database(build)
    if database is None:
        print(f"layers: no compile database {build}/compile_commands.json; build first "
              f"(the check reads what the compiler reads)")
        return 1

    faults = []
    unplaced = set()
    headers = set()
    for top, path in sources(root):
        if top not in ALLOWED_FOLDERS:
            unplaced.add(top)
        elif path.endswith(HEADER_SUFFIXES):
            headers.add(project.relative(path))

    units = [entry for entry in database
             if (project.relative(os.path.join(entry.get("directory", "."), entry["file"])) or "/").split("/")[0]
             in ALLOWED_FOLDERS]
    seen = set()
    read = set()

    def check(results):
        for found, unit_read, error in results:
            if error:
                faults.append(error)
                continue
            read.update(unit_read)
            for includer, line, target in found:
                if (includer, line, target) in seen:
                    continue
                seen.add((includer, line, target))
                if includer.split("/", 1)[0] not in ALLOWED_FOLDERS or allowed(includer, target):
                    continue
                faults.append(f"{includer}:{line}: {describe(includer, target)}, not {target}")

    jobs = min(8, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        check(pool.map(lambda entry: includes_of_unit(project, entry), units))
        unread = sorted(h for h in headers - read if h.split("/", 1)[0] in ALLOWED_FOLDERS)
        if units and unread:
            check(pool.map(lambda h: includes_of_unit(project, header_unit(units[0], os.path.join(root, h))), unread))

    for top in sorted(unplaced):
        faults.append(f"{top}/: a folder with sources that has no place in the layers "
                      f"(give it one in scripts/check-layers.py)")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} fault(s), see above")
        return 1
    print(f"layers: {len(units)} translation units and {len(unread)} further headers preprocessed, "
          f"every include points along the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
