"""The emulator's own promises: which libraries its loader refuses, how it
reports a bad script or command line, how a fault of the mod ends the run, and
what the host's routines and cells do around the mod."""

import os
import subprocess
import unittest

from kartemu import (COMMAND, EmulatorTest, FAKE_MODS, HOOKED_ROUTINES, HOST_RIVAL_TUNING, LIBRARY_SUFFIX,
                     WINE, host_path)


class LoaderTest(EmulatorTest):

    def test_a_library_the_loader_cannot_use_gives_status_3_and_names_it(self):
        # (library, what the message says besides the library's name)
        cases = [
            (os.path.join(FAKE_MODS, "fake_mod_wrong_version" + LIBRARY_SUFFIX),
             "HVNModInfo version is 14, expected 15"),
            (os.path.join(FAKE_MODS, "fake_mod_nonzero_info" + LIBRARY_SUFFIX),
             "HVNModInfo word 9 (byte 36) is 0x00000007, expected 0"),
            (os.path.join(FAKE_MODS, "fake_mod_without_rf_init" + LIBRARY_SUFFIX),
             "does not export RF_Init"),
            (os.path.join(self.scratch, "missing" + LIBRARY_SUFFIX), "cannot be loaded"),
        ]
        for library, reason in cases:
            with self.subTest(library=os.path.basename(library)):
                run = self.run_emulator("init\n", "--library", host_path(library), check_status=3)
                self.assertIn(os.path.basename(library), run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(run.trace, [])

    def test_a_bad_script_line_gives_status_2_before_anything_runs(self):
        # (script, line named, what the message says)
        cases = [
            ("init\n# fine\n\nlaod\n", 4, "unknown command 'laod' (did you mean load?)"),
            ("init\nfly\n", 2, "unknown command 'fly' (`help` lists the commands)"),
            ("course 3\ncourse three\ninit\n", 2, "expected beginner, standard, expert or a CurrentCourse value, got "
                                                 "'three'"),
            ("init\nrace 1\n", 2, "race COURSE: expected beginner, standard, expert, or the value CurrentCourse "
                                   "holds for them (2, 3, 4), got 1"),
            ("init\nmusic\n", 2, "expected `music ARG`"),
            ("camera 1 2\n", 1, "expected `camera X Y Z [at X Y Z]`, got 2 arguments"),
            ("camera 1 2 3 to 4 5 6\n", 1, "expected `camera X Y Z [at X Y Z]`, got 7 arguments"),
            ("camera 1 2 3 at 1 2 3\n", 1, "camera: the point to look at is the camera's own position"),
            ("rf-init 1.256\n", 1, "rf-init: expected MAJOR.MINOR"),
        ]
        for script, line, message in cases:
            with self.subTest(script=script):
                run = self.run_emulator(script, check_status=2)
                self.assertIn(f"script.txt:{line}: ", run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.trace, [])

    def test_a_command_that_changes_nothing_is_noted_and_the_script_runs_on(self):
        # (script, the notes on standard error)
        cases = [
            ("init\nrace standard 1\ncamera 0 50 -200\n",
             ["3: note: `camera` has no effect: no command after it runs the host or the mod, or takes a picture"]),
            ("init\ncourse expert\nrace standard 1\nsky 5\nsky 6\nbackground 0\n",
             ["2: note: `course` has no effect: `race` at SCRIPT:3 sets CurrentCourse itself before anything uses "
              "it", "4: note: `sky` has no effect: `sky` at SCRIPT:5 sets it again before anything uses it"]),
            # Each used by what follows: the camera by the other screen's and the picture-less race.
            ("init\ncamera 0 1 2\nscreen 1\ncamera 0 3 4\nscreen 0\nframe 7\ncourse 3\nload\nrace beginner 1\n",
             []),
        ]
        for script, notes in cases:
            with self.subTest(script=script):
                run = self.run_emulator(script, "--quiet")
                place = host_path(os.path.join(self.scratch, f"run{self._runs}", "script.txt"))
                self.assertEqual(run.stderr.replace("\r\n", "\n"),
                                 "".join(f"kartemu: {place}:{note.replace('SCRIPT', place)}\n" for note in notes))
                self.assertEqual(len(run.dump["races"]), 1)

    def test_a_bad_command_line_gives_status_2(self):
        for options in (["--renderer", "1"], ["--rf-init", "later"], ["--lock-code", "HostLog"],
                        ["--no-such-option"]):
            with self.subTest(options=options):
                self.run_emulator("init\n", *options, check_status=2)


class FaultTest(EmulatorTest):

    def test_a_second_init_faults_the_host_with_the_hook_error(self):
        run = self.run_emulator("init\ninit\ncourse 2\n", check_status=4)
        fault = run.calls("fault")
        self.assertEqual(len(fault), 1)
        self.assertEqual(run.trace[-1], fault[0])
        if not WINE:
            # Under wine the exception cannot cross from the DLL into the host
            # and ends in an abort, which the host reports as the fault.
            self.assertEqual(fault[0]["what"], "Cannot apply hook to already hooked function!")
            self.assertIn("Cannot apply hook to already hooked function!", run.stderr)
        self.assertIn("script.txt:2: ", run.stderr)
        # The second Init stopped at its first hook: the log ends there.
        self.assertEqual(run.dump["log"][-1], "Hooking Kart functions.")

    def test_a_mod_breaking_a_rule_of_the_host_faults_it(self):
        library = host_path(os.path.join(FAKE_MODS, "fake_mod_faulting" + LIBRARY_SUFFIX))
        # (what the fake mod does in Init, what the fault says)
        cases = [("abort", "aborted"),
                 ("push", "a transform left pushed (1 deep) when `init` returned"),
                 ("pop", "HostPopMatrix without a transform pushed"),
                 ("null-draw", "a null node drawn with HostDrawObject")]
        for action, what in cases:
            with self.subTest(action=action):
                run = self.run_emulator("course 2\ninit\nload\n", "--library", library,
                                        env={"FAKE_MOD_FAULT": action}, check_status=4)
                self.assertEqual(run.trace[-1]["call"], "fault")
                self.assertIn(what, run.trace[-1]["what"])
                self.assertIn("script.txt:2: ", run.stderr)
                self.assertIsNotNone(run.dump, "the dump of the state at the fault")
                self.assertNotIn("CourseLoad", run.call_names())


class HostTest(EmulatorTest):

    def test_a_routine_whose_code_the_host_locks_keeps_running_unhooked(self):
        run = self.run_emulator("init\ncourse 3\nload\nunload\n", "--lock-code", "CourseLoad")
        self.assertEqual(run.dump["hooked"],
                         {name: name != "CourseLoad" for name in HOOKED_ROUTINES})
        after_init = run.call_names()[run.call_names().index("CourseLoad"):]
        # The host's CourseLoad ran alone; the unload still went through the mod.
        self.assertEqual(after_init[:2], ["CourseLoad", "CourseUnload"])
        self.assertIn("HostReleaseTextureSet", after_init)

    def test_the_hooked_routines_run_the_host_body_through_the_mod(self):
        # The standard course in variant B keeps the host's background.
        script = "init\ncourse 3\nload\nrivals\nmusic 7\nbackground 4294967295\nunload\n"
        run = self.run_emulator(script, mod=self.make_mod("[tracks]\nstandard=2\n[system]\nai=false\n"))
        hosted = [line for line in run.trace if line["call"].startswith("Course")]
        self.assertEqual(hosted, [{"call": "CourseLoad"}, {"call": "CourseRivalSetUp"},
                                  {"call": "CourseMusicStart", "arg": 7},
                                  {"call": "CourseBackgroundDraw", "arg": 4294967295},
                                  {"call": "CourseUnload"}])
        # Without the rival hook the host's own values stand.
        self.assertEqual(run.dump["rivalTuning"], HOST_RIVAL_TUNING)

    def test_the_dump_command_writes_the_state_of_that_moment(self):
        run = self.run_emulator("dump\ninit\n")
        self.assertEqual(len(run.dumps), 2)
        before, after = run.dumps
        self.assertEqual(before["log"], [])
        self.assertEqual(before["hooked"], {name: False for name in HOOKED_ROUTINES})
        self.assertEqual({c: e["owner"] for c, e in before["pieces"].items()},
                         {"1": "host", "2": "host", "3": "host"})
        self.assertEqual(before["objectList"]["count"], 13)
        self.assertEqual({row["factory"] for row in before["objectList"]["rows"]}, {"host"})
        self.assertEqual(after["objectList"]["count"], 15)
        self.assertEqual([row["factory"] for row in after["objectList"]["rows"]],
                         ["host"] * 13 + ["mod", "mod"])

    def test_a_course_is_named_by_its_name_or_its_current_course_value(self):
        by_name = self.run_emulator("init\nrace standard 1\ncourse expert\ndump\n")
        by_number = self.run_emulator("init\nrace 3 1\ncourse 4\ndump\n")
        self.assertEqual(by_name.trace, by_number.trace)
        self.assertEqual(by_name.dumps, by_number.dumps)
        self.assertEqual(by_name.dump["races"][0]["course"], 3)
        # A script run prints the summary too, each race headed by its name and value.
        self.assertIn("\nRace on the standard course (CurrentCourse 3), 1 frame\n",
                      by_name.stdout.replace("\r\n", "\n"))
        self.assertEqual(self.run_emulator("init\nrace standard 1\n", "--quiet").stdout, "")

    def test_help_lists_every_command_from_the_one_table(self):
        run = self.run_emulator("help\n", "--quiet")
        commands = run.stdout.replace("\r\n", "\n")
        listed = [line.split()[0] for line in commands.splitlines()[1:] if line[:2] == "  " and line[2] != " "]
        self.assertEqual(listed, ["init", "rf-init", "course", "camera", "screen", "sky", "frame", "load", "unload", "rivals",
                                  "music", "background", "spawn", "update", "display", "display2", "delete",
                                  "accept", "race", "picture", "watch", "dump", "help"])
        with open(os.path.join(self.scratch, "help.out"), "w+b") as out:
            subprocess.run(COMMAND + ["--help"], stdin=subprocess.DEVNULL, stdout=out, timeout=120, check=True)
            out.seek(0)
            self.assertIn(commands, out.read().decode().replace("\r\n", "\n"))

    def test_without_a_script_the_mod_starts_and_a_summary_is_printed(self):
        run = self.run_emulator(None)
        self.assertIn("Hooking Kart functions.", run.stdout)
        self.assertIn("the mod's layout, 98 pieces", run.stdout)
        quiet = self.run_emulator(None, "--quiet")
        self.assertEqual(quiet.stdout, "")
        self.assertEqual(quiet.dump["log"], run.dump["log"])

    def test_the_frame_counter_wraps_as_the_hosts_32_bit_cell(self):
        # The sanitizer build stops on a signed overflow; the cloud layers of
        # the expert course B read the counter through the extension.
        mod = self.make_mod("[tracks]\nexpert=2\n")
        run = self.run_emulator("init\nframe 2147483647\nrace 4 2\nrace 2 2\n", "--renderer", "1.4", mod=mod)
        self.assertEqual(run.calls("fault"), [])
        self.assertEqual([race["frames"] for race in run.dump["races"]], [2, 2])

    @unittest.skipIf(WINE, "a FIFO is a Linux file")
    def test_a_script_that_is_not_a_regular_file_gives_status_2_at_once(self):
        fifo = os.path.join(self.scratch, "script.fifo")
        os.mkfifo(fifo)
        result = subprocess.run(COMMAND + ["--quiet", fifo], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn(fifo + ": is not a regular file", result.stderr)


if __name__ == "__main__":
    unittest.main()
