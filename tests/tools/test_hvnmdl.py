"""hvnmdl as a course maker uses it: build, info, check and import-obj.

Environment: HVNMDL (the program), KARTMOD_MOD_DIR (the staged mod folder).
"""
import base64
import glob
import importlib.util
import json
import os
import shutil
import struct
import subprocess
import tempfile
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from png_file import read_png  # noqa: E402
SOURCES = os.path.join(HERE, "hvnmdl")
GOLDEN = os.path.join(HERE, "golden", "hvnmdl_info.txt")
# KARTMOD_UPDATE_GOLDEN=1 writes the golden text anew (then check the diff).
UPDATE_GOLDEN = os.environ.get("KARTMOD_UPDATE_GOLDEN") == "1"


def hvnmdl(*args, cwd=None):
    return subprocess.run([os.environ["HVNMDL"], *args], cwd=cwd, capture_output=True, text=True)


class Hvnmdl(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hvnmdl_test_")
        self.addCleanup(shutil.rmtree, self.dir)

    def build(self, source, name):
        out = os.path.join(self.dir, name)
        result = hvnmdl("build", source, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def info(self, path):
        result = hvnmdl("info", path, "--json")
        return result.returncode, json.loads(result.stdout)

    def test_info_shows_what_the_mod_reads(self):
        self.build(os.path.join(SOURCES, "small.json"), "small.hvnmdl")
        result = hvnmdl("info", "small.hvnmdl", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        if UPDATE_GOLDEN:
            with open(GOLDEN, "w", encoding="utf-8", newline="\n") as golden:
                golden.write(result.stdout)
        with open(GOLDEN, encoding="utf-8") as golden:
            self.assertEqual(result.stdout, golden.read())

    def test_info_json_has_every_key_with_file_offsets(self):
        path = self.build(os.path.join(SOURCES, "small.json"), "small.hvnmdl")
        status, info = self.info(path)
        self.assertEqual(status, 0)
        for key in ("format", "nodes", "labels", "chunks", "author", "tool", "description",
                    "animations", "morphs", "problems"):
            self.assertIn(key, info)
        self.assertEqual(info["format"], "basic")
        self.assertEqual([n["label"] for n in info["nodes"]], ["root", "top", "other"])
        root, top, other = info["nodes"]
        self.assertEqual(root["child"], top["offset"])
        self.assertEqual(top["sibling"], other["offset"])
        self.assertEqual(top["model"]["offset"], other["model"]["offset"])  # one shared record
        self.assertEqual(root["model"]["textures"], [1, None])
        self.assertEqual({l["name"]: l["offset"] for l in info["labels"]}["top"], top["offset"])
        self.assertEqual([c["code"] for c in info["chunks"]], ["LABL", "ANIM", "AUTH", "TOOL", "DESC", "XTRA"])
        self.assertEqual(info["animations"], ["spin"])
        self.assertEqual(info["problems"], [])

    def test_info_gives_geometry_facts_per_mesh_and_for_the_hierarchy(self):
        path = self.build(os.path.join(SOURCES, "small.json"), "small.hvnmdl")
        status, info = self.info(path)
        self.assertEqual(status, 0)
        # root's record (2 triangles) and the shared box (1 triangle) under two nodes
        self.assertEqual(info["triangles"], 4)
        self.assertEqual(info["bounds"], {"min": [0, 0, -2], "max": [1, 3.5, 1]})
        mesh = info["nodes"][1]["model"]["meshes"][0]
        self.assertEqual((mesh["triangles"], mesh["vertices"], mesh["texture"], mesh["colour"]), (1, 3, 3, "#FF808080"))
        self.assertEqual(mesh["bounds"], {"min": [0, 0, 0], "max": [1, 1, 0]})
        named = json.loads(hvnmdl("info", path, "--json", "--texture-set", "bg3B").stdout)
        self.assertEqual(named["nodes"][1]["model"]["meshes"][0]["textureName"], "kd_pc_gc04")
        result = hvnmdl("info", path, "--texture-set", "nosuch")
        self.assertEqual(result.returncode, 2)
        self.assertIn("bgCustom, bg3B, building_obj", result.stderr)

    def test_info_reads_no_geometry_outside_the_data_area(self):
        # A polygon chunk claiming 0xFFFFFFFF groups, the first of 0x15555555
        # triangles (36 t wraps to 12 in 32 bits): the mod loads it, the
        # geometry walk reports it at once and invents no texture.
        node = struct.pack("<II3f3i3fII", 0, 68, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0)
        data = node + struct.pack("<II", 0, 76) + struct.pack("<IHHII", 0xFFFFFFFF, 2, 0, 0xFFFFFFFF, 0x15555555)
        path = os.path.join(self.dir, "wrap.hvnmdl")
        with open(path, "wb") as f:
            f.write(b"HVNMDL\x00\x03" + struct.pack("<II", 16, 16 + len(data)) + data + b"END\x00")
        self.assertEqual(os.path.getsize(path), 96)
        status, info = self.info(path)
        self.assertEqual(status, 0)
        model = info["nodes"][0]["model"]
        self.assertEqual(model["textures"], [])
        self.assertEqual(model["geometryProblems"][0]["offset"], 80)
        self.assertIn("4294967295 polygon groups", model["geometryProblems"][0]["expected"])

    def test_build_writes_several_pairs_in_every_format(self):
        with open(os.path.join(SOURCES, "small.json"), encoding="utf-8") as f:
            source = json.load(f)
        args = []
        for fmt in ("basic", "chunk", "meshlist"):
            source["format"] = fmt
            path = os.path.join(self.dir, fmt + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(source, f)
            args += [path, os.path.join(self.dir, fmt + ".hvnmdl")]
        result = hvnmdl("build", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        for fmt in ("basic", "chunk", "meshlist"):
            status, info = self.info(os.path.join(self.dir, fmt + ".hvnmdl"))
            self.assertEqual((status, info["format"]), (0, fmt))
            self.assertEqual(info["nodes"][1]["model"]["textures"], [3])

    def test_build_names_the_source_and_the_json_path_at_fault(self):
        result = hvnmdl("build", os.path.join(SOURCES, "bad_source.json"), os.path.join(self.dir, "bad.hvnmdl"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("bad_source.json: /nodes/0/model: expected the name of a model", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bad.hvnmdl")))

    def test_build_reads_a_source_in_any_key_order_as_read_whole(self):
        # The build lays nodes out as it reads them; what it writes and says
        # does not depend on where a key stands in the text.
        box = '"models": {"box": {"meshes": [{"vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]]}]}}'
        rows = [  # (case, source, labels in file order or the error's end)
            ("models after the nodes that use them",
             '{"nodes": [{"name": "r", "model": "box", "children": [{"model": "box"}]}], "format": "chunk", %s}' % box,
             ["box", "r", "node0"]),
            ("unnamed nodes numbered in file order",
             '{"format": "chunk", "nodes": [{"children": [{}, {"children": [{}]}, {}]}, {}]}',
             ["node0", "node1", "node2", "node3", "node4", "node5"]),
            ("a node's own field before its children's, though written after them",
             '{"format": "chunk", "nodes": [{"children": [{"name": 5}], "flags": -1}]}',
             "/nodes/0/flags: expected a whole number from 0 to 4294967295, found -1"),
            ("an entry that is no node, before a later node's error",
             '{"format": "chunk", "nodes": [{"children": [7, {"name": 5}]}]}',
             "/nodes/0/children/0: expected a node object"),
            ("two children lists: the last is kept",
             '{"format": "chunk", "nodes": [{"name": "r", "children": [{"name": "a"}], "children": [{"name": "b"}]}]}',
             ["r", "b"]),
            ("a name given twice, the first repeat in file order",
             '{"format": "chunk", "nodes": [{"name": "a", "children": [{"name": "b"}, {"name": "a"}]}, {"name": "b"}]}',
             'the label "a" is used twice'),
        ]
        for case, text, expected in rows:
            with self.subTest(case):
                source = os.path.join(self.dir, "source.json")
                with open(source, "w", encoding="utf-8") as f:
                    f.write(text)
                out = os.path.join(self.dir, "out.hvnmdl")
                result = hvnmdl("build", source, out)
                if isinstance(expected, str):
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.rstrip().endswith(expected), result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([label["name"] for label in self.info(out)[1]["labels"]], expected)

    def test_hostile_sources_are_refused_with_the_file_path_value_and_range(self):
        def nested(depth):  # as text: Python's own encoder recurses
            return ('{"format": "chunk", "nodes": [' + '{"children": [' * depth + "{}"
                    + "]}" * depth + "]}")

        def mesh(**fields):
            return {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "triangles": [[0, 1, 2]], **fields}

        def source(nodes=None, meshes=None, fmt="chunk", **extra):
            return {"format": fmt, "models": {"m": {"meshes": meshes or [mesh()]}},
                    "nodes": nodes or [{"name": "root", "model": "m"}], **extra}

        cases = [
            # (name, source, what stderr says after "FILE: ")
            ("children 5,000 deep", nested(5000),
             "expected children nested at most 256 levels deep"),
            ("children 100,000 deep", nested(100000),
             "expected children nested at most 256 levels deep"),
            ("texture 4294967297", source(meshes=[mesh(texture=4294967297)]),
             "/models/m/meshes/0/texture: expected a whole number from 0 to 65534, found 4294967297"),
            ("texture -1", source(meshes=[mesh(texture=-1)]),
             "/models/m/meshes/0/texture: expected a whole number from 0 to 65534, found -1"),
            ("rotation 4294967296", source(nodes=[{"rotation": [0, 4294967296, 0]}]),
             "/nodes/0/rotation/1: expected a whole number from -2147483648 to 2147483647, found 4294967296"),
            ("flags 2^33", source(nodes=[{"flags": 8589934592}]),
             "/nodes/0/flags: expected a whole number from 0 to 4294967295, found 8589934592"),
            ("a triangle index 2^64-1", source(meshes=[mesh(triangles=[[0, 1, 18446744073709551615]])]),
             "/models/m/meshes/0/triangles/0/2: expected a whole number from 0 to 2, found 18446744073709551615"),
            ("position 1e300", source(nodes=[{"position": [1e300, 0, 0]}]),
             "/nodes/0/position/0: expected a number from -3.4e38 to 3.4e38 (a 32-bit float), found 1e+300"),
            ("segments 100000", source(meshes=[{"shape": "cylinder", "segments": 100000}]),
             "/models/m/meshes/0/segments: expected a whole number from 0 to 256, found 100000"),
            ("inside \"yes\"", source(meshes=[{"shape": "dome", "inside": "yes"}]),
             "/models/m/meshes/0/inside: expected true or false, found string \"yes\""),
            ("a chunk that ends the list", source(chunks=[{"code": "END\u0000", "text": "x"}]),
             "/chunks/0/code: expected a code other than \"END\\u0000\", which ends the chunk list"),
            ("65,536 MeshList meshes", source(fmt="meshlist", meshes=[{"vertices": [], "triangles": []}] * 65536),
             "model \"m\": 65536 opaque meshes, expected at most 32767 of each kind"),
        ]
        for name, document, expected in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "hostile.json")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(document if isinstance(document, str) else json.dumps(document))
                out = os.path.join(self.dir, "hostile.hvnmdl")
                result = hvnmdl("build", path, out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(path + ": ", result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertLess(len(result.stderr), 4096)
                self.assertFalse(os.path.exists(out))

    def test_a_fifo_is_not_a_regular_file(self):
        # Never opened for reading, which would block: refused as a wrong kind of path.
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        for args in (("build", fifo, os.path.join(self.dir, "out.hvnmdl")), ("check", fifo), ("info", fifo)):
            with self.subTest(args[0]):
                result = hvnmdl(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("not a regular file", result.stdout + result.stderr)

    def test_import_reads_the_files_a_file_names_only_when_they_are_regular(self):
        # Assimp opens the files a 3D file names (an OBJ file's MTL, a
        # glTF file's buffers); a FIFO among them made the import wait for ever.
        fifo = os.path.join(self.dir, "named.fifo")
        os.mkfifo(fifo)
        obj = os.path.join(self.dir, "with_mtl.obj")
        with open(obj, "w", encoding="utf-8") as f:
            f.write("mtllib named.fifo\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        result = subprocess.run([os.environ["HVNMDL"], "import", obj, os.path.join(self.dir, "obj.hvnmdl")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('"%s" is not a regular file; it is read as missing' % fifo, result.stderr)
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "small.gltf"), "rb") as f:
            gltf = json.loads(f.read()[1:])
        gltf["buffers"][0]["uri"] = "named.fifo"
        path = os.path.join(self.dir, "with_buffer.gltf")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(gltf, f)
        result = subprocess.run([os.environ["HVNMDL"], "import", path, os.path.join(self.dir, "gltf.hvnmdl")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn('"%s" is not a regular file' % fifo, result.stderr)

    def written_names(self, info):
        """Every name the JSON writes, each time it writes it."""
        names = [label["name"] for label in info["labels"]] + info["animations"] + info["morphs"]
        for node in info["nodes"]:
            names += [node["label"]] + ([node["model"]["label"]] if node["model"] else [])
        return [name for name in names if name is not None]

    def test_info_json_gives_names_whole_within_a_budget_of_four_times_the_file(self):
        # Names may overlap, each running on to the file's end: written whole,
        # the names of a crafted 64 KiB file made 224 MB of output.  JSON gives
        # them whole up to four times the file's size; past it every long name
        # is cut at a character's end, with its whole length beside it.
        with open(os.path.join(SOURCES, "small.json"), encoding="utf-8") as f:
            source = json.load(f)
        # 300-byte names, the 256-byte cut falling inside a character.
        long_names = ["%03d" % i + "b" * 252 + "\u00e9" + "c" * 43 for i in range(40)]
        source["nodes"][0]["children"] = [{"name": name, "model": "box"} for name in long_names]
        source["animations"] = long_names[:3]
        path = os.path.join(self.dir, "long.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(source, f)
        with open(self.build(path, "long.hvnmdl"), "rb") as f:
            built = f.read()
        end = built.rindex(b"END\0")

        def crafted(name, count, tail, morph=b"", padding=0):
            """The built file with, before its end mark, `count` animation names each
            one byte into the one before over a tail of `tail` bytes, a morph of
            those bytes and a chunk of `padding` bytes."""
            body = b"".join(struct.pack("<I", 4 * count + 4 + i) for i in range(count)) + b"\xff" * 4
            chunks = b"ANIM" + struct.pack("<I", len(body) + tail + 1) + body + b"a" * tail + b"\0"
            if morph:
                chunks += b"MORF" + struct.pack("<I", 8 + len(morph) + 1) + struct.pack("<II", 8, 0xFFFFFFFF) + morph + b"\0"
            if padding:
                chunks += b"PADD" + struct.pack("<I", padding) + bytes(padding)
            out = os.path.join(self.dir, name)
            with open(out, "wb") as f:
                f.write(built[:end] + chunks + b"END\0")
            return out

        def run(model):
            result = hvnmdl("info", "--json", model)
            self.assertEqual(result.returncode, 0, result.stderr)
            return json.loads(result.stdout), result.stderr, result.stdout

        # Past the budget, the names' total is reported: make it a multiple of four,
        # then pad the file to a quarter of it, and to one byte less.
        over = crafted("over.hvnmdl", 200, 8000)
        total = run(over)[0]["namesCut"]["nameBytes"]
        morph = b"m" * (-total % 4)
        total += len(morph)
        padding = total // 4 - os.path.getsize(crafted("sized.hvnmdl", 200, 8000, morph)) - 8
        # (case, file, cut, names' total exactly four times the file)
        rows = [("300-byte names on every node", self.build(path, "whole.hvnmdl"), False, False),
                ("names at four times the file", crafted("at.hvnmdl", 200, 8000, morph, padding), False, True),
                ("a file one byte smaller", crafted("past.hvnmdl", 200, 8000, morph, padding - 1), True, False),
                ("overlapping names past the budget", over, True, False)]
        for case, model, cut, exact in rows:
            with self.subTest(case):
                info, stderr, stdout = run(model)
                names = self.written_names(info)
                root_child = info["nodes"][1]
                if not cut:
                    self.assertNotIn("namesCut", info)
                    self.assertEqual(stderr, "")
                    self.assertEqual(sorted(name for name in names if len(name) > 256 and name[0] != "a"),
                                     sorted(long_names * 2 + long_names[:3]))
                    self.assertEqual(root_child["label"], long_names[0])
                    self.assertNotIn('Length"', stdout)
                    if exact:
                        self.assertEqual(sum(len(n.encode()) for n in names), 4 * info["fileSize"])
                    continue
                file_size = info["fileSize"]
                self.assertEqual(info["namesCut"], {"budget": 4 * file_size, "cutAt": 256,
                                                    "nameBytes": info["namesCut"]["nameBytes"]})
                self.assertGreater(info["namesCut"]["nameBytes"], 4 * file_size)
                self.assertIn("%s: warning: names longer than 256 bytes are cut" % model, stderr)
                self.assertIn("past 4 times the file's size (%d bytes)" % (4 * file_size), stderr)
                self.assertLess(len(stdout), 1_000_000)
                self.assertTrue(all(len(n.encode()) <= 256 for n in names))
                # cut before the character the cut would split, with the whole length beside it
                self.assertEqual(root_child["label"], long_names[0][:255])
                self.assertEqual(root_child["labelLength"], 300)
                self.assertEqual(info["animations"][:1], [long_names[0][:255]])
                self.assertEqual(info["animations"][3], "a" * 256)
                self.assertEqual(info["animationsLengths"][:5], [300, 300, 300, 8000, 7999])
                self.assertNotIn("animationsBytes", info)
                label = [label for label in info["labels"] if label["name"] == long_names[0][:255]][0]
                self.assertEqual(label["nameLength"], 300)
        # The text always cuts, for people.
        text = hvnmdl("info", self.build(path, "text.hvnmdl")).stdout
        self.assertIn('"%s" (the first 255 of 300 bytes)' % long_names[0][:255], text)
        text = hvnmdl("info", over).stdout
        self.assertLess(len(text), 1_000_000)
        self.assertIn('"a%s" (the first 256 of 8000 bytes)' % ("a" * 255), text)

    def test_check_names_the_file_and_offset_of_each_problem(self):
        good = self.build(os.path.join(SOURCES, "small.json"), "good.hvnmdl")
        with open(good, "rb") as f:
            data = bytearray(f.read())
        bad = os.path.join(self.dir, "bad.hvnmdl")
        with open(bad, "wb") as f:
            f.write(data[:12] + struct.pack("<I", 0xFFFFFFFF) + data[16:])
        result = hvnmdl("check", good, bad)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(),
                         [bad + ": offset 0x0000000C: expected chunk-list offset from 0x00000010 to the file size "
                          + "0x%08X" % len(data) + ", found 0xFFFFFFFF"])
        self.assertEqual(hvnmdl("check", good).returncode, 0)

    def test_a_cut_chunk_list_is_a_warning_since_the_mod_still_loads(self):
        good = self.build(os.path.join(SOURCES, "small.json"), "good.hvnmdl")
        with open(good, "rb") as f:
            data = f.read()
        chunk_list = struct.unpack_from("<I", data, 12)[0]
        cut = os.path.join(self.dir, "cut.hvnmdl")
        with open(cut, "wb") as f:
            f.write(data[:chunk_list + 20])
        result = hvnmdl("check", cut)
        self.assertEqual(result.returncode, 0)
        self.assertIn("warning: expected a label pair", result.stdout)
        self.assertIn("the chunk list ends here", result.stdout)
        status, info = self.info(cut)
        self.assertEqual(status, 0)
        self.assertEqual(len(info["nodes"]), 3)

    def test_info_is_well_formed_for_names_that_are_not_utf8(self):
        # A Basic record of 22 bytes flush with the end of the data area, under
        # a root labelled with bytes that are not UTF-8, and a label at 0xFFFFFFFF.
        record = 16 + 52
        data = bytearray(b"KTRMDL\0\3" + struct.pack("<II", 16, record + 22))
        data += struct.pack("<II36xII", 0, record, 0, 0) + bytes(22)
        names = [b"r\xffot\x1b[2J", "caf\u00e9".encode(), b"\\"]
        pairs = [(16, 0), (0xFFFFFFFF, 0), (record, 0)]
        table = b""
        positions = []
        for name in names:
            positions.append(len(table))
            table += name + b"\0"
        listing = b"".join(struct.pack("<II", offset, 8 * 4 + position)
                           for (offset, _), position in zip(pairs, positions))
        listing += struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF) + table
        data += b"LABL" + struct.pack("<I", len(listing)) + listing
        data += b"AUTH" + struct.pack("<I", 2) + b"\x80\0" + b"END\0"
        path = os.path.join(self.dir, "odd.hvnmdl")
        with open(path, "wb") as f:
            f.write(data)

        status, info = self.info(path)
        self.assertEqual(status, 0)
        labels = {l["offset"]: l for l in info["labels"]}
        self.assertEqual(bytes.fromhex(labels[16]["nameBytes"]), names[0])
        self.assertEqual(labels[16]["name"], names[0].decode("latin-1"))
        self.assertEqual(labels[0xFFFFFFFF]["name"], "caf\u00e9")
        self.assertNotIn("nameBytes", labels[0xFFFFFFFF])
        self.assertEqual(bytes.fromhex(info["authorBytes"]), b"\x80")
        self.assertNotIn("geometry", info["nodes"][0]["model"])

        text = subprocess.run([os.environ["HVNMDL"], "info", path], capture_output=True).stdout
        self.assertNotIn(b"\x1b", text)
        self.assertIn(b'0x00000010 "r\\xFFot\\x1B[2J"', text)
        self.assertIn("0xFFFFFFFF caf\u00e9".encode(), text)
        self.assertIn(b"author: \\x80", text)
        self.assertIn(b"\\\\", text)  # a backslash shown as two

    def test_import_obj_groups_faces_by_material_from_a_relative_path(self):
        for name in ("two_materials.obj", "two_materials.mtl"):
            shutil.copy(os.path.join(SOURCES, name), self.dir)
        # the bare file name, from the file's folder: the material library is found
        result = hvnmdl("import-obj", "two_materials.obj", "panel.hvnmdl", "--format", "meshlist", cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        status, info = self.info(os.path.join(self.dir, "panel.hvnmdl"))
        self.assertEqual(status, 0)
        # Each object is a root, named as the file names it.
        self.assertEqual([n["label"] for n in info["nodes"]], ["panel"])
        model = info["nodes"][0]["model"]
        self.assertEqual((model["opaqueMeshes"], model["translucentMeshes"]), (1, 1))
        # Kd holds linear factors, as Blender writes them: 0.5 shows as #BC.
        self.assertEqual([m["colour"] for m in model["meshes"]], ["#FFBCBCBC", "#807CAAFF"])

    def test_import_names_texture_files_through_the_texture_set(self):
        with open(os.path.join(self.dir, "wall.obj"), "w", encoding="utf-8") as f:
            f.write("mtllib wall.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                    "usemtl brick\nf 1/1 2/2 3/3\nusemtl stone\nf 1/1 3/3 2/2\nusemtl typo\nf 1 2 3\n")
        with open(os.path.join(self.dir, "wall.mtl"), "w", encoding="utf-8") as f:
            f.write("newmtl brick\nmap_Kd textures/ST3_71.png\nnewmtl stone\nmap_Kd granite.png\n")
        out = os.path.join(self.dir, "wall.hvnmdl")
        result = hvnmdl("import", "wall.obj", out, "--texture-set", "building_obj", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('wall.obj: material "stone": texture "granite.png" is not in the texture set building_obj '
                      "(scity32_1, shcity128_21", result.stderr)
        self.assertIn("wall.obj: usemtl typo: no material of that name in the MTL files; its faces are white", result.stderr)
        status, info = self.info(out)
        self.assertEqual(info["nodes"][0]["model"]["textures"], [5, None, None])  # st3_71 is index 5

    def test_import_obj_checks_every_index_against_its_array(self):
        head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
        cases = [
            ("beyond the positions", head + "f 1 2 100\n", ":6: position index 100 is beyond the 3 positions"),
            ("before the first", head + "f -5 -6 -7\n", ":6: position index -5 is beyond the 3 positions"),
            ("huge", head + "f 1 2 2147483647\n", ":6: position index 2147483647 is beyond"),
            ("uv", head + "f 1/1 2/2 3/1\n", ":6: uv index 2 is beyond the 1 uvs"),
            ("normal", head + "f 1//1 2//1 3//9\n", ":6: normal index 9 is beyond the 1 normals"),
            ("no positions", "f 1 2 3\n", ":1: position index 1 is beyond the 0 positions"),
            ("a quad's corner", head + "v 1 1 0\n\nf 1 2 4 5\n", ":8: position index 5 is beyond the 4 positions"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "bad.obj")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                out = os.path.join(self.dir, "bad.hvnmdl")
                result = hvnmdl("import", path, out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(path + message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_import_refuses_a_face_corner_beyond_its_vertices(self):
        # A PLY face list hands assimp's triangulation corners it reads
        # unchecked: a quad naming a vertex far beyond the file's crashed the
        # import.  Faces are counted as the file gives them.
        header = ("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                  "property float z\nelement face 1\nproperty list uchar uint vertex_indices\nend_header\n")
        vertices = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
        for name, corners in [("quad_far", [0, 1, 2, 0x30000000]), ("quad", [0, 1, 2, 7]), ("triangle", [0, 1, 9]),
                              ("huge", [0, 1, 2, 0, 0xFFFFFFFF])]:
            with self.subTest(name):
                path = os.path.join(self.dir, "corner_%s.ply" % name)
                with open(path, "wb") as f:
                    f.write(header.encode() + vertices + struct.pack("<B%dI" % len(corners), len(corners), *corners))
                out = os.path.join(self.dir, "corner.hvnmdl")
                result = subprocess.run([os.environ["HVNMDL"], "import", path, out], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(path + ': mesh "" face 0: vertex index %d beyond its 3 vertices' % max(corners),
                              result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_import_refuses_a_ply_face_of_more_corners_than_bytes(self):
        # Where a face list's count runs past the data, assimp reads the
        # missing corners as vertex 0: a count of seven digits in a file of
        # 200 bytes made a face of two million corners, and its conversion
        # took seconds and a GiB.
        header = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                  "element face 2\nproperty list uchar int vertex_indices\nend_header\n")
        data = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n2222422\n"
        result = self.assert_import_refused("long_list.ply", (header + data).encode(), 'mesh "" face 1 has ')
        self.assertRegex(result.stderr, r"has 222242\d corners, more than the %d bytes after the PLY header can hold"
                         % len(data))
        # The list the fuzzer found, in a file whose face list count is garbled
        # (and whose misspelt "property" the header's grammar now refuses first).
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import",
                               "ply_face_list_count_beyond_the_data.bin"), "rb") as f:
            self.assert_import_refused("fuzzed.ply", f.read()[1:], 'line 5 of the PLY header, "propeperty float z"')
        # A face of as many corners as there are bytes still imports.
        path = os.path.join(self.dir, "sound.ply")
        with open(path, "w", encoding="utf-8") as f:
            f.write(header.replace("face 2", "face 1") + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
        result = hvnmdl("import", path, os.path.join(self.dir, "sound.hvnmdl"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def assert_import_refused(self, name, content, message):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        out = os.path.join(self.dir, name + ".refused.hvnmdl")
        result = subprocess.run([os.environ["HVNMDL"], "import", path, out], capture_output=True, text=True,
                                errors="replace", timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(path + ": " + message, result.stderr)
        self.assertNotIn("bad_alloc", result.stderr)
        self.assertFalse(os.path.exists(out))
        return result

    def test_import_reads_only_the_listed_formats_by_name_and_content(self):
        # Tiny files of formats assimp also reads crashed or hung it
        # (heap corruption, null reads, a scene naming itself, 1 GB for 11
        # bytes): every name not in the list is refused before any reader or
        # the file is looked at, and a listed name must have its format's
        # first bytes.
        listed = ("this build imports .gltf, .glb, .obj, .fbx, .dae, .ply, .stl, .3ds; export the model from "
                  "the 3D tool as glTF 2.0")
        for name, content in [("heap.csm", b"$Filename\n$Frames\n" + b"\0" * 37), ("null.ase", b"*3DSMAX_ASCIIEXPORT"),
                              ("null.md5mesh", b"MD5Version 10\nnumJoints 1\n"),
                              ("self.lws", b"LWSC\n3\nLoadObjectLayer 1 self.lws\n"), ("read.cob", b"Caligari V00.01ALH "),
                              ("huge.smd", b"version 1\nt"), ("claims.off", b"OFF\n100000000 1 0\n0 0 0\n"),
                              ("claims.x", b"xof 0302txt 0032\nMesh m {\n 100000000;\n}\n"), ("noextension", b"v 0 0 0\n")]:
            with self.subTest(name):
                shown = "a file without an extension" if "." not in name else "a ." + name.split(".")[1] + " file"
                self.assert_import_refused(name, content, shown + " is not imported; " + listed)
        for name, content, format_name in [
                ("text.glb", b'{"asset": {"version": "2.0"}}', "binary glTF 2.0"),
                ("binary.gltf", b"glTF\2\0\0\0", "glTF 2.0"),
                ("nul.obj", b"v 0 0 0\0\n", "Wavefront OBJ"),
                ("json.dae", b'{"COLLADA": 1}', "COLLADA"),
                ("other.ply", b"plx\nformat ascii 1.0\n", "PLY"),
                ("short.stl", b"\0" * 90, "STL"),
                ("other.3ds", b"\x4d\x4c\0\0\0\0", "3DS"),
                ("zero.fbx", b"Kaydara FBX\0 Binary", "FBX")]:
            with self.subTest(name):
                ending = "." + name.split(".")[1]
                self.assert_import_refused(name, content, "not a %s file: its first bytes are not what a %s file "
                                           "starts with" % (format_name, ending))

    def test_import_refuses_a_glb_whose_lengths_run_past_the_file(self):
        # Assimp takes room for a binary glTF's JSON part (and a version
        # 1 file's body) at the length its header gives before reading it: a
        # 580-byte file asked for 1.9 GB.
        scene = b'{"asset":{"version":"1.0"}}'
        damaged = "a damaged GLB file: "
        for name, content, message in [
                ("length", struct.pack("<4sII", b"glTF", 2, 100) + struct.pack("<I4s", 4, b"JSON") + b"{}  ",
                 damaged + "its header gives a length of 100 bytes, but the file holds 24"),
                ("json_part", struct.pack("<4sII", b"glTF", 2, 24) + struct.pack("<I4s", 0x72000F20, b"JSON") +
                 b"{}  ", damaged + "its JSON part claims 1912606496 bytes, but the file holds 4 after its header"),
                ("json_part_of_another_kind", struct.pack("<4sII", b"glTF", 2, 24) + struct.pack("<I4s", 4, b"BIN\0") +
                 b"{}  ", damaged + "its JSON part claims 4 bytes"),
                ("header", b"glTF\2\0\0\0", damaged + "shorter than its 20-byte header"),
                ("version_1", struct.pack("<4sIIII", b"glTF", 1, 47, 0x72000F20, 0) + scene,
                 "a glTF 1 binary file; the importer reads glTF 2.0 (save it again as glTF 2.0)")]:
            with self.subTest(name):
                self.assert_import_refused(name + ".glb", content, message)
        # The small GLB of the importer's fuzz seeds still imports (without its
        # first byte, which picks the target's extension).
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "small.glb"), "rb") as f:
            content = f.read()
        path = os.path.join(self.dir, "small.glb")
        with open(path, "wb") as f:
            f.write(content[1:])
        result = hvnmdl("import", path, os.path.join(self.dir, "small.hvnmdl"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_import_refuses_damaged_gltf_files_naming_the_part_at_fault(self):
        # The importer's small glTF seed with one primitive, view or URI
        # changed: each was a fault of the former glTF reader, and each is
        # refused with the part at fault named, or read when it is sound.
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "small.gltf"), "rb") as f:
            seed = json.loads(f.read()[1:])
        data = seed["buffers"][0]["uri"].split(",", 1)[1]

        def primitive(gltf, mode, indices=None, positions=None):
            accessors = gltf["accessors"]
            position, index = 0, 3
            if positions is not None:
                accessors.append(dict(accessors[0], count=positions))
                position = len(accessors) - 1
            if indices is not None:
                accessors.append(dict(accessors[3], count=indices))
                index = len(accessors) - 1
            gltf["meshes"][0]["primitives"].append({"attributes": {"POSITION": position}, "indices": index,
                                                    "mode": mode})

        def positions(gltf, view, count):
            gltf["bufferViews"].append(view)
            gltf["accessors"].append({"bufferView": len(gltf["bufferViews"]) - 1, "componentType": 5126,
                                      "count": count, "type": "VEC3"})
            gltf["meshes"][0]["primitives"][0] = {"attributes": {"POSITION": len(gltf["accessors"]) - 1}}

        def buffer_first(gltf, uri):
            # The buffer first in the text, so that its URI lies near the
            # start of assimp's copy of it; the URI's bytes as given.
            rest = json.dumps({key: value for key, value in gltf.items() if key != "buffers"})[1:]
            return b'{"buffers":[{"byteLength":264,"uri":"' + uri + b'"}],' + rest.encode()

        def sparse_positions(gltf, sparse, base=None):
            # Views 10 and 11 at the buffer's end: the indices 0, 1, 2 (and
            # two bytes after them), and three positions.
            gltf["bufferViews"] += [{"buffer": 0, "byteOffset": 256, "byteLength": 8},
                                    {"buffer": 0, "byteOffset": 228, "byteLength": 36}]
            accessor = {"componentType": 5126, "count": 3, "type": "VEC3", "sparse": sparse}
            if base is not None:
                gltf["bufferViews"].append(base)
                accessor["bufferView"] = 12
            gltf["accessors"].append(accessor)
            gltf["meshes"][0]["primitives"][0] = {"attributes": {"POSITION": len(gltf["accessors"]) - 1}}

        indices, values = {"bufferView": 10, "componentType": 5123}, {"bufferView": 11}

        where = 'mesh 0 ("post") primitive '
        sparse = where + '0 POSITION'
        refused = "not a glTF 2.0 file the importer can read: "
        for name, change, message in [
                ("loop_first_line_beyond", lambda g: primitive(g, 2, positions=1),
                 where + "2: index 1 beyond its 1 vertices"),
                ("view_past_4_gib", lambda g: positions(g, {"buffer": 0, "byteOffset": 32, "byteLength": -16}, 20),
                 refused + "'byteLength' property is not a positive integer"),
                ("stride_below_the_element",
                 lambda g: positions(g, {"buffer": 0, "byteOffset": 228, "byteLength": 36, "byteStride": 4}, 9),
                 where + "0 POSITION: buffer view 10 has a stride of 4 bytes, less than its elements' 12"),
                ("uri_marked_read", lambda g: buffer_first(g, b"\\u0010\\u0000\\u0000\\u0001\xc0AAA"), refused),
                ("long_data_uri_header",
                 lambda g: buffer_first(g, b"data:application/" + b"x" * 170 + b";base64," + data.encode()),
                 refused + "File not found : data:application/x"),
                ("sparse_elements_past_their_view",
                 lambda g: sparse_positions(g, {"count": 3, "indices": indices, "values": values},
                                            {"buffer": 0, "byteOffset": 252, "byteLength": 12}),
                 sparse + ": 3 elements of 12 bytes from offset 0 run past buffer view 12's 12 bytes"),
                ("sparse_indices_past_their_view",
                 lambda g: sparse_positions(g, {"count": 5, "indices": indices, "values": values}),
                 sparse + ": a sparse count of 5 for 3 elements"),
                ("sparse_values_past_their_view",
                 lambda g: sparse_positions(g, {"count": 3, "indices": indices, "values": dict(values, byteOffset=12)}),
                 sparse + " sparse values: 3 elements of 12 bytes from offset 12 run past buffer view 11's 36 bytes"),
                ("sparse_without_values", lambda g: sparse_positions(g, {"count": 3, "indices": indices}), refused),
                ("sparse_indices_without_a_view",
                 lambda g: sparse_positions(g, {"count": 3, "indices": {"componentType": 5123}, "values": values}),
                 refused),
                ("sparse_without_a_count", lambda g: sparse_positions(g, {"indices": indices, "values": values}),
                 refused)]:
            with self.subTest(name):
                gltf = json.loads(json.dumps(seed))
                content = change(gltf)
                self.assert_import_refused(name + ".gltf", content or json.dumps(gltf).encode(), message)
        # The fuzzer's file: a member's name garbled into bytes that are not UTF-8.
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import",
                               "gltf_line_loop_without_vertices.bin"), "rb") as f:
            self.assert_import_refused("fuzzed.gltf", f.read()[1:], refused + "[json.exception.parse_error.101]")
        # glTF 1.0 is refused by its version.
        gltf1 = {"asset": {"version": "1.0"},
                 "buffers": {"b": {"uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAA",
                                   "byteLength": 24}},
                 "bufferViews": {"v": {"buffer": "b", "byteLength": 24, "target": 34962}},
                 "accessors": {"p": {"bufferView": "v", "componentType": 5126, "count": 2, "type": "VEC3"}},
                 "meshes": {"m": {"primitives": [{"attributes": {"POSITION": "p"}, "mode": 5}]}},
                 "nodes": {"n": {"meshes": ["m"]}}, "scenes": {"s": {"nodes": ["n"]}}, "scene": "s"}
        self.assert_import_refused("strip.gltf", json.dumps(gltf1).encode(),
                                   "a glTF 1.0 file; the importer reads glTF 2.0 (save it again as glTF 2.0)")
        # Indices are checked against their vertices in a buffer file beside
        # the glTF file too, and where a sparse accessor gives them.
        with open(os.path.join(self.dir, "beside.bin"), "wb") as f:
            f.write(base64.b64decode(data))
        beside = json.loads(json.dumps(seed))
        beside["buffers"][0]["uri"] = "beside.bin"
        gltf = json.loads(json.dumps(beside))
        primitive(gltf, 2, positions=1)
        self.assert_import_refused("beside.gltf", json.dumps(gltf).encode(), where + "2: index 1 beyond its 1 vertices")
        gltf = json.loads(json.dumps(seed))
        primitive(gltf, 2, positions=1)
        gltf["accessors"][3]["sparse"] = {"count": 1, "indices": {"bufferView": 3, "componentType": 5123},
                                          "values": {"bufferView": 3}}
        self.assert_import_refused("sparse.gltf", json.dumps(gltf).encode(), where + "2: index 1 beyond its 1 vertices")
        # Sound files are read: a sparse accessor; primitives too short to
        # draw anything (a line loop of one index or none, a line strip of
        # one, a triangle fan of two) beside the triangles; a line loop (its
        # lines left out) from the file's own buffer and from one beside it.
        for name, source, change, warning in [
                ("sparse", seed, lambda g: sparse_positions(g, {"count": 3, "indices": indices, "values": values}), ""),
                ("loop_of_one", seed, lambda g: primitive(g, 2, indices=1), ""),
                ("loop_of_none", seed, lambda g: primitive(g, 2, indices=0), ""),
                ("strip_of_one", seed, lambda g: primitive(g, 3, indices=1), ""),
                ("fan_of_two", seed, lambda g: primitive(g, 6, indices=2), ""),
                ("negative_stride", seed,
                 lambda g: positions(g, {"buffer": 0, "byteLength": 36, "byteStride": -0x7FFFFFFC}, 2), ""),
                ("loop", seed, lambda g: primitive(g, 2), '3 points and lines left out'),
                ("loop_beside", beside, lambda g: primitive(g, 2), '3 points and lines left out')]:
            with self.subTest(name):
                gltf = json.loads(json.dumps(source))
                change(gltf)
                path = os.path.join(self.dir, name + ".gltf")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(gltf, f)
                result = hvnmdl("import", path, os.path.join(self.dir, name + ".hvnmdl"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(warning, result.stderr)

    def test_import_ends_with_a_message_when_a_file_claims_more_than_memory_holds(self):
        # Counts in a few bytes make assimp's OFF, X and COLLADA readers
        # ask for a GiB or more; the importer's bound of its address space
        # turns that into a message at once (builds with AddressSanitizer are
        # not bounded).  An empty file is refused before assimp sees it.
        if os.environ.get("KARTMOD_SANITIZE") == "1":
            self.skipTest("the sanitizer build does not bound its address space")
        collada = ('<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" '
                   'version="1.4.1"><library_geometries><geometry id="g"><mesh><source id="s">'
                   '<float_array id="f" count="400000000">0 0 0</float_array></source></mesh></geometry>'
                   '</library_geometries></COLLADA>\n')
        for name, text, message in [
                ("claims.dae", collada, "the importer ran out of memory reading it"),
                ("empty.obj", "", "the file is empty")]:
            with self.subTest(name):
                self.assert_import_refused(name, text.encode(), message)

    def test_import_refuses_a_ply_header_that_never_ends(self):
        # Assimp's PLY reader would search past the end of these files for
        # ever: no end_header at all, or one it does not take as the end.
        header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
        for name, end in [("none", ""), ("vertical_tab", "end_header\x0b"), ("glued", "end_headerx\n"),
                          ("in_a_comment", "comment end_header\n"),
                          ("after_a_vertical_tab", "\x0bend_header\n"), ("at_the_end", "0\n1\n2\nend_header")]:
            with self.subTest(name):
                path = os.path.join(self.dir, "open_%s.ply" % name)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(header + end + ("" if name == "at_the_end" else "0\n1\n2\n"))
                out = os.path.join(self.dir, "open.hvnmdl")
                result = subprocess.run([os.environ["HVNMDL"], "import", path, out], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertIn(path + ": the PLY header has no end_header line", result.stderr)
                self.assertFalse(os.path.exists(out))
        # Named otherwise, the content of another format: the glTF readers
        # refuse it, and assimp would pick another reader by the first
        # bytes alone (its PLY reader, which would search for ever; its
        # OpenGEX reader, which reads past its buffer on "geometrynode").
        for name, content in [("ply", b"\0x 3\n" + header.encode() + b"0\n1\n2\n"),
                              ("opengex", b"geometrynode\0Av ")]:
            with self.subTest(name):
                path = os.path.join(self.dir, "other_%s.gltf" % name)
                with open(path, "wb") as f:
                    f.write(content)
                result = subprocess.run([os.environ["HVNMDL"], "import", path, os.path.join(self.dir, "open.hvnmdl")],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertIn(path + ": not a glTF 2.0 file: its first bytes are not what a .gltf file starts with",
                              result.stderr)
        # The ends assimp takes still import.
        for name, end in [("indented", " \tend_header\n"), ("crlf", "end_header\r\n"), ("spaced", "end_header \n"),
                          ("form_feed", "end_header\x0c")]:
            with self.subTest(name):
                path = os.path.join(self.dir, "tri_%s.ply" % name)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\nproperty list uchar int vertex_indices\n" + end +
                            "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
                out = os.path.join(self.dir, "tri_%s.hvnmdl" % name)
                result = subprocess.run([os.environ["HVNMDL"], "import", path, out], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_import_refuses_a_ply_element_of_more_entries_than_bytes(self):
        # Every entry takes at least a byte after the header; assimp made
        # room for and read every entry a count claimed, for minutes.
        cases = [("ascii", "ascii", "vertex", "3" + "2" * 40, "more than 2^40", "0 0 0\n"),
                 ("binary", "binary_little_endian", "vertex", "13", "13", "\0" * 12),
                 ("no_property", "ascii", "vertex", "4000000000", "4000000000", "\n")]
        for name, form, element, count, shown, data in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "count_%s.ply" % name)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write("ply\nformat %s 1.0\nelement %s %s\n%send_header\n%s" % (
                        form, element, count, "" if name == "no_property" else "property uchar x\n", data))
                result = subprocess.run([os.environ["HVNMDL"], "import", path, os.path.join(self.dir, "c.hvnmdl")],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertIn('%s: the PLY header\'s element "%s" claims %s entries, more than the %d bytes after '
                              'the header can hold' % (path, element, shown, len(data)), result.stderr)

    def test_import_refuses_a_ply_element_declared_twice(self):
        # Assimp wrote the second "vertex" element's entries into the room
        # it made for the first one's, past its end (seen by valgrind; the
        # sanitizers do not watch assimp, whose write over the next
        # block's header made AddressSanitizer's own check fail later).
        vertex = "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
        face = "element face %d\nproperty list uchar int vertex_indices\n"
        for name, header, data in [
                ("vertex", vertex % 2 + vertex % 3, "0 0 0\n1 0 0\n0 0 0\n1 0 0\n0 1 0\n"),
                ("face", vertex % 3 + face % 1 + face % 2, "0 0 0\n1 0 0\n0 1 0\n" + "3 0 1 2\n" * 3)]:
            with self.subTest(name):
                self.assert_import_refused(name + ".ply", ("ply\nformat ascii 1.0\n" + header + "end_header\n" +
                                                           data).encode(),
                                           'the PLY header declares the element "%s" twice' % name.split("_")[0])

    def test_import_refuses_a_ply_header_assimp_would_misread(self):
        # assimp's PLY reader follows a header loosely and reads on in its line
        # buffer past the line it was given: a misspelt property, a comment or
        # a blank line inside an element ends its properties; a lone carriage
        # return or form feed swallows the next line; a word missing at a
        # line's end is taken from an earlier line.  A fuzzing round stopped
        # at heap corruption on the file below (a misspelt property beside a
        # garbled format line); a face element beside a tristrips element writes past
        # assimp's list of faces, and texture coordinates on faces without
        # their corners read through a null list.
        head = "ply\nformat ascii 1.0\n"
        vertex = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        face = "element face 1\nproperty list uchar int vertex_indices\n"
        data = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
        misread = "line %d of the PLY header, \"%s\": expected "
        in_element = "element NAME COUNT, property ... or end_header"
        control = "no control character but tabs"
        cases = [
            ("format", head.replace("1.0", "+.0"), vertex + face, misread % (2, "format ascii +.0")),
            ("misspelt", head, vertex.replace("property float y", "propeperty float y") + face,
             misread % (5, "propeperty float y") + in_element),
            ("comment_in_an_element", head, vertex.replace("property float y", "comment y\nproperty float y") + face,
             misread % (5, "comment y") + in_element),
            # A comment after a longer line is skipped into what is left of
            # that line in the buffer, where assimp finds an element the file
            # has no line for: a second face or vertex element, whose entries
            # it writes past its room for the first one's.
            ("obj_info_in_an_element", head,
             vertex + "obj_info 0element face 1\ncomment x\n" + face[15:] + face.replace("1", "5"),
             misread % (7, "obj_info 0element face 1") + in_element),
            ("comment_after_obj_info", head + "obj_info 0element vertex 1\ncomment x\nproperty float x\n",
             vertex + face, misread % (4, "comment x")),
            ("blank", head, vertex.replace("property float y\n", "\r\nproperty float y\n") + face,
             misread % (5, "\\x0D") + in_element),
            ("lone_carriage_return", head, vertex.replace("x\n", "x\rproperty float w\n") + face,
             misread % (4, "property float x\\x0Dproperty float w") + control),
            ("form_feed", head, vertex.replace("vertex 3", "vertex\f 3") + face,
             misread % (3, "element vertex\\x0C 3") + control),
            ("zero_byte", head, vertex.replace("float z", "float z\0") + face, misread % (6, "property float z\\x00")),
            ("count_missing", head, vertex.replace("vertex 3", "vertex") + face, misread % (3, "element vertex")),
            ("count_signed", head, vertex.replace("vertex 3", "vertex +3") + face, misread % (3, "element vertex +3")),
            # assimp took the unknown name for the count: 22 million entries.
            ("element_name_missing", head, vertex + face + "element 22222222\n",
             misread % (9, "element 22222222")),
            ("word_left", head, vertex.replace("float z", "float z w") + face, misread % (6, "property float z w")),
            ("name_missing", head, vertex.replace("float z", "float") + face, misread % (6, "property float")),
            ("type_unknown", head, vertex.replace("float z", "float3 z") + face, misread % (6, "property float3 z")),
            ("list_counted_by_a_float", head, vertex + face.replace("uchar", "float"),
             misread % (8, "property list float int vertex_indices")),
            ("property_first", head + "property float w\n", vertex + face, misread % (3, "property float w")),
            ("texture_file_element", head, vertex + face + "element TextureFile 0\n",
             misread % (9, "element TextureFile 0")),
            ("face_and_tristrips", head, vertex + face + "element tristrips 1\nproperty list int int vertex_indices\n",
             'the PLY header declares both a "face" and a "tristrips" element'),
            ("texcoord_without_corners", head, vertex + "element face 1\nproperty list uchar float texcoord\n",
             'the PLY header\'s element "face" has a list texcoord but no list vertex_indices'),
        ]
        for name, first, rest, message in cases:
            with self.subTest(name):
                self.assert_import_refused(name + ".ply", (first + rest + "end_header\n" + data).encode(), message)
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "ply_format_line_garbled.bin"), "rb") as f:
            self.assert_import_refused("fuzzed.ply", f.read()[1:], misread % (2, "format ascii +.0"))
        # What the format allows still imports: comments (one naming a
        # texture), then obj_info lines; runs of spaces and tabs; line ends of
        # a carriage return and a line feed; every type's name; a list of
        # strips in place of faces; an element assimp does not know.
        types = ("char", "uchar", "short", "ushort", "int", "uint", "int8", "uint8", "int16", "uint16", "int32",
                 "uint32", "float", "double", "float32", "float64")
        for name, header, rows in [
                ("comments", "comment made by hand\ncomment TextureFile stone.png\nobj_info one\nobj_info two\n" +
                 vertex + face, data),
                ("spaced", "element  vertex\t3\n" + vertex[17:].replace(" ", " \t ") + face, data),
                ("crlf", (vertex + face).replace("\n", "\r\n"), data),
                ("types", vertex + "".join("property %s w%d\n" % (t, i) for i, t in enumerate(types)) + face,
                 data.replace("0\n", "0" + " 0" * len(types) + "\n", 3)),
                ("strips", vertex + "element tristrips 1\nproperty list int int vertex_indices\n",
                 data),
                ("unknown_element", vertex + face + "element note 1\nproperty uchar level\n", data + "7\n")]:
            with self.subTest(name):
                path = os.path.join(self.dir, "sound_%s.ply" % name)
                with open(path, "wb") as f:
                    f.write((head + header + "end_header\n" + rows).encode())
                result = hvnmdl("import", path, os.path.join(self.dir, "sound_%s.hvnmdl" % name))
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_import_refuses_an_fbx_file_assimp_would_follow_out_of_it_or_without_end(self):
        # assimp adds a binary record's lengths to its pointers unchecked (in
        # a 32-bit process they wrap and its own assertion aborts), sizes an
        # array's room in 32 bits, and follows nested records, brackets and
        # the connections between objects by recursion: a model connected to
        # itself overflowed the stack.
        seeds = importlib.util.spec_from_file_location("make_import_seeds", os.path.join(
            HERE, "..", "..", "fuzz", "make_import_seeds.py"))
        fbx = importlib.util.module_from_spec(seeds)
        seeds.loader.exec_module(fbx)
        triangle = fbx.fbx_file(fbx.fbx_triangle_tree())
        # The Objects record's property length, as a damaged file gave it.
        at = triangle.index(b"Objects") - 5
        wrapped = triangle[:at] + struct.pack("<I", 0xFFFFFF00) + triangle[at + 4:]
        huge = fbx.fbx_triangle_tree()
        huge[1][2][0][2][0] = (b"Vertices", [("d", [])], [])
        huge = fbx.fbx_file(huge).replace(b"Verticesd" + bytes(12), b"Verticesd" + struct.pack("<III", 1 << 29, 0, 0))
        deep = (b"Deep", [], [])
        for _ in range(300):
            deep = (b"Deep", [], [deep])
        text = "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\n"
        chain = "".join('C: "OO",%d,%d\n' % (k, k + 1) for k in range(3, 300))
        cases = [
            ("wrapped.fbx", wrapped, "a record's properties run past its room at offset"),
            ("huge_array.fbx", huge, "an array of 536870912 values in 0 bytes"),
            ("deep.fbx", fbx.fbx_file([deep]), "records nested deeper than 256 levels"),
            ("self.fbx", fbx.fbx_file(fbx.fbx_triangle_tree([(1, 2), (2, 0), (2, 2)])),
             "objects connected in a cycle (object 2)"),
            ("pair.fbx", fbx.fbx_file(fbx.fbx_triangle_tree([(1, 2), (2, 1)])), "objects connected in a cycle"),
            ("text_pair.fbx", text + 'Connections: {\n C: "OO",1,2\n C: "OO",2,1\n}\n', "objects connected in a cycle"),
            ("text_brackets.fbx", text + "A: {" * 100000 + "}" * 100000, "brackets nested deeper than 256 levels"),
            ("text_chain.fbx", text + "Connections: {\n" + chain + "}\n", "objects connected in a chain deeper than 256"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                self.assert_import_refused(name, content if isinstance(content, bytes) else content.encode(),
                                           "a damaged FBX file: " + message)
        # The triangle itself, and the same connected as text, still import.
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "fbx_ascii_triangle.bin"), "rb") as f:
            text_triangle = f.read()[1:]
        for name, content in [("sound.fbx", triangle), ("sound_text.fbx", text_triangle)]:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                with open(path, "wb") as f:
                    f.write(content)
                result = hvnmdl("import", path, os.path.join(self.dir, name + ".hvnmdl"))
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_import_refuses_a_collada_accessor_that_reads_outside_its_array(self):
        # assimp reads every entry an accessor claims from its array without
        # looking at the array's size: a float_array whose count the fuzzer
        # had garbled made it read address 0.  A colour of more values than
        # four it writes past its colour, and a polylist's corners it reads
        # from a list of them that must come first.
        with open(os.path.join(HERE, "..", "..", "fuzz", "corpus", "import", "dae_triangle.bin"), "rb") as f:
            triangle = f.read()[1:].decode()
        array = '<float_array id="tri_1-positions-array" count="9">'
        accessor = '<accessor count="3" offset="0" source="#tri_1-positions-array" stride="3">'
        position = '<input semantic="POSITION" source="#tri_1-positions" />'

        def coloured(names, params=""):
            source = ('<source id="c"><float_array id="ca" count="15">' + " 1" * 15 + '</float_array>'
                      '<technique_common><accessor count="3" source="#ca" stride="5">' +
                      "".join('<param name="%s"%s/>' % (n, params) for n in names) +
                      '</accessor></technique_common></source>\n')
            return triangle.replace("<vertices ", source + "<vertices ").replace(
                position, position + '<input semantic="COLOR" source="#c" />')

        where = 'the accessor of source "tri_1-positions" '
        for name, content, message in [
                ("count_garbled", triangle.replace(array, array.replace("count", "cogunt")),
                 where + 'reads 9 values of the array "tri_1-positions-array", which holds 0'),
                ("one_entry_more", triangle.replace(accessor, accessor.replace('count="3"', 'count="4"')),
                 where + "reads 12 values"),
                ("offset", triangle.replace(accessor, accessor.replace('offset="0"', 'offset="1"')),
                 where + "reads 10 values"),
                ("negative_count", triangle.replace(accessor, accessor.replace('count="3"', 'count="-1"')),
                 where + "claims -1 entries"),
                ("string_array", triangle.replace(array, array.replace("float_array", "Name_array")),
                 where + 'reads the string array "tri_1-positions-array"'),
                ("colour_of_five", coloured("RGBAW", ' type="float"'),
                 'the accessor of source "c" gives colours of 5 values; expected at most 4'),
                # assimp took each polygon's corners from no list at all.
                ("polylist_without_vcount", triangle.replace("<vcount>3 </vcount>", ""),
                 "a polylist of 1 polygons whose vcount does not come before its p")]:
            with self.subTest(name):
                self.assertNotEqual(content, triangle)
                self.assert_import_refused(name + ".dae", content.encode(), "a damaged COLLADA file: " + message)
        # Colours of four values (of five a row), and the triangle itself,
        # whose accessor's last entry ends at its array's end, still import.
        for name, content in [("colours", coloured("RGBAX")), ("typed_colours", coloured("RGBA", ' type="float"')),
                              ("triangle", triangle)]:
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".dae")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content)
                result = hvnmdl("import", path, os.path.join(self.dir, name + ".hvnmdl"))
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_import_cuts_a_face_of_100000_corners_in_linear_time(self):
        n = 100000
        path = os.path.join(self.dir, "disc.obj")
        with open(path, "w", encoding="utf-8") as f:
            for i in range(n):
                f.write("v %d %d 0\n" % (i % 317, i // 317))
            f.write("f " + " ".join(str(i + 1) for i in range(n)) + "\n")
        out = os.path.join(self.dir, "disc.hvnmdl")
        result = subprocess.run([os.environ["HVNMDL"], "import", path, out], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1 concave faces of more than 256 corners cut as fans from their first corner", result.stderr)
        self.assertIn("vertices do not fit one record's 16-bit indices (65536); split into 2 records",
                      result.stderr)
        status, info = self.info(out)
        self.assertEqual(info["triangles"], n - 2)
        # Part 2 of the node holds part 2 of its model.
        self.assertEqual([(node["label"], node["model"]["label"]) for node in info["nodes"]],
                         [("disc", "disc_model"), ("disc_part2", "disc_model_part2")])

    def test_render_covers_the_region_the_bounds_project_to(self):
        source = {"format": "chunk", "models": {"block": {"meshes": [
            {"colour": "#FF00FF", "shape": "box", "size": [40, 20, 10]}]}},
            "nodes": [{"name": "block_node", "model": "block"}]}
        path = os.path.join(self.dir, "block.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(source, f)
        model = self.build(path, "block.hvnmdl")
        picture = os.path.join(self.dir, "block.png")
        result = hvnmdl("render", model, picture, "--size", "400x300", "--view", "front")
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, pixels = read_png(picture)
        self.assertEqual((width, height), (400, 300))
        # The model's own colour (lit magenta), not the axes, text or background.
        xs, ys = [], []
        for y in range(height):
            for x in range(width):
                r, g, b = pixels[y][x][:3]
                if r > 90 and b > 90 and g < 40:
                    xs.append(x)
                    ys.append(y)
        # Framing: the shorter side spans 2.2 times the radius of the sphere
        # round the bounds (x -20..20, y 0..20, z -5..5), centred on them.
        radius = (40 ** 2 + 20 ** 2 + 10 ** 2) ** 0.5 / 2
        half_height = 1.1 * radius
        half_width = half_height * width / height
        left, right = [(x + half_width) / (2 * half_width) * width for x in (-20, 20)]
        top, bottom = [(half_height - (y - 10)) / (2 * half_height) * height for y in (20, 0)]
        for got, want in ((min(xs), left), (max(xs) + 1, right), (min(ys), top), (max(ys) + 1, bottom)):
            self.assertAlmostEqual(got, want, delta=2)
        # Refused files and bad options are named.
        self.assertEqual(hvnmdl("render", model, picture, "--size", "big").returncode, 2)
        self.assertEqual(hvnmdl("render", model, picture, "--view", "below").returncode, 2)
        bad = os.path.join(self.dir, "bad.hvnmdl")
        with open(bad, "wb") as f:
            f.write(b"HVNMDL\x00\x03" + struct.pack("<II", 16, 16))
        result = hvnmdl("render", bad, picture)
        self.assertEqual(result.returncode, 1)
        self.assertIn(bad + ": the mod loads no model from this file", result.stderr)

    def test_a_mirrored_model_is_drawn_lit_as_the_model_itself(self):
        # A scale of -1 turns the triangles' winding on screen; drawn with the
        # usual front, the box showed its unlit inside.
        seen = []
        for name, scale in (("plain", [1, 1, 1]), ("mirrored", [-1, 1, 1])):
            source = {"format": "chunk", "models": {"block": {"meshes": [
                {"colour": "#FF00FF", "shape": "box", "size": [40, 20, 10]}]}},
                "nodes": [{"name": "block_node", "model": "block", "scale": scale}]}
            path = os.path.join(self.dir, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(source, f)
            picture = os.path.join(self.dir, name + ".png")
            result = hvnmdl("render", self.build(path, name + ".hvnmdl"), picture, "--size", "200x150", "--view",
                            "front")
            self.assertEqual(result.returncode, 0, result.stderr)
            _, _, pixels = read_png(picture)
            model = [p[:3] for row in pixels for p in row if p[0] > 20 and p[2] > 20 and p[1] < 10]
            seen.append((len(model), sum(p[0] for p in model) / max(1, len(model))))
        (plain_count, plain_red), (mirrored_count, mirrored_red) = seen
        self.assertGreater(plain_count, 1000)
        self.assertAlmostEqual(mirrored_count, plain_count, delta=plain_count * 0.02)
        self.assertAlmostEqual(mirrored_red, plain_red, delta=2)

    def test_every_shipped_model_passes_check_and_the_clouds_use_texture_2(self):
        files = sorted(glob.glob(os.path.join(os.environ["KARTMOD_MOD_DIR"], "asset", "*", "*.hvnmdl")))
        self.assertEqual(len(files), 18)
        result = hvnmdl("check", *files)
        self.assertEqual((result.returncode, result.stdout), (0, "the mod loads all 18 files\n"))
        formats = set()
        for path in files:
            status, info = self.info(path)
            formats.add(info["format"])
            labelled = {l["offset"] for l in info["labels"]}
            for node in info["nodes"]:
                self.assertIn(node["offset"], labelled, path)
                if node["model"] is not None:
                    self.assertIn(node["model"]["offset"], labelled, path)
            self.assertTrue(info["author"] and info["tool"] and info["description"], path)
        self.assertEqual(formats, {"basic", "chunk", "meshlist"})
        _, cloud = self.info(os.path.join(os.environ["KARTMOD_MOD_DIR"], "asset", "bg", "skybox_cloud.hvnmdl"))
        self.assertEqual(cloud["nodes"][0]["model"]["textures"], [2])


if __name__ == "__main__":
    unittest.main()
