"""Checks the shape of the source tree that the build does not check itself.

- The mod's layers and the emulator's (docs/design.md, emulator/README.md,
  "Layers"): a file includes only headers of its own layer or of the layers
  below it, and the files of each include one another without a circle (a
  file's .h and .cpp count as one).
- The shared libraries (libs/) lie below both the emulator and the tools:
  neither of those includes a file of the other, and the libraries include
  neither; the mod includes none of the three.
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
MOD_LAYERS = ["entry", "course", "renderer", "state", "assets", "host", "settings", "platform"]
EMULATOR_LAYERS = ["binding_writer", "front", "session", "game", "record"]
SOURCE_FOLDERS = ["src", "common", "libs", "emulator", "tools", "bench", "fuzz", "tests", "content", "scripts"]
# Who may include whose files: the libraries serve the emulator and the tools,
# which stay apart; the mod stands on the standard library and common/ alone.
SHARED_RULES = {"src": {"src", "common"}, "libs": {"libs", "src", "common"},
                "emulator": {"emulator", "libs", "common", "src"}, "tools": {"tools", "libs", "common", "src"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_files(top, layers):
    """(layer, file name, path) of every source of those folders of `top`."""
    found = []
    for layer in layers:
        folder = os.path.join(ROOT, top, layer)
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")):
                found.append((layer, name, os.path.join(folder, name)))
    return found


def emulator_files():
    return layer_files("emulator", EMULATOR_LAYERS)


def mod_files():
    return layer_files("src", MOD_LAYERS)


def upward_includes(top, layers, files, layer_of_include):
    upward = []
    for layer, name, path in files:
        for included in includes(path):
            target = layer_of_include(included)
            if target is not None and layers.index(target) < layers.index(layer):
                upward.append(f"{top}/{layer}/{name} includes {included} of the {target} layer")
    return upward


def include_graph(files, key):
    """Module to the modules it includes, among `files`; `key` names an include."""
    known = {key(layer, name) for layer, name, _ in files}
    graph = {}
    for layer, name, path in files:
        node = key(layer, name)
        targets = {key(None, included) for included in includes(path)} & known
        graph.setdefault(node, set()).update(targets - {node})
    return graph


def sources_of(folder):
    """Every C and C++ source under a top folder, as paths from the root."""
    found = []
    for directory, subfolders, names in os.walk(os.path.join(ROOT, folder)):
        subfolders[:] = sorted(sub for sub in subfolders if sub not in ("corpus", "golden", "__pycache__"))
        found += [os.path.join(directory, name) for name in sorted(names) if name.endswith((".cpp", ".h", ".c"))]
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
        self.assertEqual(upward_includes("emulator", EMULATOR_LAYERS, files, layer_of.get), [])

    def test_mod_includes_run_only_down_the_layers(self):
        # The mod includes its own headers as "folder/file.h".
        def layer_of(included):
            folder = included.split("/")[0]
            return folder if "/" in included and folder in MOD_LAYERS else None
        self.assertEqual(upward_includes("src", MOD_LAYERS, mod_files(), layer_of), [])

    def test_every_mod_folder_is_a_layer(self):
        folders = {entry.name for entry in os.scandir(os.path.join(ROOT, "src")) if entry.is_dir()}
        self.assertEqual(folders, set(MOD_LAYERS))

    def test_files_include_one_another_without_a_circle(self):
        emulator = include_graph(emulator_files(), lambda layer, name: module(os.path.basename(name)))
        mod = include_graph(mod_files(), lambda layer, name: module(f"{layer}/{name}" if layer else name))
        libs = [("", os.path.basename(path), path) for path in sources_of("libs")]
        shared = include_graph(libs, lambda layer, name: module(os.path.basename(name)))
        for graph in (emulator, mod, shared):
            self.assertIsNone(find_circle(graph))

    def test_libraries_emulator_and_tools_keep_to_their_own(self):
        # File names are unique, so an include's last part names its file.
        home = {}
        for folder in SHARED_RULES:
            for path in sources_of(folder):
                home[os.path.basename(path)] = folder
        for path in sources_of("common"):
            home[os.path.basename(path)] = "common"
        crossing = []
        for folder, allowed in SHARED_RULES.items():
            for path in sources_of(folder):
                for included in includes(path):
                    target = home.get(os.path.basename(included))
                    if target is not None and target not in allowed:
                        crossing.append(f"{os.path.relpath(path, ROOT)} includes {included} of {target}/")
        self.assertEqual(crossing, [])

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
