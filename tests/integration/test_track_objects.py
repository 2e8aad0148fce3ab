"""Track objects call for call: the host starts buildings and six-part objects
from the installed list and runs their routine slots; the track object list
itself; whole races over the course's object-set file; the rules the host
holds objects to; and the demo session that kartemu plays without a script."""

import os
import re
import shutil
import struct
import unittest

from kartemu import COMMAND, EmulatorTest, FAKE_MODS, LIBRARY_SUFFIX, VALGRIND, WINE, host_path

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
# KARTMOD_UPDATE_GOLDEN=1 writes the demo summaries anew (then check the diff).
REGENERATE = os.environ.get("KARTMOD_UPDATE_GOLDEN") == "1"

BUILD, LUMOX = 13, 14
BUILDINGS = ["model_vornbuilding", "model_overpass", "model_tinybuilding", "model_mediumbuilding",
             "model_tallbuilding", "model_longbuilding", "model_longbuilding2"]
PARTS = [f"object_lumox#lumox_part_p{part}" for part in range(6)]
BODY = "object_lumox#body"
HUB = (0.0, 34.0, 0.0)  # the hub node's position in the shipped object_lumox
UNLIT = "0xFF308030"
LIST_NAMES = ["DMYOBJ", "JUMP PANEL", "DASH PANEL", "GATE", "GATE2", "KANBAN", "RESTART_OBJ", "LIGHT SW",
              "CART RING", "BALOON", "HIKOUSEN", "KAKUSI", "G RING", "KART BUILD", "KART LUMOX"]
EXTENSION = ("--renderer", "1.4")
# Objects are started after the course has loaded, so the texture sets carry their archive's name.
PREFIX = "init\ncourse 2\nload\n"


def after_load(run):
    """The calls after the course load's three texture sets."""
    names = run.call_names()
    last = max(i for i, name in enumerate(names) if name == "HostLoadTextureSet")
    return run.trace[last + 1:]


def accept(obj, result=True):
    return [{"call": "HostAcceptObject", "object": obj, "result": result}]


def placed(position, angle):
    x, y, z = position
    return [{"call": "HostTranslateV", "x": x, "y": y, "z": z}, {"call": "HostRotateY", "angle": angle}]


def draw(node, mode, extension):
    if extension:
        return [{"call": "setDrawMode", "mode": mode}, {"call": "drawObject", "node": node},
                {"call": "setDrawMode", "mode": -1}]
    return [{"call": "HostDrawObject", "node": node}]


def building_display(model, position=(0.0, 0.0, 0.0), angle=0, extension=False):
    calls = [{"call": "HostUseTextureSet", "set": "building_obj"}, {"call": "HostPushMatrix"}]
    calls += placed(position, angle)
    if model is not None:
        calls += draw(model, 1, extension)
    return calls + [{"call": "HostPopMatrix"}]


def volume_display(volume=None, position=(0.0, 0.0, 0.0), angle=0):
    calls = [{"call": "HostPushMatrix"}] + placed(position, angle)
    if volume is not None:
        calls.append({"call": "drawVolume", "node": volume})
    return calls + [{"call": "HostPopMatrix"}]


def lumox_display(lit, position=(0.0, 0.0, 0.0), angle=0, hub_angle=0, extension=False):
    calls = [{"call": "HostPushMatrix"}, {"call": "HostUseTextureSet", "set": "building_obj"}]
    calls += placed(position, angle) + draw(BODY, 1, extension)
    calls += [{"call": "HostPushMatrix"}] + placed(HUB, hub_angle)
    for part, model in enumerate(PARTS):
        if part < lit and extension:
            calls += [{"call": "setDrawMode", "mode": 8}, {"call": "drawModel", "model": model},
                      {"call": "setDrawMode", "mode": -1}]
        elif part < lit:
            calls.append({"call": "HostDrawModel", "model": model})
        else:
            calls.append({"call": "HostDrawModelTinted", "model": model, "argb": UNLIT})
    return calls + [{"call": "HostPopMatrix"}, {"call": "HostPopMatrix"}]


def slots(dump, obj):
    entry = dump["objects"][obj - 1]
    return {key: entry[key] for key in ("update", "display", "display2", "delete")}


class BuildingTest(EmulatorTest):

    def test_the_scale_x_chooses_the_building(self):
        # (scale x, the row it selects; None: no row, nothing drawn)
        cases = [("0.0", 0), ("1.5", 1), ("6.99", 6), ("7.0", 0), ("13.2", 6), ("8.5", 1), ("-6.5", 0),
                 ("nan", None), ("-1.5", None), ("3e9", None), ("-inf", None)]
        for scale, row in cases:
            with self.subTest(scale=scale):
                run = self.run_emulator(PREFIX + f"spawn 13 pos=1,2,3 rot=0,300,0 scale={scale},1,1\n"
                                                 "display 1\ndisplay2 1\n")
                model = BUILDINGS[row] if row is not None else None
                self.assertEqual(after_load(run), accept(1) + building_display(model, (1.0, 2.0, 3.0), 300))

    def test_the_overpass_gets_its_volume_only_where_the_extension_is(self):
        script = PREFIX + "spawn 13 pos=5,0,-5 rot=0,-16384,0 scale=1.5,1,1\ndisplay 1\ndisplay2 1\n"
        at = ((5.0, 0.0, -5.0), -16384)
        # (options, display through the extension, what the secondary display draws, its slot)
        cases = [
            (EXTENSION, True, volume_display("volume_overpass", *at), "mod#2"),
            ((), False, [], "none"),
            (EXTENSION + ("--rf-init", "never"), False, volume_display(None, *at), "mod#2"),
            (("--renderer", "1.3"), False, volume_display(None, *at), "mod#2"),
        ]
        for options, extension, secondary, slot in cases:
            with self.subTest(options=options):
                run = self.run_emulator(script, *options)
                self.assertEqual(after_load(run),
                                 accept(1) + building_display("model_overpass", *at, extension=extension) +
                                 secondary)
                self.assertEqual(slots(run.dump, 1), {"update": "mod:factory#13", "display": "mod#1",
                                                      "display2": slot, "delete": "host:HostObjectDelete"})

    def test_a_building_without_a_volume_model_draws_no_volume(self):
        for row in (0, 2, 3, 4, 5, 6):
            with self.subTest(row=row):
                run = self.run_emulator(PREFIX + f"spawn 13 scale={row}.5,1,1\ndisplay2 1\n", *EXTENSION)
                self.assertEqual(after_load(run), accept(1) + volume_display())

    def test_a_refused_building_asks_again_at_each_update(self):
        script = (PREFIX + "accept 1 no\nspawn 13 scale=2.5,1,1\ndisplay 1\ndump\nupdate 1\n"
                  "accept 1 yes\nupdate 1\ndisplay 1\nupdate 1\n")
        run = self.run_emulator(script)
        # A refusal leaves every slot as the host made it; the update slot keeps the factory.
        self.assertEqual(slots(run.dumps[0], 1), {"update": "mod:factory#13", "display": "none",
                                                  "display2": "none", "delete": "none"})
        self.assertEqual(after_load(run),
                         accept(1, False) + accept(1, False) + accept(1) +
                         building_display("model_tinybuilding") + accept(1))
        self.assertEqual(slots(run.dump, 1), {"update": "mod:factory#13", "display": "mod#1",
                                              "display2": "none", "delete": "host:HostObjectDelete"})

    def test_a_building_once_accepted_keeps_its_routines_when_refused_later(self):
        run = self.run_emulator(PREFIX + "spawn 13 scale=4.5,1,1\naccept 1 no\nupdate 1\ndisplay 1\n")
        self.assertEqual(after_load(run), accept(1) + accept(1, False) + building_display("model_tallbuilding"))


class SixPartObjectTest(EmulatorTest):

    def test_the_count_lights_the_first_parts_and_the_value_turns_the_hub(self):
        # (count, value, parts lit, rotation about Y of the body, of the hub)
        cases = [(3, -24, 3, 1000, 976), (-5, 0, 0, 1000, 1000), (100, 0, 6, 1000, 1000), (0, 0, 0, 0, 0),
                 (6, 24, 6, 0, 24), (1, -32768, 1, -2147483648, 2147450880)]
        for extension in ((), EXTENSION):
            for count, value, lit, body, hub in cases:
                with self.subTest(count=count, value=value, extension=extension):
                    run = self.run_emulator(PREFIX + f"spawn 14 pos=7,8,9 rot=0,{body},0 count={count} "
                                                     f"value={value}\ndisplay 1\n", *extension)
                    self.assertEqual(after_load(run),
                                     accept(1) + lumox_display(lit, (7.0, 8.0, 9.0), body, hub, bool(extension)))

    def test_the_factory_runs_until_its_first_accepted_call(self):
        run = self.run_emulator(PREFIX + "accept 1 no\nspawn 14\ndisplay 1\ndump\naccept 1 yes\nupdate 1\n"
                                         "update 1\ndisplay2 1\ndelete 1\n")
        self.assertEqual(slots(run.dumps[0], 1), {"update": "mod:factory#14", "display": "none",
                                                  "display2": "none", "delete": "none"})
        self.assertEqual(after_load(run), accept(1, False) + accept(1))
        self.assertEqual(slots(run.dump, 1), {"update": "host:HostObjectUpdate", "display": "mod#1",
                                              "display2": "none", "delete": "host:HostObjectDelete"})
        self.assertTrue(run.dump["objects"][0]["deleted"])


class TrackObjectListTest(EmulatorTest):

    def test_init_installs_the_fifteen_rows_with_their_names_byte_for_byte(self):
        # The list is installed also when the mod leaves every course to the host.
        for config in (None, "[tracks]\nbeginner=0\nstandard=0\nexpert=0\n"):
            with self.subTest(config=config):
                run = self.run_emulator("init\n", mod=self.make_mod(config, name=f"list-{self._runs}"))
                self.assertEqual(run.dump["objectList"]["count"], 15)
                self.assertEqual(run.dump["objectList"]["rows"],
                                 [{"name": name, "flags": 2, "group": 2, "extra": 2, "range": 0.0,
                                   "factory": "mod" if row >= 13 else "host",
                                   "routine": f"{'mod' if row >= 13 else 'host'}:factory#{row}"}
                                  for row, name in enumerate(LIST_NAMES)])

    def test_the_host_starts_its_own_kinds_from_the_mods_list(self):
        run = self.run_emulator("init\n" + "".join(f"spawn {row}\n" for row in range(13)) + "update 3\ndisplay 3\n")
        self.assertEqual(run.calls("HostAcceptObject"), [])
        self.assertEqual([(entry["kind"], entry["update"], entry["delete"]) for entry in run.dump["objects"]],
                         [(LIST_NAMES[row], "host:HostObjectUpdate", "host:HostObjectDelete") for row in range(13)])


class ScriptTest(EmulatorTest):

    def test_object_commands_that_name_no_running_object_stop_the_script(self):
        # (script after init, what the message says)
        cases = [("spawn 15\n", "row 15 is not in the installed track object list (15 rows)"),
                 ("display 1\n", "there is no object 1 (none started yet)"),
                 ("spawn 13\nupdate 2\n", "there is no object 2 (objects 1 to 1)"),
                 ("spawn 13\ndelete 1\ndisplay 1\n", "object 1 is deleted"),
                 # After a race its objects are ended, and their numbers stay taken.
                 ("race standard 1\nupdate 1\n", "object 1 is deleted"),
                 ("race standard 1\nspawn 13\ndelete 16\nupdate 15\n", "object 15 is deleted"),
                 ("race standard 1\nupdate 16\n", "there is no object 16 (objects 1 to 15)")]
        for script, message in cases:
            with self.subTest(script=script):
                run = self.run_emulator("init\n" + script, check_status=2)
                self.assertIn(f"script.txt:{script.count(chr(10)) + 1}: ", run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.calls("fault"), [])

    def test_bad_object_commands_are_refused_before_anything_runs(self):
        for line in ("spawn", "spawn -1", "spawn 13 pos=1,2", "spawn 13 count=128", "spawn 13 value=40000",
                     "spawn 13 size=1,1,1", "spawn 13 pos=1,2,3 pos=1,2,3", "spawn 13 rot=0.5,0,0",
                     "accept 1 maybe", "accept 0 yes", "update x", "race 1", "race 5", "race 2 -1",
                     "race 2 3 4", "display2"):
            with self.subTest(line=line):
                run = self.run_emulator("init\n" + line + "\n", check_status=2)
                self.assertIn("script.txt:2: ", run.stderr)
                self.assertEqual(run.trace, [])


def object_set(*entries, version=1, count=None, magic=b"KOBJ"):
    """An object-set file: entries of (row, count, value, rotation, position, scale)."""
    data = struct.pack("<4sHH", magic, version, len(entries) if count is None else count)
    for row, lit, value, rotation, position, scale in entries:
        data += struct.pack("<Bbh3i3f3f", row, lit, value, *rotation, *position, *scale)
    return data


def read_object_set(path):
    with open(path, "rb") as file:
        data = file.read()
    magic, version, count = struct.unpack_from("<4sHH", data)
    assert magic == b"KOBJ" and version == 1 and len(data) == 8 + 40 * count
    return [struct.unpack_from("<Bbh3i3f3f", data, 8 + 40 * i) for i in range(count)]


class RaceTest(EmulatorTest):

    def mod_with_object_set(self, name, data, config=None):
        """A mod folder whose VK_CART_1A.bin is `data` (the file is left out when None)."""
        mod = self.make_mod(config, name=name)
        resource = os.path.join(mod, "resource")
        os.unlink(resource)
        os.makedirs(os.path.join(resource, "gd_PC"))
        if data is not None:
            with open(os.path.join(resource, "gd_PC", "VK_CART_1A.bin"), "wb") as file:
                file.write(data)
        return mod

    def test_a_race_plays_load_rivals_music_objects_frames_and_unload_in_order(self):
        data = object_set((BUILD, 0, 0, (0, 64, 0), (1.0, 0.0, 2.0), (4.5, 1.0, 1.0)),
                          (LUMOX, 2, -24, (0, 1000, 0), (3.0, 0.0, 4.0), (1.0, 1.0, 1.0)),
                          (2, 0, 0, (0, 0, 0), (0.0, 0.0, 9.0), (1.0, 1.0, 1.0)))
        mod = self.mod_with_object_set("race", data, config="[tracks]\nbeginner=1\n[system]\nai=true\n")
        run = self.run_emulator("init\nrace 2 2\n", mod=mod)
        calls = run.trace[run.call_names().index("CourseLoad"):]
        loads = [{"call": "HostLoadTextureSet", "archive": name, "set": name}
                 for name in ("building_obj", "bgCustom", "bg3B")]
        background = [{"call": "HostBackgroundStepA"}, {"call": "HostBackgroundStepB"}, {"call": "HostPushMatrix"},
                      {"call": "HostUseTextureSet", "set": "bgCustom"},
                      # The race camera starts at 0, 30, -120: the sky follows it, a third closer.
                      {"call": "HostTranslate", "x": 0.0, "y": 850.0, "z": -80.0},
                      {"call": "HostScale", "x": 2.75, "y": 2.75, "z": 2.75},
                      {"call": "HostEnableDrawControl", "mask": 256}, {"call": "HostDrawObject", "node": "bg_1a"},
                      {"call": "HostDisableDrawControl", "mask": 256}, {"call": "HostPopMatrix"}]
        # Each frame: the background, then object by object its update, display and secondary display.
        frame = (background + accept(1) + building_display("model_tallbuilding", (1.0, 0.0, 2.0), 64) +
                 lumox_display(2, (3.0, 0.0, 4.0), 1000, 976))
        self.assertEqual(calls,
                         [{"call": "CourseLoad"}] + loads + [{"call": "CourseRivalSetUp"},
                                                              {"call": "CourseMusicStart", "arg": 0}] +
                         accept(1) + accept(2) + frame + frame +
                         [{"call": "CourseUnload"}] +
                         [{"call": "HostReleaseTextureSet", "set": name}
                          for name in ("building_obj", "bgCustom", "bg3B")])
        self.assertEqual([(entry["id"], entry["row"], entry["deleted"]) for entry in run.dump["objects"]],
                         [(1, BUILD, True), (2, LUMOX, True), (3, 2, True)])
        race = run.dump["races"][0]
        self.assertEqual(race["objectSet"], {"file": "resource\\gd_PC\\VK_CART_1A.bin", "owner": "mod"})
        self.assertEqual(race["objects"], {"KART BUILD": 1, "KART LUMOX": 1, "DASH PANEL": 1})
        self.assertEqual(race["rivalTuning"], [0.85, 0.35, 0.25])

    def test_the_summary_lists_each_object_with_its_place_and_the_model_file_it_drew(self):
        data = object_set((BUILD, 0, 0, (0, 0, 0), (60.0, 0.0, 560.5), (4.5, 1.0, 1.0)),
                          (BUILD, 0, 0, (0, 0, 0), (-60.0, 0.0, 120.0), (2.0, 1.0, 1.0)),
                          (LUMOX, 0, 0, (0, 0, 0), (3.0, 0.0, 4.0), (1.0, 1.0, 1.0)),
                          (2, 0, 0, (0, 0, 0), (0.0, -1.25, 9.0), (1.0, 1.0, 1.0)))
        mod = self.mod_with_object_set("summary", data)
        # The maker's tall building: another shipped file under its name.
        staged = os.path.join(os.path.dirname(os.environ["KARTMOD_LIBRARY"]), "asset")
        os.unlink(os.path.join(mod, "asset"))
        shutil.copytree(staged, os.path.join(mod, "asset"))
        buildings = os.path.join(mod, "asset", "obj_kart_building")
        shutil.copy(os.path.join(buildings, "model_tinybuilding.hvnmdl"),
                    os.path.join(buildings, "model_tallbuilding.hvnmdl"))
        run = self.run_emulator("spawn 2 pos=1,2,3\ninit\nrace 2 1\n", mod=mod)
        tall = "asset\\obj_kart_building\\model_tallbuilding.hvnmdl"
        self.assertEqual(run.dump["races"][0]["takingPart"][1], {
            "id": 2, "kind": "KART BUILD", "position": [60.0, 0.0, 560.5], "drawnBy": "mod",
            "models": [{"slot": "model_tallbuilding", "file": tall}]})
        lines = run.stdout.replace("\r\n", "\n").splitlines()
        start = lines.index("  objects       4: 2 KART BUILD, 1 KART LUMOX, 1 DASH PANEL")
        self.assertEqual(lines[start - 1:start + 7], [
            "  object set    resource\\gd_PC\\VK_CART_1A.bin (the mod's)",
            "  objects       4: 2 KART BUILD, 1 KART LUMOX, 1 DASH PANEL",
            # Started by the script before the race, it takes part too.
            "    #1   DASH PANEL   at 1, 2, 3",
            f"    #2   KART BUILD   at 60, 0, 560.5       model_tallbuilding (your {tall})",
            "    #3   KART BUILD   at -60, 0, 120        model_tinybuilding (the shipped file)",
            "    #4   KART LUMOX   at 3, 0, 4            object_lumox (the shipped file)",
            "    #5   DASH PANEL   at 0, -1.25, 9",
            "  texture sets  building_obj, bgCustom, bg3B: loaded after the load, released after the unload"])
        self.assertIn("  object draws  3 HostDrawObject, 6 HostDrawModelTinted in 1 frame\n",
                      run.stdout.replace("\r\n", "\n"))

    def test_each_race_starts_the_objects_of_its_redirected_file_in_file_order(self):
        staged = os.path.join(os.path.dirname(os.environ["KARTMOD_LIBRARY"]), "resource", "gd_PC")
        for config, course, name in [(None, 2, "VK_CART_1A"), ("[tracks]\nbeginner=2\n", 2, "VK_CART_1B"),
                                     (None, 3, "VK_CART_2A"), ("[tracks]\nstandard=2\n", 3, "VK_CART_2B"),
                                     (None, 4, "VK_CART_3A"), ("[tracks]\nexpert=2\n", 4, "VK_CART_3B")]:
            with self.subTest(file=name):
                entries = read_object_set(os.path.join(staged, name + ".bin"))
                run = self.run_emulator(f"init\nrace {course} 1\n", mod=self.make_mod(config, name=name))
                objects = run.dump["objects"]
                self.assertEqual([entry["row"] for entry in objects], [entry[0] for entry in entries])
                # Every building kind and the six-part object stand on every course variant.
                scales = {int(entry[9] // 1) % 7 for entry in entries if entry[0] == BUILD}
                self.assertEqual(scales, set(range(7)))
                self.assertIn(LUMOX, [entry[0] for entry in entries])
                drawn = {line["node"] for line in run.calls("HostDrawObject")}
                self.assertTrue(set(BUILDINGS) <= drawn)
                self.assertEqual(run.dump["races"][0]["objectSet"]["file"], f"resource\\gd_PC\\{name}.bin")

    def test_a_course_left_to_the_host_gets_the_hosts_own_objects(self):
        run = self.run_emulator("init\nrace 2 1\n", mod=self.make_mod("[tracks]\nbeginner=0\n"))
        race = run.dump["races"][0]
        self.assertEqual(race["objectSet"], {"file": "resource\\gd_PC\\setCartMini1.bin", "owner": "host"})
        self.assertTrue(all(entry["row"] < 13 for entry in run.dump["objects"]))
        self.assertEqual(run.calls("HostAcceptObject"), [])

    def test_a_long_session_keeps_every_race_and_object_as_a_short_one_shows_them(self):
        # Enough races that the emulator keeps the earlier ones, and their objects, in its
        # scratch file (the races alone under valgrind, which is slow).
        rounds = 15 if VALGRIND else 60
        session = "race beginner 1\nrace standard 1\nrace expert 1\n"
        short = self.run_emulator("init\n" + session)
        run = self.run_emulator("init\n" + session * rounds + "dump\nspawn 13\n")
        per_round = len(short.dump["objects"])

        def unnumbered(races):
            return [{**race, "takingPart": [{**o, "id": None} for o in race["takingPart"]]} for race in races]

        for dump in run.dumps:
            self.assertEqual(unnumbered(dump["races"]), unnumbered(short.dump["races"]) * rounds)
        self.assertEqual([o["id"] for o in run.dump["races"][-1]["takingPart"]],
                         [o["id"] + per_round * (rounds - 1) for o in short.dump["races"][-1]["takingPart"]])
        objects = [{**o, "id": o["id"] + per_round * k} for k in range(rounds) for o in short.dump["objects"]]
        self.assertEqual(run.dumps[0]["objects"], objects)
        self.assertEqual(run.dump["objects"][:-1], objects)
        self.assertEqual((run.dump["objects"][-1]["id"], run.dump["objects"][-1]["deleted"]),
                         (per_round * rounds + 1, False))
        # The summary tells each race as the short session does, but for the objects' numbers.
        def told(out):
            return [re.sub(r"#\d+ *", "#N ", part) for part in out.replace("\r\n", "\n").split("\nRace on the ")[1:]]

        self.assertEqual(told(run.stdout), told(short.stdout) * rounds)

    def test_the_frame_counter_advances_with_each_frame(self):
        run = self.run_emulator("init\nframe 255\nrace 4 3\n", *EXTENSION,
                                mod=self.make_mod("[tracks]\nexpert=2\n"))
        offsets = [line["u"] for line in run.calls("setUvOffset") if line["u"] != 0.0]
        # Frames 256, 257 and 258; the slow layer first, then the fast one.
        self.assertEqual(offsets[:2], [-0.6, -1.2])
        self.assertEqual(len(offsets), 6)
        self.assertEqual(run.dump["races"][0]["background"]["cloudOffsets"], offsets)
        no_frames = self.run_emulator("init\nrace 3 0\n")
        self.assertNotIn("HostPushMatrix", no_frames.call_names())

    def test_a_damaged_object_set_file_stops_the_race_naming_file_offset_and_expectation(self):
        building = (BUILD, 0, 0, (0, 0, 0), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0))
        cases = [
            (b"KOBJ\x01", "offset 0: expected an 8-byte header"),
            (object_set(building, magic=b"KOBX"), "offset 0: expected the magic \"KOBJ\""),
            (object_set(building, version=2), "offset 4: expected version 1, found 2"),
            (object_set(building, building, count=3), "offset 8: expected 3 entries of 40 bytes (120 bytes) "
                                                      "after the header, found 80 bytes"),
            (object_set(building) + b"\x00", "offset 8: expected 1 entries of 40 bytes (40 bytes)"),
            (object_set(building, (20, 0, 0, (0, 0, 0), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0))),
             "offset 48: row 20 is not in the installed track object list (15 rows)"),
            (None, "cannot be opened"),
        ]
        for number, (data, message) in enumerate(cases):
            with self.subTest(message=message):
                mod = self.mod_with_object_set(f"damaged-{number}", data)
                run = self.run_emulator("init\nrace 2\n", mod=mod, check_status=2)
                self.assertIn("VK_CART_1A.bin: " + message, run.stderr)
                self.assertIn("script.txt:2: ", run.stderr)
                self.assertEqual(run.calls("fault"), [])
                self.assertNotIn("CourseUnload", run.call_names())


class HostRuleTest(EmulatorTest):

    def test_an_object_routine_breaking_a_rule_of_the_host_faults_it(self):
        library = host_path(os.path.join(FAKE_MODS, "fake_mod_faulting" + LIBRARY_SUFFIX))
        # (what the fake mod's factory does, what the fault says)
        cases = [
            ("object-push", "a transform left pushed (1 deep) when the factory of object 1 (FAKE) returned"),
            ("object-state-write", "object 1's EntityState written by the factory of object 1 (FAKE)"),
            ("object-record-write", "object 1's TaskObject written outside its routine slots by the factory"),
            ("object-accept-elsewhere", "HostAcceptObject given no position of a running object's EntityState"),
            ("object-draw-mode", "the extension's draw mode left at 8 when the factory of object 1 (FAKE) returned"),
            ("object-callback", "a texture callback left installed when the factory of object 1 (FAKE) returned"),
            ("unreadable-draw", "a node at 0x00000010 that is not readable memory drawn with HostDrawObject"),
        ]
        for fault, what in cases:
            with self.subTest(fault=fault):
                run = self.run_emulator("init\nspawn 0\n", "--library", library, *EXTENSION,
                                        env={"FAKE_MOD_FAULT": fault}, check_status=4)
                self.assertEqual(run.trace[-1]["call"], "fault")
                self.assertIn(what, run.trace[-1]["what"])
                self.assertIsNotNone(run.dump)


def summary_of(text):
    """The demo's summary without its first line, which names the library's path."""
    lines = text.splitlines()
    return "\n".join(lines[1:]) + "\n" if lines and lines[0].startswith("kartmod started from ") else text


class DemoTest(EmulatorTest):

    def check_golden(self, name, text):
        path = os.path.join(GOLDEN, name)
        if REGENERATE:
            with open(path, "w", newline="\n") as file:
                file.write(text)
        with open(path, encoding="utf-8") as file:
            self.assertEqual(text, file.read())

    def test_the_default_session_starts_the_mod_and_races_on_each_course(self):
        companion = self.make_folder("companion")
        # (options, golden summary)
        cases = [((), "demo.txt"), (EXTENSION, "demo_renderer.txt"),
                 (EXTENSION + ("--companion", host_path(companion)), "demo_renderer_companion.txt")]
        for options, golden in cases:
            with self.subTest(options=options):
                run = self.run_emulator(None, *options)
                self.assertTrue(run.stdout.startswith("kartmod started from "), run.stdout)
                self.check_golden(golden, summary_of(run.stdout.replace("\r\n", "\n")))
                self.assertEqual([race["course"] for race in run.dump["races"]], [2, 3, 4])
                self.assertEqual(run.calls("fault"), [])

    def test_the_demo_runs_on_the_staged_mod_folder_as_make_demo_does(self):
        import subprocess
        companion = self.make_folder("companion")
        for options, golden in [((), "demo.txt"),
                                (EXTENSION + ("--companion", host_path(companion)),
                                 "demo_renderer_companion.txt")]:
            with self.subTest(options=options):
                out_path = os.path.join(self.scratch, "demo.out")
                with open(out_path, "w+b") as out:
                    status = subprocess.run(COMMAND + list(options), stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.DEVNULL, timeout=120).returncode
                    out.seek(0)
                    text = out.read().decode().replace("\r\n", "\n")
                self.assertEqual(status, 0)
                if not REGENERATE:
                    self.check_golden(golden, summary_of(text))


if __name__ == "__main__":
    unittest.main()
