"""Checks the shape of the source tree that the build does not check itself.

- The emulator's layers (emulator/README.md, "Layers"): a file includes only
  headers of its own layer or of the layers below it, and the emulator's files
  include one another without a circle (a file's .h and .cpp count as one).
- Every source file name (.cpp, .h, .py) is unique across the project, so a
  name says which file is meant.

Run from anywhere: python3 tests/source_layout.py [ROOT]
"""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
# Top first; a layer may include its own headers and those of every layer after it.
EMULATOR_LAYERS = ["front", "session", "game", "record"]
SOURCE_FOLDERS = ["src", "common", "emulator", "tools", "bench", "fuzz", "tests", "content", "scripts"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def emulator_files():
    """(layer, file name, path) of every emulator source."""
    found = []
    for layer in EMULATOR_LAYERS:
        folder = os.path.join(ROOT, "emulator", layer)
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")):
                found.append((layer, name, os.path.join(folder, name)))
    return found


def includes(path):
    with open(path, encoding="utf-8") as file:
        return INCLUDE.findall(file.read())


def module(name):
    return os.path.splitext(name)[0]


def find_circle(graph):
    """One circle of the graph as a list of its nodes, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                circle = visit(target, path)
                if circle:
                    return circle
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            circle = visit(node, [])
            if circle:
                return circle
    return None


class SourceLayoutTest(unittest.TestCase):
    def test_emulator_includes_run_only_down_the_layers(self):
        files = emulator_files()
        layer_of = {name: layer for layer, name, _ in files}
        upward = []
        for layer, name, path in files:
            for included in includes(path):
                target = layer_of.get(included)
                if target is not None and EMULATOR_LAYERS.index(target) < EMULATOR_LAYERS.index(layer):
                    upward.append(f"emulator/{layer}/{name} includes {included} of the {target} layer")
        self.assertEqual(upward, [])

    def test_emulator_files_include_one_another_without_a_circle(self):
        files = emulator_files()
        known = {module(name) for _, name, _ in files}
        graph = {}
        for _, name, path in files:
            targets = {module(included) for included in includes(path)} & known
            graph.setdefault(module(name), set()).update(targets - {module(name)})
        self.assertIsNone(find_circle(graph))

    def test_every_source_file_name_is_unique(self):
        seen = {}
        for folder in SOURCE_FOLDERS:
            for directory, subfolders, names in os.walk(os.path.join(ROOT, folder)):
                subfolders[:] = [sub for sub in subfolders if sub not in ("corpus", "golden", "__pycache__")]
                for name in names:
                    if name.endswith((".cpp", ".h", ".py")):
                        seen.setdefault(name, []).append(os.path.relpath(os.path.join(directory, name), ROOT))
        self.assertEqual({name: paths for name, paths in seen.items() if len(paths) > 1}, {})

    def test_a_circle_is_found(self):
        self.assertEqual(find_circle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertIsNone(find_circle({"a": {"b", "c"}, "b": {"c"}, "c": set()}))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
