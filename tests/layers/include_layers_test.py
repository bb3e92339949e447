#!/usr/bin/env python3
"""Every library under src/ includes only its own folder and the folders
listed before it in the top CMakeLists.txt.

usage: include_layers_test.py SOURCE_ROOT

The folder list that builds the libraries is also their order: a folder that
reached up to one listed after it would tie the lower library to the higher
one, and the two could no longer be built, tested or reasoned about apart.
The planted trees show that the check itself finds each kind of include that
breaks the order.
"""
import os
import re
import sys
import tempfile
import unittest

SOURCE_ROOT = None

# The loop of the top CMakeLists.txt that adds one library per folder of src/.
FOLDER_LOOP = re.compile(r"foreach\(\s*(\w+)\s+([^)]*)\)\s*add_subdirectory\(\s*src/\$\{\1\}\s*\)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inc", ".c", ".cc", ".cpp", ".cxx")


def folder_order(root):
    """The folders of src/ in the order the top CMakeLists.txt builds them."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = "\n".join(line.split("#", 1)[0] for line in f.read().splitlines())
    found = FOLDER_LOOP.search(text)
    if not found:
        raise AssertionError("the top CMakeLists.txt has no foreach loop of add_subdirectory(src/...)")
    return found.group(2).split()


def layer_of(path, order):
    """The listed folder that holds `path` (relative to src/, "/" between
    parts); the longest one when listed folders nest. None outside them."""
    parts = path.split("/")
    best = None
    for folder in order:
        length = len(folder.split("/"))
        if parts[:length] == folder.split("/") and (best is None or length > len(best.split("/"))):
            best = folder
    return best


def included_path(src, including, quote, name):
    """What the include names, relative to src/: a quoted name is looked for
    beside the including file first, as the compiler does."""
    if quote == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if name.startswith(".") or os.path.exists(os.path.join(src, beside)):
            return beside.replace(os.sep, "/")
    return os.path.normpath(name).replace(os.sep, "/")


def layer_violations(root):
    """Each include of a folder listed after the including file's own folder,
    and each folder of src/ that the list leaves out, as one line of text."""
    order = folder_order(root)
    rank = {folder: position for position, folder in enumerate(order)}
    src = os.path.join(root, "src")
    found = []
    for folder, subfolders, files in os.walk(src):
        subfolders.sort()
        here = os.path.relpath(folder, src).replace(os.sep, "/")
        if here == ".":
            # The program's own main() sits above every library.
            continue
        own = layer_of(here, order)
        if own is None:
            if files:
                found.append(f"src/{here} is in no folder that the top CMakeLists.txt lists")
            continue
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            including = f"{here}/{name}"
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = layer_of(included_path(src, including, match.group(1), match.group(2)), order)
                    if target is not None and rank[target] > rank[own]:
                        found.append(f"src/{including}:{number} includes {match.group(2)}, "
                                     f"but {target} is listed after {own}")
    return found


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class IncludeLayers(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(layer_violations(SOURCE_ROOT), [])

    def test_planted_trees(self):
        cmake = ("# The libraries, lowest first.\n"
                 "foreach(dir text net # the network\n  catalog app)\n"
                 "  add_subdirectory(src/${dir})\nendforeach()\n")
        lower = {"src/text/words.h": "#pragma once\n", "src/catalog/catalog.h": "#pragma once\n",
                 "src/net/http.h": '#pragma once\n#include "text/words.h"\n'}
        cases = [
            ("an include of a folder listed before, or of its own folder",
             {"src/catalog/read.cpp": '#include "catalog/catalog.h"\n#include "net/http.h"\n#include "catalog.h"\n',
              "src/main.cpp": '#include "app/x.h"\n'},
             []),
            ("an include of a folder listed after",
             {"src/net/fetch.cpp": '#include <vector>\n\n#include "catalog/catalog.h"\n'},
             ["src/net/fetch.cpp:3 includes catalog/catalog.h, but catalog is listed after net"]),
            ("the same in angle brackets, spaced, and through a climbing path",
             {"src/net/fetch.cpp": "# include <catalog/catalog.h>\n",
              "src/text/deep/split.cpp": '#include "../../app/state.h"\n'},
             ["src/net/fetch.cpp:1 includes catalog/catalog.h, but catalog is listed after net",
              "src/text/deep/split.cpp:1 includes ../../app/state.h, but app is listed after text"]),
            ("a folder the list leaves out",
             {"src/extra/more.cpp": '#include "text/words.h"\n'},
             ["src/extra is in no folder that the top CMakeLists.txt lists"]),
        ]
        for what, files, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                plant(root, {"CMakeLists.txt": cmake, **lower, **files})
                self.assertEqual(layer_violations(root), expected)


if __name__ == "__main__":
    SOURCE_ROOT = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
