"""hvnmdl as a course maker uses it: build, info, check and import-obj.

Environment: HVNMDL (the program), KARTMOD_MOD_DIR (the staged mod folder).
"""
import glob
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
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

    def test_import_obj_groups_faces_by_material(self):
        out = os.path.join(self.dir, "panel.hvnmdl")
        result = hvnmdl("import-obj", os.path.join(SOURCES, "two_materials.obj"), out, "--format", "meshlist")
        self.assertEqual(result.returncode, 0, result.stderr)
        status, info = self.info(out)
        self.assertEqual(status, 0)
        self.assertEqual([n["label"] for n in info["nodes"]], ["two_materials", "panel"])
        model = info["nodes"][1]["model"]
        self.assertEqual((model["opaqueMeshes"], model["translucentMeshes"]), (1, 1))
        self.assertEqual(model["textures"], [0, 1])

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
