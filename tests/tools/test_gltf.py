"""hvnmdl export and import: glTF 2.0 out, every common format in, and back.

Environment: HVNMDL (the program), KARTMOD_MOD_DIR (the staged mod folder),
NODE and NODE_PATH (Debian's nodejs and where scripts/setup installed the
Khronos glTF Validator).  `python3 test_gltf.py --validate` exports every
shipped model and validates the files: exit 0 with no error, 1 with any, 77
when the validator is not installed.
"""
import base64
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "hvnmdl")


def hvnmdl(*args, cwd=None):
    return subprocess.run([os.environ["HVNMDL"], *args], cwd=cwd, capture_output=True, text=True)


def shipped_models():
    return sorted(glob.glob(os.path.join(os.environ["KARTMOD_MOD_DIR"], "asset", "*", "*.hvnmdl")))


def read_glb(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, length = struct.unpack_from("<III", data, 0)
    assert (magic, version, length) == (0x46546C67, 2, len(data)), path
    size, kind = struct.unpack_from("<II", data, 12)
    assert kind == 0x4E4F534A
    return json.loads(data[20:20 + size])


def not_utf8_model(path):
    """A Chunk model the mod loads whose root label, model label, author and
    an animation name are not UTF-8."""
    data = struct.pack("<II36xII", 0, 68, 0, 0) + bytes(8)
    labels = struct.pack("<8I", 16, 24, 68, 29, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0)[:24] + b"r\xffot\0m\x80\0"
    anim = struct.pack("<3I", 12, 14, 0xFFFFFFFF) + b"\xfe\0ok\0"
    chunks = (b"LABL" + struct.pack("<I", len(labels)) + labels + b"AUTH" + struct.pack("<I", 5) + b"caf\xe9\0" +
              b"ANIM" + struct.pack("<I", len(anim)) + anim + b"END\0")
    with open(path, "wb") as f:
        f.write(b"HVNMDL\x00\x03" + struct.pack("<II", 16, 16 + len(data)) + data + chunks)


def export_all(folder):
    """Every shipped model, the small test source in each format and a model
    whose names are not UTF-8, as .glb and .gltf."""
    files = []
    models = shipped_models()
    models.append(os.path.join(folder, "not_utf8.hvnmdl"))
    not_utf8_model(models[-1])
    with open(os.path.join(SOURCES, "small.json"), encoding="utf-8") as f:
        source = json.load(f)
    for fmt in ("basic", "chunk", "meshlist"):
        source["format"] = fmt
        path = os.path.join(folder, "small_" + fmt + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(source, f)
        out = os.path.join(folder, "small_" + fmt + ".hvnmdl")
        result = hvnmdl("build", path, out)
        assert result.returncode == 0, result.stderr
        models.append(out)
    for model in models:
        name = os.path.splitext(os.path.basename(model))[0]
        for ext in (".glb", ".gltf"):
            out = os.path.join(folder, name + ext)
            result = hvnmdl("export", model, out)
            assert result.returncode == 0, result.stderr
            files.append(out)
    return files


class Export(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hvnmdl_gltf_")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_nodes_meshes_and_materials_carry_the_model(self):
        files = export_all(self.dir)
        self.assertEqual(len(files), 2 * 22)
        gltf = read_glb(os.path.join(self.dir, "small_basic.glb"))
        with open(os.path.join(self.dir, "small_basic.gltf"), encoding="utf-8") as f:
            text = json.load(f)
        self.assertEqual(gltf["nodes"], text["nodes"])
        self.assertTrue(text["buffers"][0]["uri"].startswith("data:application/octet-stream;base64,"))
        root, top, other = gltf["nodes"]
        self.assertEqual([root["name"], top["name"], other["name"]], ["root", "top", "other"])
        self.assertEqual(root["children"], [1, 2])
        self.assertEqual(gltf["scenes"][0]["nodes"], [0])
        # a quarter turn about y, 16384 in the host's unit
        self.assertAlmostEqual(top["rotation"][1], 2 ** -0.5, places=6)
        self.assertAlmostEqual(top["rotation"][3], 2 ** -0.5, places=6)
        self.assertEqual((top["translation"], top["scale"]), ([0, 1.5, 0], [2, 2, 2]))
        # A node's extras are flat: assimp's converter aborts on nested ones.
        self.assertEqual(top["extras"], {"kartmodFlags": 5, "kartmodRotationX": 0, "kartmodRotationY": 16384,
                                         "kartmodRotationZ": 0, "kartmodOffset": top["extras"]["kartmodOffset"],
                                         "kartmodModel": "box"})
        self.assertEqual(top["mesh"], other["mesh"])  # one shared record, one mesh
        box = gltf["meshes"][top["mesh"]]
        self.assertEqual(box["name"], "box")
        material = gltf["materials"][box["primitives"][0]["material"]]
        self.assertEqual(material["name"], "kartmod texture 3")
        self.assertEqual(material["alphaMode"], "OPAQUE")
        self.assertEqual(material["extras"]["kartmod"]["colour"], "#FF808080")
        # The mod's display colour as glTF's linear factor: 0x80 is 0.2158.
        self.assertAlmostEqual(material["pbrMetallicRoughness"]["baseColorFactor"][0], 0.2158605, places=6)
        kartmod = gltf["asset"]["extras"]["kartmod"]
        self.assertEqual((kartmod["author"], kartmod["description"]), ("tests", "a box on a post"))
        self.assertIn({"code": "XTRA", "offset": kartmod["chunks"][-1]["offset"], "size": 2, "hex": "0102"},
                      kartmod["chunks"])
        # translucent, textured shipped model, its texture named from its set
        cloud = read_glb(os.path.join(self.dir, "skybox_cloud.glb"))
        material = cloud["materials"][0]
        self.assertEqual(material["alphaMode"], "BLEND")
        self.assertEqual(material["name"], "kartmod texture 2 kd_pc_gckumo1")
        self.assertAlmostEqual(material["pbrMetallicRoughness"]["baseColorFactor"][3], 0xC0 / 255, places=6)

    def test_names_that_are_not_utf8_are_escaped_with_their_bytes_kept(self):
        path = os.path.join(self.dir, "names.hvnmdl")
        not_utf8_model(path)
        for ext in (".glb", ".gltf"):
            out = os.path.join(self.dir, "names" + ext)
            result = hvnmdl("export", path, out)
            self.assertEqual(result.returncode, 0, result.stderr)
        gltf = read_glb(os.path.join(self.dir, "names.glb"))
        with open(os.path.join(self.dir, "names.gltf"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["nodes"], gltf["nodes"])
        root = gltf["nodes"][0]
        self.assertEqual((root["name"], root["extras"]["kartmodNameBytes"]), ("r\u00ffot", "72ff6f74"))
        self.assertEqual((root["extras"]["kartmodModel"], root["extras"]["kartmodModelBytes"]), ("m\u0080", "6d80"))
        kartmod = gltf["asset"]["extras"]["kartmod"]
        self.assertEqual((kartmod["author"], kartmod["authorBytes"]), ("caf\u00e9", "636166e9"))
        self.assertEqual((kartmod["animations"], kartmod["animationsBytes"]), (["\u00fe", "ok"], ["fe", None]))
        self.assertNotIn("toolBytes", kartmod)

    def test_export_refuses_what_it_cannot_write(self):
        result = hvnmdl("export", shipped_models()[0], os.path.join(self.dir, "out.obj"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("expected a name ending in .glb or .gltf", result.stderr)
        bad = os.path.join(self.dir, "bad.hvnmdl")
        with open(bad, "wb") as f:
            f.write(b"HVNMDL\x00\x03" + struct.pack("<II", 16, 16))
        result = hvnmdl("export", bad, os.path.join(self.dir, "out.glb"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(bad + ": the mod loads no model from this file", result.stderr)


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def corners(mesh):
    """A mesh's triangles corner by corner, floats as their bit patterns."""
    out = []
    for triangle in mesh["triangleList"]:
        for i in triangle:
            out.append((tuple(map(bits, mesh["positions"][i])),
                        tuple(map(bits, mesh["normals"][i])) if mesh["normals"] else None,
                        tuple(map(bits, mesh["uvs"][i])) if mesh["uvs"] else None))
    return out


def model_facts(path):
    """What a round trip must keep: hierarchy, labels, transforms, flags,
    materials, texture indices and every corner bit for bit."""
    result = hvnmdl("info", path, "--json", "--geometry")
    assert result.returncode == 0, (path, result.stdout, result.stderr)
    info = json.loads(result.stdout)
    nodes = []
    for node in info["nodes"]:
        model = node["model"]
        meshes = None
        if model is not None:
            meshes = [(m["texture"], m["colour"], m["translucent"], corners(m)) for m in model["meshes"] if m["triangles"]]
        nodes.append({"label": node["label"], "depth": node["depth"], "flags": node["flags"],
                      "position": list(map(bits, node["position"])), "rotation": node["rotation"],
                      "scale": list(map(bits, node["scale"])),
                      "model": model and model["label"], "meshes": meshes})
    return info["format"], nodes


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hvnmdl_round_")
        self.addCleanup(shutil.rmtree, self.dir)

    def import_(self, path, out, *options):
        result = hvnmdl("import", path, out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_every_shipped_model_comes_back_from_gltf_as_it_was(self):
        for model in shipped_models():
            name = os.path.splitext(os.path.basename(model))[0]
            fmt, nodes = model_facts(model)
            for ext in (".glb", ".gltf"):
                with self.subTest(model=name, container=ext):
                    exported = os.path.join(self.dir, name + ext)
                    self.assertEqual(hvnmdl("export", model, exported).returncode, 0)
                    back = os.path.join(self.dir, name + ext + ".hvnmdl")
                    result = self.import_(exported, back, "--format", fmt)
                    self.assertEqual(result.stderr, "")
                    self.assertEqual(model_facts(back), (fmt, nodes))

    def test_every_format_of_the_importer_keeps_the_geometry(self):
        # The small source, exported and then written in each format by the
        # library's own exporter: triangles, bounds and (where the format
        # holds them) names and materials come through.
        source = os.path.join(self.dir, "small.hvnmdl")
        self.assertEqual(hvnmdl("build", os.path.join(SOURCES, "small.json"), source).returncode, 0)
        glb = os.path.join(self.dir, "small.glb")
        self.assertEqual(hvnmdl("export", source, glb).returncode, 0)
        _, original = model_facts(source)
        expected = json.loads(hvnmdl("info", source, "--json").stdout)
        # (Assimp's binary FBX and 3DS writers make files its readers
        # refuse or misplace: ASCII FBX here, and a 3DS file by hand below.)
        for fmt, ext in (("fbxa", ".fbx"), ("collada", ".dae"), ("obj", ".obj"), ("ply", ".ply"), ("stl", ".stl"),
                         ("gltf2", ".gltf"), ("glb2", ".glb")):
            with self.subTest(format=fmt):
                path = os.path.join(self.dir, "converted_" + fmt + ext)
                result = subprocess.run([os.environ["ASSIMP_CONVERT"], glb, path, fmt], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                back = os.path.join(self.dir, fmt + ".hvnmdl")
                self.import_(path, back)
                info = json.loads(hvnmdl("info", back, "--json").stdout)
                self.assertEqual(info["triangles"], expected["triangles"])
                # Assimp's FBX says centimetres (a unit scale of 1) and
                # scales nothing: as in Blender, it comes in at a hundredth.
                unit = 0.01 if fmt == "fbxa" else 1
                for end in ("min", "max"):
                    for got, want in zip(info["bounds"][end], expected["bounds"][end]):
                        self.assertAlmostEqual(got, want * unit, places=4)
                if fmt in ("fbxa", "collada", "gltf2", "glb2"):
                    labels = {n["label"] for n in info["nodes"]}
                    self.assertTrue({"top", "other"} <= labels, labels)
                    textures = sorted(t for n in info["nodes"] if n["model"] for t in n["model"]["textures"] if t is not None)
                    self.assertEqual(textures, [1, 3, 3])

    def test_a_3ds_file_comes_in_with_y_up(self):
        def chunk(code, *parts):
            body = b"".join(parts)
            return struct.pack("<HI", code, 6 + len(body)) + body
        points = struct.pack("<H9f", 3, 0, 0, 0, 1, 0, 0, 1, 2, 3)
        faces = struct.pack("<H4H", 1, 0, 1, 2, 0)
        data = chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, b"tri\x00", chunk(0x4100, chunk(0x4110, points),
                                                                         chunk(0x4120, faces)))))
        path = os.path.join(self.dir, "tri.3ds")
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(self.dir, "tri.hvnmdl")
        self.import_(path, out)
        info = json.loads(hvnmdl("info", out, "--json").stdout)
        self.assertEqual(info["triangles"], 1)
        # 3DS is z up: (1, 2, 3) stands at (1, 3, -2)
        self.assertEqual(info["bounds"], {"min": [0, 0, -2], "max": [1, 3, 0]})

    def test_quarter_turns_of_another_tool_come_in_bit_for_bit(self):
        # A file that leaves the scale out and gives the turn as a quaternion
        # alone, as 3D tools write them: glTF's defaults stand for what is
        # missing, so no rounded 0.99999994 creeps into the scale.
        h = 2 ** -0.5
        for name, quaternion, angles in [("x", [h, 0, 0, h], [16384, 0, 0]), ("y", [0, h, 0, h], [0, 16384, 0]),
                                         ("z", [0, 0, h, h], [0, 0, 16384]), ("y_back", [0, -h, 0, h], [0, -16384, 0])]:
            with self.subTest(name):
                gltf = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
                        "nodes": [{"name": "turned", "rotation": quaternion, "mesh": 0}],
                        "meshes": [{"name": "tri", "primitives": [{"attributes": {"POSITION": 0}}]}],
                        "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,"
                                     + base64.b64encode(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)).decode()}],
                        "bufferViews": [{"buffer": 0, "byteLength": 36}],
                        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                                       "min": [0, 0, 0], "max": [1, 1, 0]}]}
                path = os.path.join(self.dir, name + ".gltf")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(gltf, f)
                out = os.path.join(self.dir, name + ".hvnmdl")
                result = self.import_(path, out)
                self.assertEqual(result.stderr, "")
                _, nodes = model_facts(out)
                self.assertEqual(nodes[0]["rotation"], angles)
                self.assertEqual((nodes[0]["scale"], nodes[0]["position"]), ([bits(1.0)] * 3, [bits(0.0)] * 3))

    def test_every_display_colour_comes_back_through_linear_factors(self):
        # Each of the 256 bytes of red, green and blue, exported as glTF's
        # linear factors and imported again.
        meshes = [{"colour": "#%02X%02X%02X" % (b, 255 - b, (b * 7) % 256), "shape": "box", "size": [1, 1, 1]}
                  for b in range(256)]
        source = {"format": "chunk", "models": {"m%d" % i: {"meshes": [mesh]} for i, mesh in enumerate(meshes)},
                  "nodes": [{"name": "n%d" % i, "model": "m%d" % i} for i in range(len(meshes))]}
        path = os.path.join(self.dir, "colours.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(source, f)
        model = os.path.join(self.dir, "colours.hvnmdl")
        self.assertEqual(hvnmdl("build", path, model).returncode, 0)
        glb = os.path.join(self.dir, "colours.glb")
        self.assertEqual(hvnmdl("export", model, glb).returncode, 0)
        back = os.path.join(self.dir, "back.hvnmdl")
        self.import_(glb, back)
        colours = lambda p: [m["colour"] for n in json.loads(hvnmdl("info", p, "--json").stdout)["nodes"]
                             for m in n["model"]["meshes"]]
        self.assertEqual(colours(back), colours(model))
        self.assertEqual(len(set(colours(model))), 256)

    def test_a_rotation_off_the_angle_grid_is_rounded_or_baked_with_a_warning(self):
        gltf = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
                "nodes": [{"name": "tilted", "rotation": [0, 0.25881904, 0, 0.96592583], "mesh": 0,
                           "translation": [5, 0, 0]}],
                "meshes": [{"name": "tri", "primitives": [{"attributes": {"POSITION": 0}}]}],
                "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,"
                             + base64.b64encode(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)).decode()}],
                "bufferViews": [{"buffer": 0, "byteLength": 36}],
                "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                               "min": [0, 0, 0], "max": [1, 1, 0]}]}
        path = os.path.join(self.dir, "tilted.gltf")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(gltf, f)
        out = os.path.join(self.dir, "tilted.hvnmdl")
        # 30 degrees is 5461.33 host units: kept as 5461, off by 0.0018 degrees.
        result = self.import_(path, out)
        self.assertIn("tilted.gltf: 1 node rotations rounded to whole host angle units (65536 a turn), off by at most "
                      "0.00183 degrees", result.stderr)
        info = json.loads(hvnmdl("info", out, "--json").stdout)
        self.assertEqual((info["nodes"][0]["rotation"], info["nodes"][0]["position"]), ([0, 5461, 0], [5, 0, 0]))
        # Under a tolerance it does not meet, baked as before.
        result = self.import_(path, out, "--rotation-tolerance", "0.001")
        self.assertIn('node "tilted": its rotation is not within 0.001000 degrees of whole host angle units',
                      result.stderr)
        info = json.loads(hvnmdl("info", out, "--json").stdout)
        node = info["nodes"][0]
        self.assertEqual((node["rotation"], node["position"]), ([0, 0, 0], [5, 0, 0]))
        # 30 degrees about y, now in the vertices: (1, 0, 0) turns to (cos 30, 0, -sin 30)
        self.assertAlmostEqual(info["bounds"]["min"][2], -0.5, places=5)
        self.assertAlmostEqual(info["bounds"]["max"][0], 5 + 0.8660254, places=5)


class OtherReaders(unittest.TestCase):
    """Readers nobody here wrote read every file `hvnmdl export` writes."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hvnmdl_readers_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.files = export_all(self.dir)

    @unittest.skipUnless(shutil.which("assimp"), "assimp's converter is not installed (Debian's assimp-utils)")
    def test_assimps_converter_reads_every_export(self):
        # It stopped on an assertion in its scene combiner for every .glb the
        # exporter wrote, over the nodes' nested extras.
        for path in self.files:
            with self.subTest(os.path.basename(path)):
                result = subprocess.run(["assimp", "export", path, path + ".obj"], capture_output=True, text=True,
                                        timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("ai_assert", result.stdout + result.stderr)
                self.assertIn("wrote output file", result.stdout)

    def test_three_js_reads_every_export(self):
        modules = os.environ.get("NODE_PATH", "")
        node = os.environ.get("NODE") or shutil.which("node")
        if not node or "NOTFOUND" in node or not os.path.isdir(os.path.join(modules, "three")):
            self.skipTest("three.js is not installed (scripts/setup puts it in build/npm)")
        # ES modules find their packages beside the script, not through NODE_PATH.
        os.symlink(modules, os.path.join(self.dir, "node_modules"))
        script = os.path.join(self.dir, "read_gltf_three.mjs")
        shutil.copy(os.path.join(HERE, "read_gltf_three.mjs"), script)
        result = subprocess.run([node, script, *self.files], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        read = {entry["path"]: entry for entry in map(json.loads, result.stdout.splitlines())}
        for path in self.files:
            with self.subTest(os.path.basename(path)):
                entry = read[path]
                self.assertNotIn("error", entry)
                model = os.path.join(self.dir, os.path.basename(path) + ".hvnmdl")
                result = hvnmdl("import", path, model)
                if "expected at least one mesh with faces" in result.stderr:
                    self.assertEqual(entry["triangles"], 0)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                info = json.loads(hvnmdl("info", model, "--json").stdout)
                self.assertEqual(entry["triangles"], info["triangles"])
                if info["bounds"] is not None:
                    for end in ("min", "max"):
                        for got, want in zip(entry[end], info["bounds"][end]):
                            self.assertAlmostEqual(got, want, delta=1e-3 * (1 + abs(want)))


def validate():
    node = os.environ.get("NODE") or shutil.which("node")
    if not node or "NOTFOUND" in node:
        print("nodejs is not installed: run scripts/setup")
        return 77
    folder = tempfile.mkdtemp(prefix="hvnmdl_validate_")
    try:
        files = export_all(folder)
        result = subprocess.run([node, os.path.join(HERE, "validate_gltf.js"), *files],
                                capture_output=True, text=True)
        print(result.stdout, end="")
        print(result.stderr, end="", file=sys.stderr)
        if result.returncode == 0:
            print(f"{len(files)} passed, 0 failed")
        return result.returncode
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__" and "--validate" in sys.argv:
    sys.exit(validate())
