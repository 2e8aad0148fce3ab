"""kartmod-config's final settings are what the mod really does: for the same
config.ini (and companion folder) the emulator's dump after start-up shows the
variants, hooks, record patch, rival tuning and companion claims the tool
reported.

Besides the emulator's environment (see tests/integration/kartemu.py) the build
hands over KARTMOD_CONFIG, the command that starts kartmod-config.
"""

import json
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))

from kartemu import EmulatorTest, host_path  # noqa: E402

TOOL = shlex.split(os.environ.get("KARTMOD_CONFIG", "kartmod-config"))
RECORD_IMAGE_A = "000000006a016801ffffffff"
STRONGER_EXPERT_A = 1.145
PLAIN_EXPERT_A = 0.915

# (name, the mod's config.ini, the companion's config.ini or None for no companion)
CASES = [
    ("spaces around =, a switch as 1", "[system]\nmusic = false\nai=1\n", None),
    ("byte-order mark before the header", "\ufeff[tracks]\nexpert=2\n[system]\nshc=false\n", None),
    ("case of a section, yes as a switch", "[Tracks]\nexpert=2\n[system]\nmusic=FALSE\nai=yes\n", None),
    ("variants outside 1 and 2", "[tracks]\nbeginner=2\nstandard=0\nexpert=3\n", None),
    ("text after numbers, CRLF", "[tracks]\r\nbeginner=2abc\r\nexpert=1 ; A\r\n[extra]\r\nbuff3a=false\r\n",
     None),
    ("buff3a with the expert course in variant A", "[tracks]\nexpert=1\n[extra]\nbuff3a=TRUE\n", None),
    ("companion keeps one slot", "[tracks]\nstandard=2\nexpert=2\n", "[KartCourses]\nStandard=Sunset Drive\n"),
    ("companion without a settings file", "[tracks]\nbeginner=2\n", ""),
]


class ConfigAgreesWithTheModTest(EmulatorTest):

    def explain(self, folder, companion):
        arguments = ["--json"]
        if companion is not None:
            arguments += ["--companion", host_path(companion)]
        out_file = os.path.join(folder, "..", os.path.basename(folder) + ".json")
        # Output goes to a file: wine's helper processes keep inherited pipes open.
        with open(out_file, "w+b") as out:
            status = subprocess.run(TOOL + arguments + [host_path(folder)], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.DEVNULL, timeout=120).returncode
            out.seek(0)
            report = json.loads(out.read().decode("utf-8"))
        self.assertIn(status, (0, 1))
        self.assertEqual(status, 1 if report["warnings"] else 0)
        return report

    def test_final_settings_agree_with_the_emulator(self):
        for number, (name, config, companion_config) in enumerate(CASES):
            with self.subTest(case=name):
                mod = self.make_mod(name=f"mod-{number}")
                with open(os.path.join(mod, "config.ini"), "w", encoding="utf-8", newline="") as file:
                    file.write(config)
                companion = None
                options = []
                if companion_config is not None:
                    companion = self.make_folder(f"kart-dlc-{number}",
                                                 companion_config if companion_config else None)
                    options = ["--companion", host_path(companion)]

                report = self.explain(mod, companion)
                settings = {entry["key"]: entry["value"] for entry in report["settings"]}
                run = self.run_emulator("init\ncourse 4\nrivals\n", *options, mod=mod)
                dump = run.dump

                claimed = [claim["slot"] for claim in report["claims"] if claim["claimed"]]
                self.assertEqual(dump["log"][:len(claimed) + 3],
                                 [f"Track {slot} overridden." for slot in claimed] +
                                 [f"Track {course} {settings[key]}" for course, key in
                                  ((1, "beginner"), (2, "standard"), (3, "expert"))])
                self.assertEqual(dump["hooked"]["CourseMusicStart"], settings["music"])
                self.assertEqual(dump["hooked"]["CourseRivalSetUp"], settings["ai"])
                self.assertEqual(dump["records"]["PatchRecordA"] == RECORD_IMAGE_A, settings["shc"])
                if settings["ai"] and settings["expert"] == 1:
                    expected = STRONGER_EXPERT_A if settings["buff3a"] else PLAIN_EXPERT_A
                    self.assertAlmostEqual(dump["rivalTuning"][0], expected, places=5)


if __name__ == "__main__":
    unittest.main()
