"""hvnmdl objects, the object-set builder: the bytes of a good source, and
the one message naming the JSON path of the first value at fault, with the
file left as it was.

Environment: HVNMDL (a command, "wine hvnmdl.exe" for the win32 build).
"""
import json
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

HVNMDL = shlex.split(os.environ["HVNMDL"])
ENTRY = struct.Struct("<Bbh3i3f3f")


def run(*args):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(HVNMDL + list(args), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=120).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode().replace("\r\n", "\n"), err.read().decode().replace("\r\n", "\n")


class ObjectSetBuilder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="object_sets_")
        self.out = os.path.join(self.dir, "out.bin")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def source(self, text, name="VK_CART_1A.json"):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text if isinstance(text, str) else json.dumps(text))
        return path

    def test_a_source_becomes_header_and_entries_with_defaults_and_the_building_scale(self):
        path = self.source({"description": "d", "objects": [
            {"kind": "GATE", "position": [0, 0, 40]},
            {"kind": "KART BUILD", "building": "model_overpass", "position": [60, 0.5, 230], "rotation": [0, 16384, 0]},
            {"row": 14, "position": [1, 2, 3], "scale": [2, 3, 4], "count": -128, "value": 32767},
            {"kind": "KART LUMOX", "position": [-1e30, 0, 3.4e38], "rotation": [-2147483648, 2147483647, 0],
             "count": 127, "value": -32768},
        ]})
        self.assertEqual(run("objects", path, self.out), (0, f"wrote {self.out} from {path}\n", ""))
        with open(self.out, "rb") as file:
            data = file.read()
        self.assertEqual(data[:8], b"KOBJ\x01\x00\x04\x00")
        self.assertEqual(len(data), 8 + 4 * 40)
        entries = [ENTRY.unpack_from(data, 8 + 40 * i) for i in range(4)]
        f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
        self.assertEqual(entries, [
            (3, 0, 0, 0, 0, 0, 0.0, 0.0, 40.0, 1.0, 1.0, 1.0),
            (13, 0, 0, 0, 16384, 0, 60.0, 0.5, 230.0, 1.5, 1.0, 1.0),
            (14, -128, 32767, 0, 0, 0, 1.0, 2.0, 3.0, 2.0, 3.0, 4.0),
            (14, 127, -32768, -2147483648, 2147483647, 0, f32(-1e30), 0.0, f32(3.4e38), 1.0, 1.0, 1.0),
        ])

    def test_a_refused_source_names_the_path_at_fault_and_leaves_the_file_alone(self):
        gate = {"kind": "GATE", "position": [0, 0, 0]}
        kinds = ("DMYOBJ, JUMP PANEL, DASH PANEL, GATE, GATE2, KANBAN, RESTART_OBJ, LIGHT SW, CART RING, BALOON, "
                 "HIKOUSEN, KAKUSI, G RING, KART BUILD, KART LUMOX")
        buildings = ("model_vornbuilding, model_overpass, model_tinybuilding, model_mediumbuilding, "
                     "model_tallbuilding, model_longbuilding, model_longbuilding2")
        cases = [
            # the source text, the message after "FILE: "
            ('{"objects": [', "line 1, column 14: not JSON"),
            ([], '$: expected an object with an "objects" list'),
            ({"objects": {}}, '$: expected an object with an "objects" list'),
            ({"objects": [gate] * 65536}, "$.objects: expected at most 65535 objects"),
            ({"objects": [gate, 3]}, "$.objects[1]: expected an object"),
            ({"objects": [dict(gate, colour=1)]}, "$.objects[0].colour: unknown key, expected one of building, "
                                                  "count, kind, position, rotation, row, scale, value"),
            ({"objects": [dict(gate, row=3)]}, '$.objects[0]: expected exactly one of "kind" and "row"'),
            ({"objects": [{"position": [0, 0, 0]}]}, '$.objects[0]: expected exactly one of "kind" and "row"'),
            ({"objects": [{"kind": "gate", "position": [0, 0, 0]}]}, f'$.objects[0].kind: expected one of {kinds}, got "gate"'),
            ({"objects": [{"row": 256, "position": [0, 0, 0]}]}, "$.objects[0].row: expected a whole number from 0 to 255, got 256"),
            ({"objects": [{"row": -1, "position": [0, 0, 0]}]}, "$.objects[0].row: expected a whole number from 0 to 255, got -1"),
            ({"objects": [{"kind": "GATE"}]}, '$.objects[0]: expected a "position"'),
            ({"objects": [{"kind": "GATE", "position": [0, 0]}]}, "$.objects[0].position: expected [x, y, z], got [0, 0]"),
            ({"objects": [{"kind": "GATE", "position": [0, "1", 0]}]}, '$.objects[0].position[1]: expected a number, got "1"'),
            ({"objects": [{"kind": "GATE", "position": [0, True, 0]}]}, "$.objects[0].position[1]: expected a number, got true"),
            ({"objects": [{"kind": "GATE", "position": [0, 0, 1e39]}]},
             "$.objects[0].position[2]: expected a number that fits a 32-bit float (at most 3.4e38 either way), got 1e+39"),
            ('{"objects": [{"kind": "GATE", "position": [0, 0, 1e400]}]}', "not JSON (number overflow parsing '1e400')"),
            ({"objects": [dict(gate, rotation=[0, 1.5, 0])]},
             "$.objects[0].rotation[1]: expected a whole number from -2147483648 to 2147483647, got 1.5"),
            ({"objects": [dict(gate, rotation=[2147483648, 0, 0])]},
             "$.objects[0].rotation[0]: expected a whole number from -2147483648 to 2147483647, got 2147483648"),
            ({"objects": [dict(gate, scale=[1, 1, None])]}, "$.objects[0].scale[2]: expected a number, got null"),
            ({"objects": [dict(gate, building="model_overpass")]},
             '$.objects[0].building: only for "KART BUILD", and in place of "scale"'),
            ({"objects": [{"kind": "KART BUILD", "building": "model_overpass", "scale": [1, 1, 1], "position": [0, 0, 0]}]},
             '$.objects[0].building: only for "KART BUILD", and in place of "scale"'),
            ({"objects": [{"kind": "KART BUILD", "building": "tower", "position": [0, 0, 0]}]},
             f'$.objects[0].building: expected one of {buildings}, got "tower"'),
            ({"objects": [dict(gate, count=128)]}, "$.objects[0].count: expected a whole number from -128 to 127, got 128"),
            ({"objects": [dict(gate, count=-129)]}, "$.objects[0].count: expected a whole number from -128 to 127, got -129"),
            ({"objects": [dict(gate, value=32768)]}, "$.objects[0].value: expected a whole number from -32768 to 32767, got 32768"),
            ({"objects": [dict(gate, value=-32769)]}, "$.objects[0].value: expected a whole number from -32768 to 32767, got -32769"),
            ({"objects": [dict(gate, value=18446744073709551615)]},
             "$.objects[0].value: expected a whole number from -32768 to 32767, got 18446744073709551615"),
        ]
        with open(self.out, "wb") as file:
            file.write(b"before")
        for text, message in cases:
            with self.subTest(message=message):
                path = self.source(text)
                status, out, err = run("objects", path, self.out)
                self.assertEqual((status, out), (1, ""))
                self.assertTrue(err.startswith(f"hvnmdl: {path}: {message}"), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                with open(self.out, "rb") as file:
                    self.assertEqual(file.read(), b"before")
        self.assertEqual(sorted(os.listdir(self.dir)), ["VK_CART_1A.json", "out.bin"])

    def test_pairs_are_counted_and_a_missing_source_is_a_usage_mistake(self):
        path = self.source({"objects": []})
        status, _, err = run("objects", path)
        self.assertEqual((status, err), (2, "hvnmdl objects: expected pairs of SOURCE.json OUT.bin, found 1 names "
                                            "(see hvnmdl objects --help)\n"))
        missing = os.path.join(self.dir, "nothere.json")
        status, _, err = run("objects", missing, self.out, path, os.path.join(self.dir, "empty.bin"))
        self.assertEqual((status, err), (2, f"hvnmdl: {missing}: no such file (expected an object-set source, .json)\n"))
        with open(os.path.join(self.dir, "empty.bin"), "rb") as file:
            self.assertEqual(file.read(), b"KOBJ\x01\x00\x00\x00")


if __name__ == "__main__":
    unittest.main()
