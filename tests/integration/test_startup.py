"""Start-up of the mod in the emulator: which optional mods it asks for, what its
settings file decides, and what the host looks like once Init has returned."""

import unittest

from kartemu import (EmulatorTest, HOOKED_ROUTINES, HOST_RECORD_A, HOST_RECORD_B, host_path)

RECORD_IMAGE_A = "000000006a016801ffffffff"
RECORD_IMAGE_B = "000000006a015e01ffffffff"
A_FILES = {
    "resource\\gd_PC\\setCartMini1.bin": "resource\\gd_PC\\VK_CART_1A.bin",
    "resource\\gd_PC\\setCartMini2.bin": "resource\\gd_PC\\VK_CART_2A.bin",
    "resource\\gd_PC\\setCartMini3.bin": "resource\\gd_PC\\VK_CART_3A.bin",
}
LOG_WITH_MUSIC = ["Track 1 1", "Track 2 1", "Track 3 1", "Replacing Kart table.",
                  "Hooking Kart functions.", "Hooking Music"]


INIT_TRACE = (
    [{"call": "FindModById", "id": "hvn-render-fix", "found": False},
     {"call": "FindModById", "id": "kart-dlc", "found": False}] +
    [{"call": "HostLog", "text": text} for text in LOG_WITH_MUSIC[:5]] +
    [{"call": "RedirectFile", "source": source, "replacement": replacement}
     for source, replacement in A_FILES.items()] +
    [{"call": "HostLog", "text": "Hooking Music"}])
# The mod's routine each hooked host routine jumps to, by the library's symbols.
REPLACEMENTS = {name: "On" + name for name in HOOKED_ROUTINES}


def hooked(*names):
    return {name: name in names for name in HOOKED_ROUTINES}


ALL_HOOKED = hooked(*HOOKED_ROUTINES)


class StartUpTest(EmulatorTest):

    def test_init_given_a_null_folder_or_helper_record_changes_nothing(self):
        # Like a process without a host binding: no lookup, no line, no write.
        for words in ("null-folder", "null-helpers", "null-folder null-helpers"):
            with self.subTest(init=words):
                run = self.run_emulator(f"init {words}\n", mod=self.make_mod(name=words.replace(" ", "-")))
                self.assertEqual(run.trace, [])
                self.assertEqual(run.dump["log"], [])
                self.assertEqual(run.dump["hooked"], hooked())
                self.assertEqual(run.dump["records"], {"PatchRecordA": HOST_RECORD_A,
                                                       "PatchRecordB": HOST_RECORD_B})
                self.assertEqual(run.dump["redirects"], {})
                self.assertEqual({entry["owner"] for entry in run.dump["pieces"].values()}, {"host"})
                self.assertEqual(run.dump["objectList"]["count"], 13)

    def test_a_loader_without_its_directory_its_lookup_or_its_redirection_still_gets_the_courses(self):
        # (init words, whether the optional mods are looked up, the redirections made)
        cases = [
            ("null-directory", False, A_FILES),
            ("null-find-mod", False, A_FILES),
            ("null-redirect", True, {}),
            ("null-directory null-redirect", False, {}),
        ]
        for words, looked_up, redirects in cases:
            with self.subTest(init=words):
                run = self.run_emulator(f"init {words}\n", mod=self.make_mod(name=words.replace(" ", "-")))
                self.assertEqual(run.dump["log"], LOG_WITH_MUSIC)
                self.assertEqual([line["id"] for line in run.trace if line["call"] == "FindModById"],
                                 ["hvn-render-fix", "kart-dlc"] if looked_up else [])
                self.assertEqual(run.dump["redirects"], redirects)
                self.assertEqual({entry["owner"] for entry in run.dump["pieces"].values()}, {"mod"})
                self.assertEqual(run.dump["hooked"], ALL_HOOKED)

    def test_without_a_settings_file_every_default_applies(self):
        run = self.run_emulator("init\n")
        dump = run.dump
        self.assertEqual(dump["log"], LOG_WITH_MUSIC)
        # Every call of the start-up sequence, in its order.
        self.assertEqual(run.trace, INIT_TRACE)
        self.assertEqual(dump["hooked"], ALL_HOOKED)
        self.assertEqual(dump["hookedTo"], REPLACEMENTS)
        self.assertEqual(dump["records"], {"PatchRecordA": RECORD_IMAGE_A,
                                           "PatchRecordB": RECORD_IMAGE_B})
        self.assertEqual({course: (entry["owner"], entry["count"])
                          for course, entry in dump["pieces"].items()},
                         {"1": ("mod", 64), "2": ("mod", 98), "3": ("mod", 74)})
        self.assertEqual(dump["redirects"], A_FILES)
        self.assertEqual(dump["objectList"]["count"], 15)

    def test_switches_decide_the_optional_hooks_and_the_record_patch(self):
        # (settings file, hooks applied, "Hooking Music" written, records patched)
        cases = [
            ("[system]\nmusic=false\nai=False\nshc=TRUE\n",
             hooked("CourseLoad", "CourseUnload", "CourseBackgroundDraw"), False, True),
            # The key of "music = false" is "music " with its space: music stays on.
            ("[system]\nmusic = false\n", ALL_HOOKED, True, True),
            # Only the word "true" turns a switch on; 1 is not it.
            ("[system]\nai=1\n",
             hooked("CourseLoad", "CourseUnload", "CourseBackgroundDraw", "CourseMusicStart"),
             True, True),
            ("[system]\nshc=false\n", ALL_HOOKED, True, False),
        ]
        for number, (config, hooks, music_line, patched) in enumerate(cases):
            with self.subTest(config=config):
                run = self.run_emulator("init\n", mod=self.make_mod(config, name=f"switches-{number}"))
                self.assertEqual(run.dump["hooked"], hooks)
                self.assertEqual("Hooking Music" in run.log, music_line)
                self.assertEqual(run.dump["records"]["PatchRecordA"],
                                 RECORD_IMAGE_A if patched else HOST_RECORD_A)
                self.assertEqual(run.dump["records"]["PatchRecordB"],
                                 RECORD_IMAGE_B if patched else HOST_RECORD_B)

    def test_expert_3_is_logged_and_leaves_the_expert_course_to_the_host(self):
        run = self.run_emulator("init\n", mod=self.make_mod("[tracks]\nexpert=3\n"))
        self.assertEqual(run.log, ["Track 1 1", "Track 2 1", "Track 3 3"] + LOG_WITH_MUSIC[3:])
        pieces = run.dump["pieces"]
        self.assertEqual((pieces["1"]["owner"], pieces["2"]["owner"], pieces["3"]["owner"]),
                         ("mod", "mod", "host"))
        self.assertNotIn("resource\\gd_PC\\setCartMini3.bin", run.dump["redirects"])
        self.assertEqual(len(run.dump["redirects"]), 2)
        self.assertEqual(run.dump["hooked"], ALL_HOOKED)

    def test_the_renderer_is_looked_up_first_and_calls_rf_init_as_told(self):
        for timing in ("before", "after", "never"):
            with self.subTest(timing=timing):
                run = self.run_emulator("init\n", "--renderer", "1.4", "--rf-init", timing)
                lookups = [(line["id"], line["found"]) for line in run.calls("FindModById")]
                self.assertEqual(lookups, [("hvn-render-fix", True), ("kart-dlc", False)])
                names = run.call_names()
                rf_init = [line for line in run.trace if line["call"] == "RF_Init"]
                if timing == "never":
                    self.assertEqual(rf_init, [])
                    continue
                self.assertEqual(rf_init, [{"call": "RF_Init", "major": 1, "minor": 4}])
                position = names.index("RF_Init")
                self.assertEqual(position, 0 if timing == "before" else len(names) - 1)

    def test_the_companion_is_looked_up_second_and_claims_its_slots(self):
        # (companion's config.ini, lines it writes, the final variants)
        cases = [
            (None, ["Track 1 overridden.", "Track 2 overridden.", "Track 3 overridden."], (0, 0, 0)),
            ("[KartCourses]\nStandard=Frostmere\n", ["Track 1 overridden.", "Track 3 overridden."],
             (0, 1, 0)),
            ("[KartCourses]\nBeginner=A\nStandard=B\nExpert=cogwel!\n", [], (1, 1, 1)),
        ]
        for number, (companion_config, claims, variants) in enumerate(cases):
            with self.subTest(companion=companion_config):
                companion = self.make_folder(f"kart-dlc-{number}", companion_config)
                run = self.run_emulator("init\n", "--companion", host_path(companion))
                lookups = [(line["id"], line["found"]) for line in run.calls("FindModById")]
                self.assertEqual(lookups, [("hvn-render-fix", False), ("kart-dlc", True)])
                self.assertEqual(run.log,
                                 claims + [f"Track {n} {v}" for n, v in zip((1, 2, 3), variants)] +
                                 LOG_WITH_MUSIC[3:])
                owners = tuple(run.dump["pieces"][c]["owner"] for c in "123")
                self.assertEqual(owners, tuple("mod" if v else "host" for v in variants))
                self.assertEqual(len(run.dump["redirects"]), sum(1 for v in variants if v))
                # The switches are the mod's own: every hook as without the companion.
                self.assertEqual(run.dump["hooked"], ALL_HOOKED)

    def test_the_mod_folder_is_handed_over_without_a_trailing_separator(self):
        mod = self.make_mod("[tracks]\nexpert=3\n")
        run = self.run_emulator("init\n", mod=mod + "/")
        # The mod read its config.ini from the folder text it was given.
        self.assertIn("Track 3 3", run.log)


if __name__ == "__main__":
    unittest.main()
