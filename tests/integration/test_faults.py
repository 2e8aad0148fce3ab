"""Fault scenarios: what the mod meets outside its control (damaged or missing
model files, odd settings files, a missing companion, code it may not patch,
a loader or renderer extension that calls it oddly) and what it must still do.
In every scenario the run ends without a fault, the host's state holds only
what the mod is meant to write, the races go on, and the player sees what each
test states.  docs/reliability.md has the table of these scenarios."""

import os
import re
import random
import shutil
import struct
import unittest

from kartemu import EmulatorTest, HOOKED_ROUTINES, SANITIZE, VALGRIND, WINE, host_path

# A race on each course: load, rivals, music, two background frames, unload.
RACES = "".join(f"course {course}\nload\nrivals\nmusic 0\nframe {course}\nbackground 0\n"
                f"frame {course + 1}\nbackground 0\nunload\n" for course in (2, 3, 4))
SCRIPT = "init\n" + RACES

# The calls that draw one of the mod's models, through the host or the extension.
MODEL_DRAWS = ("HostDrawObject", "HostDrawModel", "HostDrawModelTinted", "drawObject",
               "drawVolume", "drawModel")

# Two ways to play: every course in variant A without the renderer extension;
# the expert course in variant B (all nine background models, cloud layers
# scrolled by the texture callback) with the extension.
PLAYS = (
    ("variant A, host drawing", None, ()),
    ("expert B, extension drawing", "[tracks]\nexpert=2\n", ("--renderer", "1.4")),
)

DEFAULT_LOG = ["Track 1 1", "Track 2 1", "Track 3 1", "Replacing Kart table.",
               "Hooking Kart functions.", "Hooking Music"]


def shipped_models(asset):
    """Every model file under an asset folder, sorted."""
    found = []
    for folder, _, files in os.walk(asset):
        found += [os.path.join(folder, name) for name in files if name.endswith(".hvnmdl")]
    return sorted(found)


def chunk_model(nodes):
    """A Chunk-format model file of 52-byte nodes, each with an 8-byte model
    record of its own when it has `model` set.  `nodes`: list of dicts with
    `model` (bool), `child` and `sibling` (index or None); node 0 is the root."""
    header = 16
    records_at = header
    models = [i for i, node in enumerate(nodes) if node.get("model")]
    nodes_at = records_at + 8 * len(models)
    data = bytearray(b"HVNMDL\x00\x03" + bytes(8))
    data += bytes(8 * len(models))
    for number, node in enumerate(nodes):
        model = records_at + 8 * models.index(number) if node.get("model") else 0
        link = [nodes_at + 52 * node[k] if node.get(k) is not None else 0 for k in ("child", "sibling")]
        data += struct.pack("<II3f3i3fII", 0, model, 0.0, 34.0, 0.0, 0, 0, 0, 1.0, 1.0, 1.0, *link)
    struct.pack_into("<II", data, 8, nodes_at, len(data))
    return bytes(data + b"END\x00")


def lumox(lamps, body=True, lamp_models=True, hub=True):
    """The six-part object: root, hub N1 with `lamps` lamp nodes N2... under it,
    the body as N1's sibling."""
    if not hub:
        return chunk_model([{}])
    nodes = [{"child": 1}, {"model": True, "child": 3 if lamps else None, "sibling": 2 if body else None},
             {"model": body}]
    for lamp in range(lamps):
        nodes.append({"model": lamp_models, "sibling": 4 + lamp if lamp + 1 < lamps else None})
    return chunk_model(nodes)


class FaultTest(EmulatorTest):

    def mod_with_assets(self, name, config=None, damage=None):
        """A mod folder with a copy of the shipped asset folder, `damage(path)`
        applied to every model file in it."""
        mod = self.make_mod(config, name=name)
        asset = os.path.join(mod, "asset")
        staged = os.path.realpath(asset)
        os.unlink(asset)
        shutil.copytree(staged, asset)
        if damage is not None:
            for path in shipped_models(asset):
                damage(path)
        return mod

    def assert_played(self, run, intact):
        """No fault, and the host ends as after the same play with intact files."""
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.calls("fault"), [])
        self.assertIsNotNone(intact.dump)
        # The dump names the files the reader refuses; otherwise the host ends the same.
        played = {key: value for key, value in run.dump.items() if key != "refusedModels"}
        self.assertEqual(played, {key: value for key, value in intact.dump.items() if key != "refusedModels"})
        self.assertEqual(run.log, intact.log)

    def model_draws(self, run):
        """The draws of the run's models, each as (call, what it names); an
        address the emulator cannot name is only "unknown"."""
        draws = []
        for line in run.trace:
            if line["call"] in MODEL_DRAWS:
                name = line.get("node", line.get("model"))
                draws.append((line["call"], "unknown" if name.startswith("unknown@") else name))
        # A null node or model is never handed over for drawing.
        self.assertNotIn("null", [name for _, name in draws])
        return draws

    def play_damaged(self, label, damage):
        """Each play with intact and with damaged models; gives (intact, damaged) runs."""
        results = []
        for number, (play, config, options) in enumerate(PLAYS):
            intact = self.run_emulator(SCRIPT, *options,
                                       mod=self.make_mod(config, name=f"{label}-intact-{number}"))
            damaged = self.run_emulator(SCRIPT, *options, check_status=None,
                                        mod=self.mod_with_assets(f"{label}-{number}", config, damage))
            with self.subTest(damage=label, play=play):
                self.assert_played(damaged, intact)
                self.assertLessEqual(len(self.model_draws(damaged)), len(self.model_draws(intact)))
            results.append((intact, damaged))
        return results

    # ------------------------------------------------------------ model files

    def test_without_any_model_file_the_races_run_with_nothing_of_the_mod_drawn(self):
        def folder(path):
            os.remove(path)
            os.mkdir(path)

        # A FIFO with no writer would block a plain open for ever.
        def fifo(path):
            os.remove(path)
            os.mkfifo(path)

        for label, damage in (("missing", os.remove), ("folders", folder), ("FIFOs", fifo)):
            for intact, damaged in self.play_damaged(label, damage):
                self.assertGreater(len(self.model_draws(intact)), 0)
                self.assertEqual(self.model_draws(damaged), [])

    def test_truncated_model_files_load_empty_or_without_their_chunk_list(self):
        def truncate_to(size):
            def damage(path):
                with open(path, "r+b") as file:
                    file.truncate(size(os.path.getsize(path)))
            return damage

        # Inside the header nothing loads; without the last byte the data
        # area is whole and every model loads and draws as before.
        for intact, damaged in self.play_damaged("header", truncate_to(lambda size: 15)):
            self.assertEqual(self.model_draws(damaged), [])
        for intact, damaged in self.play_damaged("last-byte", truncate_to(lambda size: size - 1)):
            self.assertEqual(self.model_draws(damaged), self.model_draws(intact))
        for label, size in (("empty", lambda size: 0), ("first-node", lambda size: 16 + 30),
                            ("half", lambda size: size // 2)):
            self.play_damaged(label, truncate_to(size))

    def test_a_flipped_byte_anywhere_in_a_model_file_never_faults_the_host(self):
        # Half of the rounds flip a byte of the header or the root node, where
        # most bytes are offsets the reader checks; the others flip any byte.
        lost = 0
        for seed in range(6):
            def flip(path, seed=seed):
                with open(path, "r+b") as file:
                    data = bytearray(file.read())
                    where = random.Random(f"{seed}:{os.path.basename(path)}")
                    at = where.randrange(min(len(data), 16 + 52) if seed < 3 else len(data))
                    data[at] ^= 0xFF
                    file.seek(0)
                    file.write(data)
            for intact, damaged in self.play_damaged(f"flip-{seed}", flip):
                lost += len(self.model_draws(intact)) - len(self.model_draws(damaged))
        # Some flips made files that the reader refused: those models are not drawn.
        self.assertGreater(lost, 0)

    def test_a_model_file_the_memory_left_cannot_hold_is_one_that_cannot_be_read(self):
        # A 1000 MiB file the reader accepts (a data area of zeros, sparse on
        # disk) in a process with 600 MiB of address space: the mod's blocks
        # cannot be had, and the model is a null entry, as a missing one is.
        if WINE or SANITIZE or VALGRIND:
            self.skipTest("wine's, the sanitizer's and valgrind's address spaces are not limited this way")

        def huge(path):
            if os.path.basename(path) == "bg_1a.hvnmdl":
                with open(path, "wb") as file:
                    file.write(b"HVNMDL\x00\x03" + struct.pack("<II", 16, 1000 << 20))
                    file.truncate((1000 << 20) + 4)

        def missing(path):
            if os.path.basename(path) == "bg_1a.hvnmdl":
                os.remove(path)

        limit = 600 << 20
        without = self.run_emulator(SCRIPT, mod=self.mod_with_assets("missing", damage=missing), address_space=limit)
        big = self.run_emulator(SCRIPT, mod=self.mod_with_assets("huge", damage=huge), address_space=limit)
        self.assertEqual(big.trace, without.trace)
        self.assertNotIn("bg_1a", [name for _, name in self.model_draws(big)])

    def test_the_dump_names_each_model_the_reader_refuses_with_its_reason(self):
        # (what is damaged, the file's bytes, the reason, as `hvnmdl check` gives it)
        def chunk_file(data, root=16):
            return b"HVNMDL\x00\x03" + struct.pack("<II", root, 16 + len(data)) + data + b"END\x00"

        def node(model=0, child=0):
            return struct.pack("<II36xII", 0, model, child, 0)

        area = "inside the data area [0x00000010, 0x0000004C)"
        cases = [
            ("a polygon chunk outside the data area", chunk_file(node(68) + struct.pack("<II", 0, 0x10000)),
             f"offset 0x00000048: expected polygon chunk offset 0 or {area} or at its end, found 0x00010000"),
            ("a child naming a model record", chunk_file(node(68, 68) + bytes(52)),
             "offset 0x0000003C: expected child naming a record visited before only as the same kind: the host "
             "would follow offsets left unconverted"),
            ("a node link out of the file", chunk_file(node(0, 0x10000) + bytes(8)),
             f"offset 0x0000003C: expected child link to a 52-byte node {area}, found 0x00010000"),
        ]
        for number, (what, data, reason) in enumerate(cases):
            with self.subTest(what=what):
                def damage(path, data=data):
                    if os.path.basename(path) == "bg_1a.hvnmdl":
                        with open(path, "wb") as file:
                            file.write(data)
                run = self.run_emulator(SCRIPT, mod=self.mod_with_assets(f"refused-{number}", damage=damage))
                self.assertEqual(run.dump["refusedModels"], [{"file": "asset\\bg\\bg_1a.hvnmdl", "reason": reason}])
                self.assertNotIn("bg_1a", [name for _, name in self.model_draws(run)])

    def test_a_six_part_model_short_of_parts_leaves_the_rest_of_the_mod_working(self):
        shapes = {
            "root alone": lumox(0, hub=False),
            "hub without lamps or body": lumox(0, body=False),
            "three lamps": lumox(3),
            "six lamps without models": lumox(6, lamp_models=False),
            "all six lamps": lumox(6),
        }
        intact = self.run_emulator(SCRIPT)
        for number, (shape, data) in enumerate(shapes.items()):
            with self.subTest(shape=shape):
                mod = self.mod_with_assets(f"lumox-{number}")
                with open(os.path.join(mod, "asset", "obj_kart_lumox", "object_lumox.hvnmdl"), "wb") as file:
                    file.write(data)
                run = self.run_emulator(SCRIPT, mod=mod, check_status=None)
                self.assert_played(run, intact)
                self.assertEqual(self.model_draws(run), self.model_draws(intact))

    def test_a_six_part_object_short_of_parts_draws_the_parts_it_has(self):
        # (shape, the body drawn, parts drawn); every part lit (count 6).
        shapes = [
            ("root alone", lumox(0, hub=False), 0, 0),
            ("hub without lamps or body", lumox(0, body=False), 0, 1),
            ("three lamps", lumox(3), 1, 4),
            ("six lamps without models", lumox(6, lamp_models=False), 1, 1),
            ("all six lamps", lumox(6), 1, 6),
        ]
        script = "init\ncourse 2\nload\nspawn 14 pos=1,2,3 count=6\ndisplay 1\ndisplay 1\nunload\n"
        for number, (shape, data, bodies, parts) in enumerate(shapes):
            with self.subTest(shape=shape):
                mod = self.mod_with_assets(f"lumox-shown-{number}")
                with open(os.path.join(mod, "asset", "obj_kart_lumox", "object_lumox.hvnmdl"), "wb") as file:
                    file.write(data)
                run = self.run_emulator(script, mod=mod, check_status=None)
                self.assertEqual(run.status, 0, run.stderr)
                draws = [call for call, _ in self.model_draws(run)]
                self.assertEqual(draws.count("HostDrawObject"), 2 * bodies)
                self.assertEqual(draws.count("HostDrawModel"), 2 * parts)
                self.assertEqual(len(run.calls("HostPushMatrix")), len(run.calls("HostPopMatrix")))

    def test_buildings_with_a_nan_or_huge_negative_scale_draw_nothing_and_the_race_goes_on(self):
        odd = ("nan", "-nan", "-1e30", "-3e9", "-inf", "-2147483649")
        script = ("init\ncourse 2\nload\n" +
                  "".join(f"spawn 13 pos=1,2,3 scale={scale},1,1\n" for scale in odd) +
                  "spawn 13 pos=4,5,6 scale=1.5,1,1\n" +
                  "".join(f"update {n}\ndisplay {n}\ndisplay2 {n}\n" for n in range(1, len(odd) + 2)) +
                  "background 0\nunload\n")
        run = self.run_emulator(script, "--renderer", "1.4")
        self.assertEqual(run.calls("fault"), [])
        # Only the good building (row 1, the overpass, with its volume) and
        # the beginner course's background are drawn; the others still push and pop.
        self.assertEqual([draw for draw in self.model_draws(run) if "overpass" in draw[1]],
                         [("drawObject", "model_overpass"), ("drawVolume", "volume_overpass")])
        self.assertEqual(len(self.model_draws(run)), 2 + 1)
        self.assertEqual(len(run.calls("HostPushMatrix")), len(run.calls("HostPopMatrix")))
        self.assertEqual(len(run.calls("HostPushMatrix")), 2 * (len(odd) + 1) + 1)

    # ------------------------------------------------------------ settings files

    def test_an_unusable_config_ini_gives_every_default(self):
        def folder(mod):
            os.mkdir(os.path.join(mod, "config.ini"))

        def binary(mod):
            data = bytes(random.Random("binary config").randrange(256) for _ in range(65536))
            with open(os.path.join(mod, "config.ini"), "wb") as file:
                file.write(data.replace(b"[", b"("))

        def empty(mod):
            open(os.path.join(mod, "config.ini"), "wb").close()

        def fifo(mod):
            os.mkfifo(os.path.join(mod, "config.ini"))

        intact = self.run_emulator(SCRIPT)
        self.assertEqual(intact.log, DEFAULT_LOG)
        for name, make in (("a folder", folder), ("binary", binary), ("empty", empty), ("a FIFO", fifo)):
            with self.subTest(config=name):
                mod = self.make_mod(name=f"config-{make.__name__}")
                make(mod)
                run = self.run_emulator(SCRIPT, mod=mod, check_status=None)
                self.assert_played(run, intact)

    def test_a_100_mib_config_ini_is_read_to_its_end(self):
        mod = self.make_mod(name="config-huge")
        with open(os.path.join(mod, "config.ini"), "wb") as file:
            file.write(b"[tracks]\nstandard=2\n")
            # One 100 MiB line: pieces of 1023 bytes, each the same key again.
            line = b"x" * (1 << 20)
            for _ in range(100):
                file.write(line)
            file.write(b"\n[tracks]\nexpert=2\n")
        run = self.run_emulator(SCRIPT, mod=mod)
        self.assertEqual(run.calls("fault"), [])
        self.assertEqual(run.log, ["Track 1 1", "Track 2 2", "Track 3 2"] + DEFAULT_LOG[3:])

    def test_a_companion_folder_that_is_not_there_claims_every_slot(self):
        missing = os.path.join(self.scratch, "no-such-companion")
        run = self.run_emulator(SCRIPT, "--companion", host_path(missing))
        self.assertEqual(run.calls("fault"), [])
        self.assertEqual(run.log, ["Track 1 overridden.", "Track 2 overridden.", "Track 3 overridden.",
                                   "Track 1 0", "Track 2 0", "Track 3 0"] + DEFAULT_LOG[3:])
        # The host keeps its own three courses; only the expert course's
        # background is the mod's (variant B for every expert value but 1).
        self.assertEqual({c: e["owner"] for c, e in run.dump["pieces"].items()},
                         {"1": "host", "2": "host", "3": "host"})
        self.assertEqual(run.dump["redirects"], {})
        self.assertEqual(len(self.model_draws(run)), 12)

    # ------------------------------------------------------------ host and loader

    def test_when_no_code_may_be_patched_the_host_runs_its_own_routines(self):
        locked = []
        for name in HOOKED_ROUTINES:
            locked += ["--lock-code", name]
        # Each routine is entered through code in a read-only shared file mapping:
        # the system itself refuses to make it writable.
        run = self.run_emulator(SCRIPT, *locked)
        self.assertEqual(run.calls("fault"), [])
        cannot = r"Cannot hook the routine at 0x[0-9a-f]{8}: its code cannot be made writable\."
        expected = ["Track 1 1", "Track 2 1", "Track 3 1", "Replacing Kart table.", "Hooking Kart functions.",
                    cannot, cannot, cannot, cannot, "Hooking Music", cannot]
        self.assertEqual(len(run.log), len(expected), run.log)
        for line, pattern in zip(run.log, expected):
            self.assertRegex(line, "^" + (pattern if pattern is cannot else re.escape(pattern)) + "$")
        self.assertEqual(len(set(run.log[5:9] + run.log[10:])), 5, "one line for each routine")
        self.assertEqual(run.dump["hooked"], {name: False for name in HOOKED_ROUTINES})
        self.assertEqual(run.dump["hookedTo"], {name: None for name in HOOKED_ROUTINES})
        self.assertEqual(self.model_draws(run), [])
        self.assertEqual(run.calls("HostLoadTextureSet", "HostPlayMusic"), [])
        # Each host routine ran its own body once per call of the script.
        bodies = [line["call"] for line in run.trace if line["call"].startswith("Course")]
        self.assertEqual(bodies.count("CourseBackgroundDraw"), 6)
        self.assertEqual(bodies.count("CourseLoad"), 3)

    def test_every_value_of_the_course_cell_leaves_the_course_to_the_host(self):
        # The host does not check CurrentCourse; the course-slot arithmetic
        # once overflowed at its lowest value (the sanitizers stop at that).
        host_course = "init\ncourse 1\nload\nrivals\nmusic 0\nbackground 0\nunload\n"
        expected = self.run_emulator(host_course)
        for course in (-2147483648, -2147483647, -1, 0, 5, 2147483647):
            with self.subTest(course=course):
                run = self.run_emulator(host_course.replace("course 1", f"course {course}"))
                self.assertEqual(run.call_names(), expected.call_names())

    def test_a_second_init_stops_at_its_first_hook_and_leaves_the_first_init_state(self):
        once = self.run_emulator("init\n")
        twice = self.run_emulator("init\ninit\n", check_status=4)
        self.assertEqual(len(twice.calls("fault")), 1)
        state = {key: value for key, value in twice.dump.items() if key != "log"}
        self.assertEqual(state, {key: value for key, value in once.dump.items() if key != "log"})

    def test_rf_init_at_any_time_and_refused_versions_in_between_keep_the_last_tables(self):
        refused = "rf-init 1.3\nrf-init 0.255\nrf-init 0.9\n"
        script = ("rf-init 1.4\n" * 20 + refused + "init\n" + (refused + "rf-init 2.0\n") * 20 +
                  refused + RACES)
        run = self.run_emulator(script, "--renderer", "1.4", "--rf-init", "never")
        self.assertEqual(run.calls("fault"), [])
        # Every background model goes through the extension, none through the host.
        self.assertEqual(run.calls("HostDrawObject"), [])
        self.assertEqual(len(run.calls("drawObject")), 8)

    def test_refused_versions_alone_leave_every_draw_to_the_host(self):
        script = "rf-init 1.3\ninit\nrf-init 0.4\nrf-init 1.0\n" + RACES
        run = self.run_emulator(script, "--renderer", "1.3", "--rf-init", "never")
        self.assertEqual(run.calls("fault"), [])
        self.assertEqual(run.calls("drawObject", "setDrawMode"), [])
        self.assertEqual(len(run.calls("HostDrawObject")), 8)


if __name__ == "__main__":
    unittest.main()
