#!/usr/bin/env python3
"""The layer check against includes that only the compiler sees.

    tests/scripts/check_layers_test.py SOURCE_ROOT BUILD_FOLDER

Builds a small project tree in a temporary folder, with a compile database whose commands are
the project's own (the compiler and flags of BUILD_FOLDER's first unit), and runs
scripts/check-layers.py on it: each hidden include must be named by file and line, and the
tree without them must pass.
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE_ROOT, BUILD = sys.argv[1], sys.argv[2]
CHECK = os.path.join(SOURCE_ROOT, "scripts", "check-layers.py")

# Files of the fixture tree: folder/file -> text. machine/ and librarian/ are the includers.
ALLOWED_TREE = {
    "platform/ports.h": "#pragma once\nint ports;\n",
    "host/screen.h": "#pragma once\n#include \"machine/core.h\"\nint screen;\n",
    "machine/core.h": "#pragma once\n#include \"platform/ports.h\"\nint core;\n",
    "machine/core.cpp": "#include \"machine/core.h\"\n#include \"machine/quiet.hh\"\n",
    "machine/quiet.hh": "#pragma once\n#include \"platform/ports.h\"\n",
    "librarian/testing/fake.h": "#pragma once\nint fake;\n",
    "linerecv/lineblock.h": "#pragma once\n#include \"linerecv/ring.h\"\n",
    "linerecv/ring.h": "#pragma once\nint ring;\n",
    "librarian/run.cpp": "#include \"platform/ports.h\"\n#include \"linerecv/lineblock.h\"\n",
    "tests/run_test.cpp": "#include \"librarian/testing/fake.h\"\n#include \"host/screen.h\"\n",
}

# Each way an include can hide from a reading of the text, the line it stands on, and the
# file it reaches.
HIDDEN = [
    ("machine/core.cpp", '#include /* the screen */ "host/screen.h"\n', "host/screen.h"),
    ("machine/core.cpp", '#define SCREEN "host/screen.h"\n#include SCREEN\n', "host/screen.h"),
    ("machine/quiet.hh", '#include "host/screen.h"\n', "host/screen.h"),
    ("machine/core.cpp", '#import "host/screen.h"\n', "host/screen.h"),
    ("librarian/run.cpp", '#include "librarian/testing/fake.h"\n', "librarian/testing/fake.h"),
    # Already read through the line block's own include above: #pragma once skips it here.
    ("librarian/run.cpp", '#include "linerecv/ring.h"\n', "linerecv/ring.h"),
]


def project_command(source):
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as database:
        first = json.load(database)[0]
    words = first["arguments"] if "arguments" in first else shlex.split(first["command"])
    flags = [w for w in words[1:] if w.startswith(("-std", "-W", "-O", "-f", "-D"))]
    return [words[0], *flags, "-I", "ROOT", "-c", source, "-o", source + ".o"]


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    units = [name for name in files if name.endswith(".cpp")]
    build = os.path.join(root, "build")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "CMakeCache.txt"), "w"):
        pass
    entries = []
    for unit in units:
        command = [root if w == "ROOT" else w for w in project_command(os.path.join(root, unit))]
        entries.append({"directory": build, "arguments": command, "file": os.path.join(root, unit)})
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as out:
        json.dump(entries, out)
    return build


def check(files):
    with tempfile.TemporaryDirectory(prefix="zeltar-layers-") as root:
        build = write_tree(root, files)
        run = subprocess.run([sys.executable, CHECK, root, build], capture_output=True, text=True)
        return run.returncode, run.stdout


class HiddenIncludes(unittest.TestCase):
    def test_the_tree_without_them_passes(self):
        status, out = check(ALLOWED_TREE)
        self.assertEqual(status, 0, out)

    def test_each_hidden_include_is_named_by_file_and_line(self):
        for includer, text, target in HIDDEN:
            with self.subTest(include=text.strip()):
                files = dict(ALLOWED_TREE)
                before = files[includer]
                files[includer] = before + text
                line = before.count("\n") + text.count("\n")
                status, out = check(files)
                self.assertEqual(status, 1, out)
                self.assertIn(f"{includer}:{line}: ", out)
                self.assertIn(f"not {target}", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
