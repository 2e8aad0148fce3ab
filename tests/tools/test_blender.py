"""Models from Blender as Blender shows them.

The fixtures are one small scene that Blender 3.4 exported in every format it
writes, with its default settings (blender/make_fixtures.py wrote them and
blender/fixtures/facts.json, what Blender reported of the scene).  Each is
imported and checked against those facts; and, where Blender is installed,
Blender reads back what `hvnmdl export` writes.

Environment: HVNMDL (the program; "wine .../hvnmdl.exe" under wine),
HVNMDL_FORMATS ("all", or the extensions the build imports, as "glb gltf
obj"), KARTMOD_MOD_DIR (the staged mod folder).
"""
import json
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "blender", "fixtures")
with open(os.path.join(FIXTURES, "facts.json"), encoding="utf-8") as _f:
    FACTS = json.load(_f)
WALL = 1  # shcity128_21 in the building texture set
ROOF = "#FFE17A59"  # Blender's linear (0.75, 0.195, 0.1) as a display colour

# file, whether it keeps the hierarchy and materials, whether its axes are Blender's own (z up)
ROWS = [("scene.glb", True, False), ("scene.gltf", True, False), ("scene.obj", False, False),
        ("scene.fbx", True, False), ("scene.dae", True, False), ("scene.stl", False, True),
        ("scene.ply", False, True)]


def hvnmdl(*args, cwd=None):
    return subprocess.run(shlex.split(os.environ["HVNMDL"]) + list(args), cwd=cwd, capture_output=True, text=True,
                          errors="replace")


def imported_formats():
    formats = os.environ.get("HVNMDL_FORMATS", "all")
    return None if formats == "all" else {"." + f for f in formats.split()}


def read_glb(path):
    with open(path, "rb") as f:
        data = f.read()
    size = struct.unpack_from("<I", data, 12)[0]
    return json.loads(data[20:20 + size])


def blender_split_count():
    """The vertices Blender's own glTF export splits the scene into."""
    gltf = read_glb(os.path.join(FIXTURES, "scene.glb"))
    return sum(gltf["accessors"][p["attributes"]["POSITION"]]["count"]
               for mesh in gltf["meshes"] for p in mesh["primitives"])


def vertices(info):
    return sum(m["vertices"] for n in info["nodes"] if n["model"] for m in n["model"]["meshes"])


class BlenderFixtures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hvnmdl_blender_")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_every_format_blender_writes_comes_in_as_blender_shows_it(self):
        bounds = FACTS["bounds_yup"]
        # Blender writes STL and PLY in its own axes, z up: y is z, and z is -y.
        zup = {"min": [bounds["min"][0], -bounds["max"][2], bounds["min"][1]],
               "max": [bounds["max"][0], -bounds["min"][2], bounds["max"][1]]}
        split = blender_split_count()
        formats = imported_formats()
        for name, whole, blender_axes in ROWS:
            with self.subTest(name):
                out = os.path.join(self.dir, name + ".hvnmdl")
                result = hvnmdl("import", name, out, "--texture-set", "building_obj", cwd=FIXTURES)
                if formats is not None and os.path.splitext(name)[1] not in formats:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("need the Linux build", result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("baked", result.stderr)
                info = json.loads(hvnmdl("info", out, "--json").stdout)
                self.assertEqual(info["triangles"], FACTS["triangles"])
                want = zup if blender_axes else bounds
                for end in ("min", "max"):
                    for got, expected in zip(info["bounds"][end], want[end]):
                        self.assertAlmostEqual(got, expected, places=3)
                # Welded: no more vertices than Blender's own split count
                # (STL's face normals, each computed apart, weld fewer).
                self.assertLessEqual(vertices(info), split if name != "scene.stl" else 3 * FACTS["triangles"] - 1)
                labels = {n["label"]: n for n in info["nodes"]}
                self.assertTrue(all(not label.startswith("<") and label != "RootNode" for label in labels), labels)
                if not whole:
                    continue
                tower, wing = labels["Tower"], labels["Wing"]
                at = info["nodes"].index(wing)
                parent = next(n for n in reversed(info["nodes"][:at]) if n["depth"] == wing["depth"] - 1)
                self.assertEqual(parent["label"], "Tower")
                # The wing is mirrored: one negative scale, kept as a transform.
                self.assertEqual(sum(1 for s in wing["scale"] if s < 0), 1, wing)
                self.assertEqual([m["texture"] for m in tower["model"]["meshes"]], [WALL])
                self.assertEqual([m["colour"] for m in wing["model"]["meshes"]], [ROOF])
        if formats is None or ".obj" in formats:
            # OBJ holds no hierarchy; its objects and materials come through.
            out = os.path.join(self.dir, "obj.hvnmdl")
            self.assertEqual(hvnmdl("import", "scene.obj", out, "--texture-set", "building_obj",
                                    cwd=FIXTURES).returncode, 0)
            info = json.loads(hvnmdl("info", out, "--json").stdout)
            labels = {n["label"]: n for n in info["nodes"]}
            self.assertEqual(sorted(labels), ["Tower", "Wing"])
            self.assertEqual([m["texture"] for m in labels["Tower"]["model"]["meshes"]], [WALL])
            self.assertEqual([m["colour"] for m in labels["Wing"]["model"]["meshes"]], [ROOF])

    def test_the_tower_keeps_its_editable_turn_and_its_height(self):
        formats = imported_formats()
        for name in ("scene.glb", "scene.gltf"):
            if formats is not None and ".glb" not in formats:
                break
            with self.subTest(name):
                out = os.path.join(self.dir, name + ".hvnmdl")
                result = hvnmdl("import", name, out, cwd=FIXTURES)
                self.assertIn("1 node rotations rounded to whole host angle units", result.stderr)
                tower = json.loads(hvnmdl("info", out, "--json").stdout)["nodes"][0]
                # 30 degrees about Blender's z is 5461 host units about y; 8 m tall.
                self.assertEqual((tower["rotation"], tower["scale"], tower["position"]),
                                 ([0, 5461, 0], [1, 4, 1], [0, 4, 0]))


BLENDER_READ = r"""
import bpy, json, sys
import numpy
# Debian's Blender 3.4 reads glTF with numpy's bool alias, which Debian's
# numpy 1.24 no longer has.
numpy.bool = bool
out = []
for path in sys.argv[sys.argv.index("--") + 1:]:
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.gltf(filepath=path)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    triangles, lo, hi, colours = 0, [1e30] * 3, [-1e30] * 3, set()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        mesh = obj.evaluated_get(depsgraph).to_mesh()
        mesh.calc_loop_triangles()
        triangles += len(mesh.loop_triangles)
        for v in mesh.vertices:
            w = obj.matrix_world @ v.co
            for i in range(3):
                lo[i], hi[i] = min(lo[i], w[i]), max(hi[i], w[i])
    back = path + ".blender.glb"
    bpy.ops.export_scene.gltf(filepath=back, export_format="GLB")
    out.append({"path": path, "triangles": triangles, "min": lo, "max": hi, "back": back})
print("FACTS " + json.dumps(out))
"""


# Blender takes its Python from the first python3 on the path: Debian's,
# where its own modules (numpy among them) are.
BLENDER_ENV = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))


@unittest.skipUnless(shutil.which("blender") and "wine" not in os.environ.get("HVNMDL", ""),
                     "Blender is not installed (Debian's blender and python3-numpy)")
class BlenderReadsExports(unittest.TestCase):
    def test_blender_reads_every_export_and_gives_the_colours_back(self):
        folder = tempfile.mkdtemp(prefix="hvnmdl_blender_read_")
        self.addCleanup(shutil.rmtree, folder)
        models = sorted(os.path.join(root, f) for root, _, files in
                        os.walk(os.path.join(os.environ["KARTMOD_MOD_DIR"], "asset")) for f in files
                        if f.endswith(".hvnmdl"))
        exported = []
        for model in models:
            path = os.path.join(folder, os.path.basename(model) + ".glb")
            self.assertEqual(hvnmdl("export", model, path).returncode, 0)
            exported.append((model, path))
        result = subprocess.run(["blender", "-b", "--factory-startup", "--python-exit-code", "1",
                                 "--python-expr", BLENDER_READ, "--"] + [p for _, p in exported],
                                capture_output=True, text=True, timeout=600, env=BLENDER_ENV)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        line = [l for l in result.stdout.splitlines() if l.startswith("FACTS ")][-1]
        facts = {f["path"]: f for f in json.loads(line[6:])}
        for model, path in exported:
            with self.subTest(os.path.basename(model)):
                info = json.loads(hvnmdl("info", model, "--json").stdout)
                read = facts[path]
                self.assertEqual(read["triangles"], info["triangles"])
                # Blender is z up: its (x, y, z) is the model's (x, -z, y).
                bounds = info["bounds"]
                for got, want in zip(read["min"], [bounds["min"][0], -bounds["max"][2], bounds["min"][1]]):
                    self.assertAlmostEqual(got, want, delta=1e-3 * (1 + abs(want)))
                for got, want in zip(read["max"], [bounds["max"][0], -bounds["min"][2], bounds["max"][1]]):
                    self.assertAlmostEqual(got, want, delta=1e-3 * (1 + abs(want)))
                # The colours through Blender and back: the same display colours.
                back = os.path.join(folder, os.path.basename(model) + ".back.hvnmdl")
                self.assertEqual(hvnmdl("import", read["back"], back).returncode, 0)
                again = json.loads(hvnmdl("info", back, "--json").stdout)
                colours = lambda i: sorted({m["colour"] for n in i["nodes"] if n["model"] for m in n["model"]["meshes"]})
                self.assertEqual(colours(again), colours(info))


if __name__ == "__main__":
    unittest.main()
