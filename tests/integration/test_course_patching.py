"""What Init writes into the host for each choice of settings: the road
layouts and object-set redirections, and the rival tuning the rival hook
writes after the host's own set-up."""

import unittest

from kartemu import EmulatorTest, HOST_RIVAL_TUNING

LAYOUTS = {
    "1A": (
        "1d 01 03 03 03 52 26 22 12 07 15 0d 0d 16 03 23 30 53 28 11 03 52 22 0b "
        "09 50 1c 19 1a 1a 1d 03 03 03 51 51 25 03 03 2f 51 03 03 4b 4c 4e 4d 11 "
        "23 03 23 03 03 22 21 03 21 08 22 51 51 51 03 1c "
    ),
    "1B": (
        "1d 01 03 03 03 09 50 21 03 03 03 2f 05 1e 19 19 1a 1f 04 04 04 06 24 07 "
        "12 21 0b 03 03 03 03 03 21 03 03 03 2f 03 03 20 03 08 21 03 0a 1c "
    ),
    "2A": (
        "1d 01 03 09 50 03 21 03 03 29 11 03 32 37 45 46 47 3b 3b 39 39 39 39 39 "
        "42 44 38 33 0a 0a 15 16 08 25 32 37 42 43 43 44 3b 3b 39 39 38 33 0b 03 "
        "03 23 03 23 03 03 2d 03 03 27 03 03 22 1c 1a 1d 03 03 03 20 03 03 03 03 "
        "1c 19 19 1d 0a 0a 0a 03 11 03 03 03 03 2e 03 11 03 03 03 03 28 03 03 03 "
        "0a 1c "
    ),
    "2B": (
        "1d 01 03 0a 32 34 34 3f 40 41 35 35 34 34 34 36 3c 3e 35 35 34 37 39 39 "
        "39 3a 39 39 39 3b 3b 39 39 45 46 46 46 46 46 46 47 3a 38 33 03 12 03 52 "
        "52 52 20 03 32 3c 3e 36 34 37 3a 3a 38 34 36 33 08 03 26 32 35 35 3c 3e "
        "36 34 34 36 34 34 34 35 3c 3d 3e 34 34 35 34 34 34 33 51 51 03 03 03 03 "
        "0a 1c 1d "
    ),
    "3A": (
        "01 03 03 03 03 03 15 16 03 03 48 49 4a 03 03 48 4f 4f 49 4f 4f 4a 03 03 "
        "4b 4e 4e 4c 4c 4d 03 03 2d 0a 03 0a 2f 09 50 4b 4e 4e 4e 4c 4d 21 48 49 "
        "4f 4f 4f 4a 03 0b 03 20 48 49 4f 4f 4a 21 03 03 03 13 14 03 03 03 0a 0a "
        "0a 07 "
    ),
    "3B": (
        "1d 01 03 03 03 03 03 2b 03 03 03 2a 03 03 03 28 03 11 03 03 51 51 31 12 "
        "03 03 0b 03 03 31 30 03 03 13 0c 0c 0c 0c 14 03 03 22 03 22 03 15 1c 19 "
        "1a 1a 1d 03 03 03 03 2f 03 29 03 12 0b 03 30 15 16 03 03 03 20 03 03 03 "
        "03 30 31 03 05 04 1e 19 19 1f 04 04 06 03 03 03 15 0d 0d 0d 0d 0d 0d 0d "
        "0d 16 03 03 20 03 03 07 03 03 31 30 03 03 03 0b 4b 4c 4e 4e 4e 4d 03 03 "
        "03 24 03 03 03 24 03 24 03 12 03 03 03 03 0b 03 03 03 03 03 28 29 03 03 "
        "03 08 03 03 28 03 11 0b 03 03 08 03 03 0a 0a 20 03 03 03 03 51 51 0a 0a "
        "0a 1c 1d "
    ),
}
LAYOUTS = {name: "".join(text.split()) for name, text in LAYOUTS.items()}
COUNTS = {name: len(pieces) // 2 for name, pieces in LAYOUTS.items()}


def tracks(beginner, standard, expert, extra=""):
    return f"[tracks]\nbeginner={beginner}\nstandard={standard}\nexpert={expert}\n{extra}"


class CourseLayoutTest(EmulatorTest):

    def test_each_variant_installs_its_layout_byte_for_byte_and_its_redirection(self):
        # (beginner, standard, expert) -> per course the variant installed, or None
        cases = [((1, 1, 1), ("1A", "2A", "3A")),
                 ((2, 2, 2), ("1B", "2B", "3B")),
                 ((1, 2, 1), ("1A", "2B", "3A")),
                 ((0, -1, 3), (None, None, None))]
        for variants, installed in cases:
            with self.subTest(variants=variants):
                run = self.run_emulator("init\n", mod=self.make_mod(tracks(*variants),
                                                                    name="mod%d%d%d" % variants))
                expected_redirects = {}
                for course, layout in enumerate(installed, start=1):
                    entry = run.dump["pieces"][str(course)]
                    if layout is None:
                        self.assertEqual(entry["owner"], "host")
                        continue
                    self.assertEqual((entry["owner"], entry["count"], entry["pieces"]),
                                     ("mod", COUNTS[layout], LAYOUTS[layout]))
                    expected_redirects[f"resource\\gd_PC\\setCartMini{course}.bin"] = \
                        f"resource\\gd_PC\\VK_CART_{layout}.bin"
                self.assertEqual(run.dump["redirects"], expected_redirects)
                redirect_calls = [(line["source"], line["replacement"])
                                  for line in run.calls("RedirectFile")]
                self.assertEqual(redirect_calls, list(expected_redirects.items()))


class RivalTuningTest(EmulatorTest):

    def test_the_rival_hook_writes_the_row_of_course_variant_and_buff3a(self):
        # (CurrentCourse, settings file, the three cells after `rivals`)
        cases = [
            (2, tracks(1, 1, 1), HOST_RIVAL_TUNING),
            (2, tracks(2, 1, 1, "[extra]\nbuff3a=false\n"), [0.9, 0.29, 0.2]),
            (2, tracks(2, 1, 1), [0.9, 0.29, 0.2]),
            (3, tracks(2, 2, 2), HOST_RIVAL_TUNING),
            (4, tracks(1, 1, 1, "[extra]\nbuff3a=false\n"), [0.915, 0.43, 0.27]),
            (4, tracks(1, 1, 1), [1.145, 0.51, 0.36]),
            (4, tracks(1, 1, 2), [1.1, 0.4, 0.2]),
            (4, tracks(1, 1, 0), HOST_RIVAL_TUNING),
            (4, tracks(1, 1, 3), HOST_RIVAL_TUNING),
            (5, tracks(2, 2, 2), HOST_RIVAL_TUNING),
            (4, tracks(1, 1, 2, "[system]\nai=false\n"), HOST_RIVAL_TUNING),
        ]
        for number, (course, config, tuning) in enumerate(cases):
            with self.subTest(course=course, config=config):
                run = self.run_emulator(f"init\ncourse {course}\nrivals\n",
                                        mod=self.make_mod(config, name=f"rivals{number}"))
                self.assertEqual(run.dump["rivalTuning"], tuning)
                self.assertEqual(run.calls("CourseRivalSetUp"), [{"call": "CourseRivalSetUp"}])


if __name__ == "__main__":
    unittest.main()
