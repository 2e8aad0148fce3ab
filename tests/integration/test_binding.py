"""Binding the mod to the host: the exported record first, else binding.ini in the
mod folder, whose every entry is checked before anything is written.  A broken
binding leaves the host as it was, with one log line naming the entry."""

import os
import re
import unittest

from kartemu import (BINDING, EmulatorTest, HOOKED_ROUTINES, HOST_RECORD_A, HOST_RECORD_B)

LOG_WITH_MUSIC = ["Track 1 1", "Track 2 1", "Track 3 1", "Replacing Kart table.",
                  "Hooking Kart functions.", "Hooking Music"]


def read_binding():
    with open(BINDING, encoding="ascii") as file:
        return file.read()


def entry_value(text, name):
    return re.search(r"^" + re.escape(name) + r"=(.*)$", text, re.M).group(1)


def set_entry(text, name, value):
    """The binding text with that entry's value replaced (None: the line removed)."""
    line = re.compile(r"^" + re.escape(name) + r"=.*\n", re.M)
    assert line.search(text), name
    return line.sub("" if value is None else f"{name}={value}\n", text)


class BindingTest(EmulatorTest):

    def mod_with_binding(self, text, name):
        mod = self.make_mod(name=name)
        with open(os.path.join(mod, "binding.ini"), "w", newline="") as file:
            file.write(text)
        return mod

    def assert_host_untouched(self, run):
        dump = run.dump
        self.assertEqual(dump["hooked"], {name: False for name in HOOKED_ROUTINES})
        self.assertEqual({course: entry["owner"] for course, entry in dump["pieces"].items()},
                         {"1": "host", "2": "host", "3": "host"})
        self.assertEqual(dump["redirects"], {})
        self.assertEqual(dump["records"], {"PatchRecordA": HOST_RECORD_A, "PatchRecordB": HOST_RECORD_B})
        self.assertTrue(all(row["factory"] == "host" for row in dump["objectList"]["rows"]))

    def test_the_generated_file_binds_like_the_exported_record(self):
        mod = self.mod_with_binding(read_binding(), "generated")
        for bind in ("export", "file"):
            with self.subTest(bind=bind):
                run = self.run_emulator("init\n", "--bind", bind, mod=mod)
                self.assertEqual(run.log, LOG_WITH_MUSIC)
                self.assertEqual(run.dump["hooked"], {name: True for name in HOOKED_ROUTINES})

    def test_the_exported_record_comes_before_the_file(self):
        broken = set_entry(read_binding(), "CourseLoad", "pattern:F1 F1 F1 F1 F1 F1 F1 F1")
        run = self.run_emulator("init\n", "--bind", "export", mod=self.mod_with_binding(broken, "export"))
        self.assertEqual(run.log, LOG_WITH_MUSIC)

    def test_a_broken_entry_leaves_the_host_untouched_with_one_line(self):
        text = read_binding()
        play_music = entry_value(text, "HostPlayMusic")
        play_music_rva = play_music.split()[0]
        # (entry, new value or None to remove it, what the line must say)
        cases = [
            # Two hooks on one routine: the second would save the first one's jump.
            ("CourseUnload", entry_value(text, "CourseLoad"),
             "CourseLoad: overlaps the 5 bytes the hook of CourseUnload replaces"),
            ("CourseUnload", "pattern:" + " ".join(["F1"] * 16), "CourseUnload: pattern not found"),
            ("HostPlayMusic", play_music_rva + " expect:" + " ".join(["90"] * 16),
             "HostPlayMusic: expected bytes differ: wanted " + " ".join(["90"] * 16) + ", found "),
            ("HostPlayMusic", play_music_rva + " expect:90 90 90 90",
             "HostPlayMusic: expect: 4 bytes (4 of them fixed) are too few to tell this routine from another"),
            ("CurrentCourse", "rva:0x7FFFFFF0", "CurrentCourse: rva 0x7FFFFFF0 lies outside the program"),
            ("FogSwitch", None, "FogSwitch: missing"),
            ("PatchRecordA", play_music_rva, "PatchRecordA: rva " + play_music_rva[4:] +
             " lies in a part that is not writable"),
            ("CourseMusicStart", "rva:zz", "CourseMusicStart: rva: 'zz' is no hexadecimal address"),
        ]
        for number, (entry, value, reason) in enumerate(cases):
            with self.subTest(entry=entry, value=value):
                mod = self.mod_with_binding(set_entry(text, entry, value), f"fault-{number}")
                run = self.run_emulator("init\n", "--bind", "file", mod=mod)
                self.assert_host_untouched(run)
                self.assertEqual(len(run.log), 1, run.log)
                self.assertRegex(run.log[0], r"^binding\.ini \[kartemu \w+\]: ")
                self.assertIn(reason, run.log[0])

    def test_without_a_trusted_host_log_nothing_can_be_told(self):
        text = read_binding()
        cases = [
            ("HostLog fails", set_entry(text, "HostLog", "pattern:F1 F1 F1 F1 F1 F1 F1 F1")),
            # An address whose bytes nothing checked is never called.
            ("HostLog by a bare rva", set_entry(text, "HostLog", entry_value(text, "HostPlayMusic").split()[0])),
            ("no section fits", re.sub(r"^imagesize=.*$", "imagesize=0x1", text, flags=re.M)),
            ("no file", None),
        ]
        for name, broken in cases:
            with self.subTest(case=name):
                mod = self.make_mod(name=name.replace(" ", "-")) if broken is None else \
                    self.mod_with_binding(broken, name.replace(" ", "-"))
                run = self.run_emulator("init\n", "--bind", "file", mod=mod)
                self.assert_host_untouched(run)
                self.assertEqual(run.log, [])

    def test_the_section_of_the_running_build_is_chosen(self):
        text = read_binding()
        other_build = re.sub(r"^\[kartemu (\w+)\]$", r"[another build]", text, flags=re.M)
        other_build = re.sub(r"^imagesize=.*$", "imagesize=0x00001000", other_build, flags=re.M)
        other_build = set_entry(other_build, "CourseLoad", "pattern:F1 F1 F1 F1 F1 F1 F1 F1")
        run = self.run_emulator("init\n", "--bind", "file",
                                mod=self.mod_with_binding(other_build + text, "two-builds"))
        self.assertEqual(run.log, LOG_WITH_MUSIC)


if __name__ == "__main__":
    unittest.main()
