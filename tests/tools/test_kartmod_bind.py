"""kartmod-bind tells a course maker, entry by entry, whether a binding file
resolves in a program file: here the emulator's own executable (a PE file in the
win32 build, run under wine; an ELF file in the Linux builds) with the binding
file the build wrote for it.

The build hands over KARTMOD_BIND (the command that starts the tool), KARTEMU_FILE
(the emulator's executable), KARTEMU_BINDING (its binding file) and, under wine,
KARTEMU_WINE=1.
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

TOOL = shlex.split(os.environ.get("KARTMOD_BIND", "kartmod-bind"))
CONFIG_TOOL = shlex.split(os.environ.get("KARTMOD_CONFIG", "kartmod-config"))
MOD_DIR = os.environ.get("KARTMOD_MOD_DIR", "")
PROGRAM = os.environ.get("KARTEMU_FILE", "")
BINDING = os.environ.get("KARTEMU_BINDING", "")
WINE = os.environ.get("KARTEMU_WINE") == "1"


def host_path(path):
    return "Z:" + path.replace("/", "\\") if WINE else path


class KartmodBindTest(unittest.TestCase):

    def run_tool(self, *arguments):
        result = subprocess.run(TOOL + [host_path(argument) for argument in arguments], capture_output=True,
                                text=True, timeout=120)
        return result.returncode, result.stdout, result.stderr

    def write(self, folder, name, text):
        path = os.path.join(folder, name)
        with open(path, "w", newline="") as file:
            file.write(text)
        return path

    def test_the_generated_binding_resolves_entry_by_entry(self):
        status, out, err = self.run_tool(PROGRAM, BINDING)
        self.assertEqual(status, 0, err)
        self.assertIn("fits this build (it names it)", out)
        self.assertRegex(out, r"\n  CourseLoad +rva 0x[0-9A-F]{8} \(0x[0-9A-F]{8} at the preferred load address\): "
                              r"pattern found once\n")
        self.assertRegex(out, r"\n  HostPlayMusic +rva .*: as given, expected bytes in place\n")
        self.assertTrue(out.endswith("Every entry resolves: the mod binds to this build.\n"), out)

    def test_entries_that_do_not_resolve_are_told_with_the_line_the_mod_would_log(self):
        with open(BINDING, encoding="ascii") as file:
            text = file.read()
        text = re.sub(r"^FogSwitch=.*\n", "", text, flags=re.M)
        text = re.sub(r"^CourseUnload=.*$", "CourseUnload=pattern:" + " ".join(["F1"] * 16), text, flags=re.M)
        text += "CourseLaod =rva:0x1000\n"
        with tempfile.TemporaryDirectory() as folder:
            status, out, err = self.run_tool(PROGRAM, self.write(folder, "binding.ini", text))
        self.assertEqual(status, 1, err)
        self.assertRegex(out, r"\n  CourseUnload +DOES NOT RESOLVE: pattern not found\n")
        self.assertRegex(out, r"\n  FogSwitch +DOES NOT RESOLVE: missing\n")
        self.assertIn("unknown key 'CourseLaod ': no entry of that name", out)
        self.assertRegex(out, r"2 of 56 entries do not resolve: the mod would change nothing and log:\n"
                              r"  binding\.ini \[kartemu \w+\]: CourseUnload: pattern not found\n$")

    def test_a_file_for_another_build_fits_no_section(self):
        with open(BINDING, encoding="ascii") as file:
            text = re.sub(r"^imagesize=.*$", "imagesize=0x1000", file.read(), flags=re.M)
        with tempfile.TemporaryDirectory() as folder:
            status, out, _ = self.run_tool(PROGRAM, self.write(folder, "binding.ini", text))
        self.assertEqual(status, 1)
        self.assertIn(": no section fits this game build (image size 0x", out)
        self.assertIn("imagesize=0x1000", out)

    def test_files_that_cannot_be_read_give_status_2(self):
        with tempfile.TemporaryDirectory() as folder:
            not_a_program = self.write(folder, "game.exe", "MZ but nothing more")
            for arguments in ([os.path.join(folder, "missing.exe"), BINDING], [not_a_program, BINDING],
                              [PROGRAM, os.path.join(folder, "missing.ini")]):
                with self.subTest(arguments=arguments):
                    status, _, err = self.run_tool(*arguments)
                    self.assertEqual(status, 2)
                    self.assertRegex(err, r"^kartmod-bind: .*(missing|game\.exe)")

    def test_a_game_file_too_big_to_hold_is_refused_with_its_size(self):
        with tempfile.TemporaryDirectory() as folder:
            for size, shown in ((600 << 20, "600.0 MiB"), (3 << 30, "3072.0 MiB")):
                with self.subTest(size=shown):
                    big = os.path.join(folder, "big.exe")
                    with open(big, "wb") as file:
                        file.truncate(size)  # sparse: nothing written
                    status, out, err = self.run_tool(big, BINDING)
                    self.assertEqual((status, out), (2, ""))
                    self.assertEqual(err.strip(), f"kartmod-bind: {host_path(big)}: {shown} is more than a game file "
                                                  "can be (512.0 MiB at most)")

    @unittest.skipIf(WINE, "FIFOs are made on Linux")
    def test_a_fifo_or_a_folder_is_not_a_regular_file(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            for arguments, reason in (([fifo, BINDING], ": is not a regular file"), ([folder, BINDING], ": is a folder"),
                                      ([PROGRAM, fifo], ": not a regular file"), ([PROGRAM, folder], ": not a regular file")):
                with self.subTest(arguments=arguments):
                    status, _, err = self.run_tool(*arguments)
                    self.assertEqual(status, 2)
                    self.assertIn(reason, err)


    def test_kartmod_config_tells_the_player_what_binding_ini_is(self):
        with open(BINDING, encoding="ascii") as file:
            good = file.read()
        broken = re.sub(r"^FogSwitch=.*\n", "", good, flags=re.M)
        # (binding.ini's text or None for none, with --game, status, what the report says)
        cases = [
            (None, False, 0, "binding.ini  none: in the game the mod changes nothing without one"),
            (None, True, 1, "problem: binding.ini: not in the mod folder"),
            (good, False, 0, "binding.ini  1 section: [kartemu "),
            (good, True, 0, ", every entry resolves"),
            (broken, True, 1, "FogSwitch: missing (kartmod-bind check tells entry by entry)"),
            (good + good, False, 1, "refused by the mod: section [kartemu"),
        ]
        for number, (text, with_game, status, says) in enumerate(cases):
            with self.subTest(case=number), tempfile.TemporaryDirectory() as folder:
                mod = os.path.join(folder, "kartmod")
                shutil.copytree(MOD_DIR, mod)
                if text is not None:
                    self.write(mod, "binding.ini", text)
                arguments = [host_path(mod)] + (["--game", host_path(PROGRAM)] if with_game else [])
                result = subprocess.run(CONFIG_TOOL + arguments, capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(says, result.stdout)
                self.assertIn("not shipped  texture archives building_obj, bgCustom, bg3B", result.stdout)


if __name__ == "__main__":
    unittest.main()
