"""What start-up patches in the host: road layouts and object-set files per
variant, the companion pack's claims, rival tuning per course and the two
records, and what happens when a routine cannot be patched or Init runs twice."""

import struct
import unittest

from kartemu import EmulatorTest, HOOKED_ROUTINES, HOST_RECORD_A, HOST_RIVAL_TUNING, host_path

SOURCE = "resource\\gd_PC\\setCartMini{}.bin"
REPLACEMENT = "resource\\gd_PC\\VK_CART_{}.bin"
COUNTS = {"1A": 64, "1B": 46, "2A": 98, "2B": 99, "3A": 74, "3B": 171}
FIRST_AND_LAST = {"1A": ("1d", "1c"), "1B": ("1d", "1c"), "2A": ("1d", "1c"),
                  "2B": ("1d", "1d"), "3A": ("01", "07"), "3B": ("1d", "1d")}


def bits(value):
    """The single-precision bit pattern of a value the dump wrote."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def tracks(beginner, standard, expert, extra=""):
    return f"[tracks]\nbeginner={beginner}\nstandard={standard}\nexpert={expert}\n{extra}"


class CourseLayoutTest(EmulatorTest):

    def test_each_course_takes_the_layout_and_file_of_its_variant(self):
        # variants of courses 1 to 3 -> what each course gets ("host" or variant name)
        cases = [
            ((1, 1, 1), ("1A", "2A", "3A")),
            ((2, 2, 2), ("1B", "2B", "3B")),
            ((1, 2, 1), ("1A", "2B", "3A")),
            ((0, 3, -1), ("host", "host", "host")),
            ((1, 1, 3), ("1A", "2A", "host")),
            ((4294967298, 1, "x"), ("1B", "2A", "3A")),  # low 32 bits of 2^32+2; text gives 1
        ]
        for number, (variants, expected) in enumerate(cases):
            with self.subTest(variants=variants):
                mod = self.make_mod(tracks(*variants), name=f"layout-{number}")
                run = self.run_emulator("init\n", mod=mod)
                redirects = {}
                for course, got in enumerate(expected, start=1):
                    entry = run.dump["pieces"][str(course)]
                    if got == "host":
                        self.assertEqual(entry["owner"], "host")
                        continue
                    self.assertEqual((entry["owner"], entry["count"]), ("mod", COUNTS[got]))
                    self.assertEqual(len(entry["pieces"]), 2 * COUNTS[got])
                    first, last = FIRST_AND_LAST[got]
                    self.assertEqual((entry["pieces"][:2], entry["pieces"][-2:]), (first, last))
                    redirects[SOURCE.format(course)] = REPLACEMENT.format(got)
                self.assertEqual(run.dump["redirects"], redirects)
                # The loader is asked in course order, at most once per course.
                self.assertEqual([call["source"] for call in run.calls("RedirectFile")],
                                 sorted(redirects))


class CompanionTest(EmulatorTest):

    def companion(self, config, name):
        return self.make_folder(name, config)

    def test_the_companion_claims_every_slot_it_names_by_default(self):
        mine = tracks(2, 1, 1)
        # companion config.ini (None: no file) -> claimed slots
        cases = [
            (None, (1, 2, 3)),
            ("[Other]\nBeginner=Mine\n", (1, 2, 3)),
            ("[KartCourses]\nStandard=Somewhere Else\n", (1, 3)),
            ("[KartCourses]\nBeginner=A\nStandard=B\nExpert=C\n", ()),
            ("[KartCourses]\nBeginner=High-Speed Trial\nStandard=veridane\nExpert=Cogwel! \n", (1,)),
            ("[KartCourses]\nBeginner=x\nStandard=Veridane\nExpert=Cogwel!\n", (2, 3)),
        ]
        for number, (config, claimed) in enumerate(cases):
            with self.subTest(companion=config):
                companion = self.companion(config, f"dlc-{number}")
                mod = self.make_mod(mine, name=f"companion-{number}")
                run = self.run_emulator("init\n", "--companion", host_path(companion), mod=mod)
                variants = {1: 2, 2: 1, 3: 1}
                for slot in claimed:
                    variants[slot] = 0
                expected_log = [f"Track {slot} overridden." for slot in claimed]
                expected_log += [f"Track {slot} {variants[slot]}" for slot in (1, 2, 3)]
                self.assertEqual(run.log[:len(expected_log)], expected_log)
                for slot in (1, 2, 3):
                    owner = "host" if slot in claimed else "mod"
                    self.assertEqual(run.dump["pieces"][str(slot)]["owner"], owner)
                # The switches never change: every hook and the record patch stay.
                self.assertTrue(all(run.dump["hooked"].values()))
                self.assertNotEqual(run.dump["records"]["PatchRecordA"], HOST_RECORD_A)

    def test_without_the_companion_nothing_is_claimed(self):
        run = self.run_emulator("init\n")
        self.assertFalse(any("overridden" in line for line in run.log))


class RivalTuningTest(EmulatorTest):

    def test_tuning_values_follow_course_variant_and_buff(self):
        beginner_b = [0x3F666666, 0x3E947AE1, 0x3E4CCCCD]
        expert_a = [0x3F6A3D71, 0x3EDC28F6, 0x3E8A3D71]
        expert_a_buffed = [0x3F928F5C, 0x3F028F5C, 0x3EB851EC]
        expert_b = [0x3F8CCCCD, 0x3ECCCCCD, 0x3E4CCCCD]
        host = [bits(value) for value in HOST_RIVAL_TUNING]
        # (variants, buff3a, course cell, expected cells)
        cases = [
            ((1, 1, 1), "true", 2, host),
            ((2, 1, 1), "true", 2, beginner_b),
            ((2, 1, 1), "false", 2, beginner_b),
            ((1, 1, 1), "false", 4, expert_a),
            ((1, 1, 1), "true", 4, expert_a_buffed),
            ((1, 1, 2), "false", 4, expert_b),
            ((1, 1, 0), "true", 4, host),
            ((1, 1, 3), "true", 4, host),
            ((2, 2, 2), "true", 3, host),
            ((2, 2, 2), "true", 5, host),
        ]
        for number, (variants, buff, course, expected) in enumerate(cases):
            with self.subTest(variants=variants, buff3a=buff, course=course):
                mod = self.make_mod(tracks(*variants, f"[extra]\nbuff3a={buff}\n"),
                                    name=f"tuning-{number}")
                run = self.run_emulator(f"init\ncourse {course}\nrivals\n", mod=mod)
                self.assertEqual([bits(value) for value in run.dump["rivalTuning"]], expected)
                self.assertEqual(run.call_names().count("CourseRivalSetUp"), 1)

    def test_without_ai_the_host_values_stand(self):
        mod = self.make_mod(tracks(2, 1, 1, "[system]\nai=false\n"))
        run = self.run_emulator("init\ncourse 2\nrivals\n", mod=mod)
        self.assertFalse(run.dump["hooked"]["CourseRivalSetUp"])
        self.assertEqual(run.dump["rivalTuning"], HOST_RIVAL_TUNING)


class HookFaultTest(EmulatorTest):

    def test_a_routine_whose_code_cannot_be_made_writable_stays_the_hosts(self):
        run = self.run_emulator("init\ncourse 3\nload\nmusic 0\n", "--lock-code", "CourseLoad")
        expected = {name: name != "CourseLoad" for name in HOOKED_ROUTINES}
        self.assertEqual(run.dump["hooked"], expected)
        self.assertTrue(any("cannot be made writable" in line for line in run.log))
        # The game goes on: the host's load runs alone, the other hooks still work.
        self.assertEqual(run.calls("HostLoadTextureSet"), [])
        self.assertEqual([call["file"] for call in run.calls("HostPlayMusic")], ["icecap3.adx"])

    def test_a_second_init_raises_the_hook_error_out_of_init(self):
        run = self.run_emulator("init\ninit\n", check_status=4)
        faults = run.calls("fault")
        self.assertEqual(len(faults), 1)
        self.assertIn("Cannot apply hook to already hooked function!", faults[0]["what"])


if __name__ == "__main__":
    unittest.main()
