"""Which course slots the companion pack claims for every way its config.ini
can name them, and that its claims change nothing but the variants."""

import os
import unittest

from kartemu import EmulatorTest, HOST_RECORD_A, HOST_RIVAL_TUNING, WINE, host_path


def tracks(beginner, standard, expert, extra=""):
    return f"[tracks]\nbeginner={beginner}\nstandard={standard}\nexpert={expert}\n{extra}"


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
                expected_log += ["Replacing Kart table.", "Hooking Kart functions.", "Hooking Music"]
                self.assertEqual(run.log, expected_log)
                for slot in (1, 2, 3):
                    owner = "host" if slot in claimed else "mod"
                    self.assertEqual(run.dump["pieces"][str(slot)]["owner"], owner)
                # The switches never change: every hook and the record patch stay.
                self.assertTrue(all(run.dump["hooked"].values()))
                self.assertNotEqual(run.dump["records"]["PatchRecordA"], HOST_RECORD_A)

    def test_the_claims_leave_switches_that_are_off_off(self):
        # Every switch away from its default; the expert course stays the mod's variant A.
        mine = tracks(1, 1, 1, "[extra]\nbuff3a=false\n[system]\nshc=false\nai=false\nmusic=false\n")
        for number, config in enumerate((None, "[KartCourses]\nBeginner=A\nStandard=B\nExpert=C\n")):
            with self.subTest(companion=config):
                companion = self.companion(config, f"off-dlc-{number}")
                mod = self.make_mod(mine, name=f"off-{number}")
                run = self.run_emulator("init\ncourse 4\nrivals\nmusic 0\n", "--companion", host_path(companion),
                                        mod=mod)
                self.assertNotIn("Hooking Music", run.log)
                self.assertEqual(run.dump["hooked"], {"CourseLoad": True, "CourseUnload": True,
                                                      "CourseRivalSetUp": False, "CourseMusicStart": False,
                                                      "CourseBackgroundDraw": True})
                self.assertEqual(run.dump["records"]["PatchRecordA"], HOST_RECORD_A)
                self.assertEqual(run.calls("HostPlayMusic"), [])
                self.assertEqual(run.dump["rivalTuning"], HOST_RIVAL_TUNING)

    def test_with_buff3a_off_the_unclaimed_expert_course_gets_the_plain_tuning(self):
        companion = self.companion("[KartCourses]\nBeginner=A\nStandard=B\nExpert=C\n", "plain-dlc")
        mod = self.make_mod(tracks(1, 1, 1, "[extra]\nbuff3a=false\n"), name="plain")
        run = self.run_emulator("init\ncourse 4\nrivals\n", "--companion", host_path(companion), mod=mod)
        self.assertEqual(run.dump["rivalTuning"], [0.915, 0.43, 0.27])

    def test_a_companion_record_without_a_folder_claims_every_slot(self):
        # Its settings cannot be read, so every slot is claimed; no other file is
        # read in their place: neither its folder's file nor "\\config.ini", which
        # on Linux is a file of that name in the working folder.
        others = "[KartCourses]\nBeginner=A\nStandard=B\nExpert=C\n"
        companion = self.companion(others, "dlc")
        if not WINE:
            with open(os.path.join(self.scratch, "\\config.ini"), "w") as file:
                file.write(others)
        run = self.run_emulator("init null-companion-folder\n", "--companion", host_path(companion),
                                cwd=self.scratch)
        self.assertEqual(run.log[:6], ["Track 1 overridden.", "Track 2 overridden.", "Track 3 overridden.",
                                       "Track 1 0", "Track 2 0", "Track 3 0"])

    def test_without_the_companion_nothing_is_claimed(self):
        run = self.run_emulator("init\n")
        self.assertFalse(any("overridden" in line for line in run.log))


if __name__ == "__main__":
    unittest.main()
