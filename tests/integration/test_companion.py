"""Which course slots the companion pack claims for every way its config.ini
can name them, and that its claims change nothing but the variants."""

import unittest

from kartemu import EmulatorTest, HOST_RECORD_A, host_path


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


if __name__ == "__main__":
    unittest.main()
