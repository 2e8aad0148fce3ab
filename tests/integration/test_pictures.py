"""Pictures of what the host drew, and what the trace and the summary say of
the models drawn: the trace names each draw's label and triangle count, a
swapped building changes the camera picture where it stands and nowhere
else, a refused model leaves its place empty and the summary names it with
hvnmdl check's reason, and the plan from above puts each object at its pixel.
No picture is compared across machines: only pictures made in one test run
are compared with each other."""
import math
import os
import shutil
import struct
import subprocess
import sys
import unittest

from kartemu import WINE, STAGED_MOD, EmulatorTest, host_path

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from png_file import png_title, read_png  # noqa: E402

HVNMDL = os.environ.get("HVNMDL", "")
SIZE = (320, 240)
FIELD_OF_VIEW = 60  # degrees, top to bottom of the camera picture
PITCH = 8  # degrees the race camera looks down
MARKER = (0xFF, 0x9F, 0x1C)  # the colour of a host object's marker
TALL = "model_tallbuilding"
TINY = "model_tinybuilding"


def camera_pixel(eye, point, size=SIZE):
    """Where the race camera (at `eye`, looking along +z, pitched down) shows a point."""
    width, height = size
    f = 1 / math.tan(math.radians(FIELD_OF_VIEW) / 2)
    c, s = math.cos(math.radians(PITCH)), math.sin(math.radians(PITCH))
    dx, dy, dz = (p - e for p, e in zip(point, eye))
    right, up, ahead = -dx, c * dy + s * dz, c * dz - s * dy
    return ((f * height / width * right / ahead + 1) / 2 * width, (1 - f * up / ahead) / 2 * height)


def changed_pixels(a, b):
    width, height, first = read_png(a)
    _, _, second = read_png(b)
    return [(x, y) for y in range(height) for x in range(width) if first[y][x] != second[y][x]]


class Pictures(EmulatorTest):
    def copied_mod(self, name="mod"):
        """A mod folder whose content is a copy, free to be changed."""
        mod = self.make_mod(name=name)
        for entry in ("asset", "resource"):
            os.unlink(os.path.join(mod, entry))
            shutil.copytree(os.path.join(STAGED_MOD, entry), os.path.join(mod, entry))
        return mod

    def building_path(self, mod, name):
        return os.path.join(mod, "asset", "obj_kart_building", name + ".hvnmdl")

    def list_rows(self):
        rows = self.run_emulator("init\n").dump["objectList"]["rows"]
        return {row["name"]: number for number, row in enumerate(rows)}

    def two_buildings(self, mod, picture, *only):
        """A tall building (row 4 of the kinds) left of the camera and a tiny one
        (row 2) right of it, drawn once, then a picture from the camera."""
        build = self.list_rows()["KART BUILD"]
        lines = ["init", "course standard", "camera 0 40 -200", "load"]
        placed = {TALL: f"spawn {build} pos=60,0,100 scale=4,1,1", TINY: f"spawn {build} pos=-60,0,100 scale=2,1,1"}
        for name in only or placed:
            lines.append(placed[name])
        for number in range(1, len(only or placed) + 1):
            lines.append(f"display {number}")
        lines += [f"picture {host_path(picture)} camera {SIZE[0]}x{SIZE[1]}", "unload"]
        return self.run_emulator("\n".join(lines) + "\n", mod=mod)

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_a_swapped_building_changes_its_label_triangles_and_place_only(self):
        mod = self.copied_mod()
        before = os.path.join(self.scratch, "before.png")
        run = self.two_buildings(mod, before)
        draws = run.calls("HostDrawObject", full=True)
        self.assertEqual([d["label"] for d in draws], [TALL, TINY])
        self.assertTrue(all(d["triangles"] > 0 for d in draws), draws)
        tiny_triangles = draws[1]["triangles"]

        shutil.copy(self.building_path(mod, TINY), self.building_path(mod, TALL))
        after = os.path.join(self.scratch, "after.png")
        run = self.two_buildings(mod, after)
        draws = run.calls("HostDrawObject", full=True)
        # The slot keeps its file's name; the label and count say what was drawn.
        self.assertEqual([d["node"] for d in draws], [TALL, TINY])
        self.assertEqual([d["label"] for d in draws], [TINY, TINY])
        self.assertEqual([d["triangles"] for d in draws], [tiny_triangles] * 2)

        changed = changed_pixels(before, after)
        self.assertTrue(changed)
        # Everything that changed lies where the tall building stood: inside
        # the picture of a box round it (60 wide and deep, 290 high, at x 60).
        eye = (0, 40, -200)
        corners = [camera_pixel(eye, (60 + dx, y, 100 + dz)) for dx in (-35, 35) for y in (0, 300)
                   for dz in (-35, 35)]
        left, right = min(c[0] for c in corners) - 2, max(c[0] for c in corners) + 2
        top, bottom = min(c[1] for c in corners) - 2, max(c[1] for c in corners) + 2
        for x, y in changed:
            self.assertTrue(left <= x <= right and top <= y <= bottom, (x, y, left, right, top, bottom))

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_a_refused_model_leaves_its_place_empty_and_the_summary_names_it(self):
        mod = self.copied_mod()
        tall = self.building_path(mod, TALL)
        with open(tall, "rb") as file:
            data = file.read()
        with open(tall, "wb") as file:
            file.write(data[:len(data) // 2])
        refused = os.path.join(self.scratch, "refused.png")
        run = self.two_buildings(mod, refused)
        self.assertEqual([d["label"] for d in run.calls("HostDrawObject", full=True)], [TINY])
        alone = os.path.join(self.scratch, "alone.png")
        self.two_buildings(self.copied_mod("mod_alone"), alone, TINY)
        self.assertEqual(changed_pixels(refused, alone), [])

        # The summary names the file with the reason hvnmdl check gives.
        self.assertIn("Model files the mod refused", run.stdout)
        line = next(line for line in run.stdout.splitlines() if TALL + ".hvnmdl" in line)
        if HVNMDL:
            check = subprocess.run([HVNMDL, "check", tall], capture_output=True, text=True)
            self.assertEqual(check.returncode, 1)
            reason = check.stdout.strip().split(": ", 1)[1]
            self.assertTrue(line.endswith(reason), (line, reason))

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_the_plan_puts_each_object_at_its_pixel(self):
        rows = self.list_rows()
        mod = self.copied_mod()
        placed = [("GATE", (0, 0, 0)), ("DASH PANEL", (100, 0, 40)), ("CART RING", (-60, 6, 200)),
                  ("BALOON", (30, 0, 120))]
        entries = b"".join(struct.pack("<BbhIII3f3f", rows[kind], 0, 0, 0, 0, 0, *position, 1, 1, 1)
                           for kind, position in placed)
        with open(os.path.join(mod, "resource", "gd_PC", "VK_CART_2A.bin"), "wb") as file:
            file.write(b"KOBJ" + struct.pack("<HH", 1, len(placed)) + entries)
        plan = os.path.join(self.scratch, "plan.png")
        self.run_emulator(f"init\nrace standard 1\npicture {host_path(plan)} top {SIZE[0]}x{SIZE[1]}\n", mod=mod)

        # The region spans the positions, a tenth of the longer side more on
        # each side (x -60..100, z 0..200: 20 units), centred, one scale.
        width, height = SIZE
        units = max((160 + 40) / width, (200 + 40) / height)
        left, top = 20 - units * width / 2, 100 - units * height / 2
        _, _, pixels = read_png(plan)
        for kind, (x, _, z) in placed:
            want = ((x - left) / units, (z - top) / units)
            near = [(px, py) for py in range(int(want[1]) - 8, int(want[1]) + 9)
                    for px in range(int(want[0]) - 8, int(want[0]) + 9)
                    if 0 <= px < width and 0 <= py < height and pixels[py][px][:3] == MARKER]
            self.assertTrue(near, kind)
            got = (sum(p[0] for p in near) / len(near) + 0.5, sum(p[1] for p in near) / len(near) + 0.5)
            self.assertAlmostEqual(got[0], want[0], delta=2, msg=kind)
            self.assertAlmostEqual(got[1], want[1], delta=2, msg=kind)

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_pictures_option_writes_both_views_of_every_race(self):
        folder = os.path.join(self.scratch, "pictures")
        run = self.run_emulator("init\nrace beginner 1\nrace beginner 1\n", "--pictures", host_path(folder))
        names = sorted(os.listdir(folder))
        self.assertEqual(names, ["beginner-2-camera.png", "beginner-2-top.png", "beginner-camera.png",
                                 "beginner-top.png"])
        width, height, _ = read_png(os.path.join(folder, "beginner-camera.png"))
        self.assertEqual((width, height), (1024, 768))
        self.assertIn(os.path.join(folder, "beginner-top.png"), run.stdout)

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_pictures_of_anything_far_away_infinite_or_nan_are_made(self):
        # Once the ground grid's loop added a step that no longer changed a
        # coordinate of 1e20, and never ended for infinity.
        def object_set(position):
            return struct.pack("<4sHH", b"KOBJ", 1, 1) + struct.pack("<Bbh3i3f3f", 0, 0, 0, 0, 0, 0, *position, 1, 1, 1)

        far, inf, nan = 1e20, float("inf"), float("nan")
        cases = [("the camera", f"camera {value} 0 {value}", None) for value in ("1e20", "-1e20", "inf", "nan")]
        cases += [("an object", "", object_set(position)) for position in ((far, 0, far), (-far, 0, 0), (inf, 0, 0),
                                                                           (0, 0, nan))]
        for number, (what, camera, objects) in enumerate(cases):
            with self.subTest(what=what, camera=camera, objects=objects):
                mod = self.make_mod(name=f"far-{number}")
                if objects is not None:
                    os.unlink(os.path.join(mod, "resource"))
                    shutil.copytree(os.path.join(STAGED_MOD, "resource"), os.path.join(mod, "resource"))
                    with open(os.path.join(mod, "resource", "gd_PC", "VK_CART_1A.bin"), "wb") as file:
                        file.write(objects)
                folder = os.path.join(self.scratch, f"far-{number}")
                script = f"init\n{camera}\nrace beginner 1\n"
                self.run_emulator(script, "--pictures", host_path(folder), mod=mod)
                for view in ("camera", "top"):
                    width, height, _ = read_png(os.path.join(folder, f"beginner-{view}.png"))
                    self.assertEqual((width, height), (1024, 768))

    @unittest.skipIf(WINE, "the Windows build makes no pictures")
    def test_titles_say_the_race_frame_and_a_camera_set_later_looks_at_its_point(self):
        # A gate at the point looked at, drawn by the host as a marker.
        before, after, plan = (os.path.join(self.scratch, name + ".png") for name in ("before", "after", "plan"))
        script = (f"init\nframe 10\nspawn 3 pos=40,0,300\nrace standard 3\n"
                  f"picture {host_path(before)} camera {SIZE[0]}x{SIZE[1]}\n"
                  f"camera 0 200 -100 at 40 0 300\npicture {host_path(after)} camera {SIZE[0]}x{SIZE[1]}\n"
                  f"picture {host_path(plan)} top {SIZE[0]}x{SIZE[1]}\n")
        run = self.run_emulator(script)
        self.assertEqual(run.stderr, "")
        # The race's own frame, then the host's counter, which began at 10.
        drawn = "standard course, objects from VK_CART_2A.bin, race frame 3 of 3 (FrameCounter 13)\n"
        self.assertEqual([png_title(path) for path in (before, after, plan)],
                         [drawn + "from the race camera at 0, 30, -120",
                          drawn + "from the race camera at 0, 200, -100, looking at 40, 0, 300",
                          drawn + "the plan from above"])

        def marker_at_centre(path):
            _, _, pixels = read_png(path)
            centre = [pixels[SIZE[1] // 2 - dy][SIZE[0] // 2 + dx][:3] for dy in (1, 2, 3) for dx in (-1, 0, 1)]
            return all(r > g > 2 * b for r, g, b in centre)

        self.assertTrue(changed_pixels(before, after))
        self.assertTrue(marker_at_centre(after))

        run = self.run_emulator("init\nrace beginner 0\npicture " + host_path(plan) + " top 64x64\n")
        self.assertEqual(png_title(plan), "beginner course, objects from VK_CART_1A.bin, a race of no frames\n"
                                          "the plan from above")

    def test_picture_mistakes_are_named(self):
        run = self.run_emulator("picture out.png sideways\n", check_status=2)
        self.assertIn("script.txt:1: picture: expected camera or top, got 'sideways'", run.stderr)
        run = self.run_emulator("picture out.png top 10x10000\n", check_status=2)
        self.assertIn("picture: expected a size from 16x16 to 8192x8192", run.stderr)
        if WINE:
            run = self.run_emulator("init\npicture out.png\n", check_status=2)
            self.assertIn("pictures are made only by the Linux build", run.stderr)


if __name__ == "__main__":
    unittest.main()
