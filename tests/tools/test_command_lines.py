"""The one command-line style of kartemu, hvnmdl, kartmod-config and kartmod-bind, as a table:
usage mistakes exit 2 with the program's name and a one-line hint, --version,
short usage names, files given where they don't belong get one line naming the
path and what was expected, success says so in one line unless --quiet.

Paths are given as Linux absolute paths on purpose: under wine the Windows
builds must take them as paths, not as Windows-style /options.

Environment: KARTEMU, HVNMDL, KARTMOD_CONFIG, KARTMOD_BIND (each a command, "wine X.exe"
for the win32 build), KARTMOD_MOD_DIR (the staged mod folder), KARTMOD_VERSION.
"""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

PROGRAMS = {name: shlex.split(os.environ[variable])
            for name, variable in (("kartemu", "KARTEMU"), ("hvnmdl", "HVNMDL"),
                                   ("kartmod-config", "KARTMOD_CONFIG"), ("kartmod-bind", "KARTMOD_BIND"))}
MOD_DIR = os.environ["KARTMOD_MOD_DIR"]
VERSION = os.environ["KARTMOD_VERSION"]
MODEL = os.path.join(MOD_DIR, "asset", "bg", "bg_1a.hvnmdl")


def run(program, *args, cwd=None):
    """Status, standard output and standard error, line ends made plain."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        # Files, not pipes: wine's helper processes keep inherited pipes open.
        status = subprocess.run(PROGRAMS[program] + list(args), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, cwd=cwd, timeout=120).returncode
        out.seek(0)
        err.seek(0)
        return (status, out.read().decode(errors="replace").replace("\r\n", "\n"),
                err.read().decode(errors="replace").replace("\r\n", "\n"))


class CommandLines(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="command_lines_")
        cls.obj = os.path.join(cls.dir, "shape.obj")
        with open(cls.obj, "w") as file:
            file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        cls.objects = os.path.join(cls.dir, "objects.json")
        with open(cls.objects, "w") as file:
            file.write('{"objects": [{"kind": "GATE", "position": [0, 0, 40]}]}\n')
        cls.script = os.path.join(cls.dir, "script.txt")
        with open(cls.script, "w") as file:
            file.write("init\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_every_program_has_version_help_and_one_line_usage_errors(self):
        for program in PROGRAMS:
            with self.subTest(program=program, case="--version"):
                status, out, err = run(program, "--version")
                self.assertEqual((status, out, err), (0, f"{program} {VERSION}\n", ""))
            with self.subTest(program=program, case="--help"):
                status, out, _ = run(program, "--help")
                self.assertEqual(status, 0)
                # The short name, never the path the program was started by.
                self.assertTrue(out.startswith(program) or f"Usage: {program} " in out, out)
                self.assertNotIn(os.sep + program, out)
                self.assertIn("--version", out)
            for args in (["--no-such-option"], ["one", "two", "three", "four"]):
                with self.subTest(program=program, case=args):
                    status, out, err = run(program, *args)
                    self.assertEqual(status, 2, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertTrue(err.startswith(program + ": "), err)
                    self.assertIn("--help)", err)

    def test_usage_mistakes_are_told_in_the_programs_own_words(self):
        cases = [
            # program, arguments, the line on standard error
            ("hvnmdl", ["--bogus"], "hvnmdl: unknown option --bogus (see hvnmdl --help)"),
            ("hvnmdl", ["info", "--bogus", MODEL], "hvnmdl: unknown option --bogus (see hvnmdl info --help)"),
            # The Windows build draws no pictures and offers no render.
            ("hvnmdl", [], "hvnmdl: expected a command (info, check, build, objects, import, import-obj, export%s) "
                           "(see hvnmdl --help)" % ("" if os.environ["HVNMDL"].startswith("wine") else ", render")),
            ("kartemu", ["--bogus"], "kartemu: unknown option --bogus (see kartemu --help)"),
            ("kartemu", ["a", "b", "c"], "kartemu: 2 arguments too many: b c (see kartemu --help)"),
            ("kartmod-config", ["a", "b"], "kartmod-config: one argument too many: b (see kartmod-config --help)"),
        ]
        for program, args, line in cases:
            with self.subTest(program=program, args=args):
                self.assertEqual(run(program, *args), (2, "", line + "\n"))

    def test_a_folder_a_missing_file_or_a_file_of_another_kind_gets_one_line(self):
        missing = os.path.join(self.dir, "nothere.hvnmdl")
        cases = [
            # program, arguments, status, the line on standard error
            ("kartemu", [self.dir], 2, f"kartemu: {self.dir}: is a folder (expected a script file)"),
            ("kartemu", [missing], 2, f"kartemu: {missing}: no such file (expected a script file)"),
            ("hvnmdl", ["check", self.dir], 2, f"hvnmdl: {self.dir}: is a folder (expected a model file, .hvnmdl)"),
            ("hvnmdl", ["info", missing], 2, f"hvnmdl: {missing}: no such file (expected a model file, .hvnmdl)"),
            ("hvnmdl", ["check", self.obj], 1,
             f"hvnmdl: {self.obj}: not a model file, it starts with none of KTRMDL, HVNMDL, HVNBMDL "
             "(expected a model file, .hvnmdl)"),
            ("hvnmdl", ["import-obj", missing, os.path.join(self.dir, "out.hvnmdl")], 2,
             f"hvnmdl: {missing}: no such file (expected a Wavefront OBJ file)"),
            ("hvnmdl", ["objects", missing, os.path.join(self.dir, "out.bin")], 2,
             f"hvnmdl: {missing}: no such file (expected an object-set source, .json)"),
            ("hvnmdl", ["inf", missing], 2, "hvnmdl: unknown command 'inf' (see hvnmdl --help)"),
            ("kartmod-config", [missing], 2, None),
            ("kartmod-bind", [self.dir], 2, f"kartmod-bind: {self.dir}: is a folder (expected a 32-bit game program, .exe)"),
            ("kartmod-bind", ["parts", missing], 2,
             f"kartmod-bind: {missing}: no such file (expected a 32-bit game program, .exe)"),
            ("kartmod-bind", ["bytes", self.obj, "zz"], 2, "kartmod-bind: 'zz' is no hexadecimal address (see kartmod-bind --help)"),
        ]
        for program, args, status, line in cases:
            with self.subTest(program=program, args=args):
                got_status, out, err = run(program, *args)
                self.assertEqual(got_status, status, err)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                if line is not None:
                    self.assertEqual(err, line + "\n")
                else:
                    self.assertTrue(err.startswith(f"{program}: {missing}"), err)

    def test_paths_and_places_are_named_as_the_user_knows_them(self):
        # A relative path in the system's own form: with backslashes on Windows.
        separator = "\\" if os.environ["HVNMDL"].startswith("wine") else "/"
        mod = self.copied_mod("mod")
        model = separator.join(["mod", "asset", "bg", "bg_2a.hvnmdl"])
        sets = os.path.join(mod, "resource", "gd_PC", "VK_CART_2A.bin")
        with open(sets, "r+b") as file:
            file.truncate(20)
        cwd = os.path.dirname(mod)
        status, out, err = run("hvnmdl", "info", model, cwd=cwd)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(model + ": basic format, "), out.splitlines()[0])
        status, out, err = run("kartemu", "--mod", mod, cwd=cwd)
        # Without a script the message names the command of the session it runs.
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("kartemu: `race standard` (run without a script): "), err)
        self.assertTrue(err.endswith("VK_CART_2A.bin: offset 8: expected 15 entries of 40 bytes (600 bytes) after "
                                     "the header, found 12 bytes\n"), err)

    def test_success_says_so_in_one_line_unless_quiet(self):
        model = os.path.join(self.dir, "shape.hvnmdl")
        default = os.path.join(self.dir, "default.ini")
        glb = os.path.join(self.dir, "shape.glb")
        objects = os.path.join(self.dir, "objects.bin")
        cases = [
            ("hvnmdl", ["check", MODEL], f"{MODEL}: the mod loads it\n"),
            ("hvnmdl", ["export", MODEL, glb], f"wrote {glb} from {MODEL}\n"),
            ("hvnmdl", ["objects", self.objects, objects], f"wrote {objects} from {self.objects}\n"),
            ("kartmod-config", ["--print-default", default], f"wrote {default}\n"),
        ]
        # The Windows build of hvnmdl has no importer.
        if not os.environ["HVNMDL"].startswith("wine"):
            cases.insert(1, ("hvnmdl", ["import-obj", self.obj, model],
                             f"wrote {model} (chunk format) from {self.obj}; the mod loads it\n"))
            picture = os.path.join(self.dir, "shape.png")
            cases.insert(2, ("hvnmdl", ["render", MODEL, picture, "--size", "64x48"],
                             f"wrote {picture} from {MODEL}\n"))
        for program, args, line in cases:
            for quiet in (False, True):
                with self.subTest(program=program, args=args, quiet=quiet):
                    status, out, err = run(program, *args, *(["--quiet"] if quiet else []))
                    self.assertEqual(status, 0, err)
                    self.assertEqual(out, "" if quiet else line)
        with open(default, encoding="utf-8") as file:
            self.assertIn("[tracks]", file.read())

    def copied_mod(self, *parts):
        """A copy of the staged mod folder at the parts under a fresh folder."""
        folder = os.path.join(tempfile.mkdtemp(dir=self.dir), *parts)
        shutil.copytree(MOD_DIR, folder, symlinks=False)
        return folder

    def test_kartmod_config_names_each_install_mistake_with_what_to_do(self):
        nested = self.copied_mod("mods", "kartmod", "kartmod")
        outer = os.path.dirname(nested)
        # The program joins names with its system's separator.
        sep = "\\" if os.environ["KARTMOD_CONFIG"].startswith("wine") else "/"
        shown_nested = outer + sep + "kartmod"
        no_config = self.copied_mod("mods", "kartmod")
        os.remove(os.path.join(no_config, "config.ini"))
        damaged = self.copied_mod("mods", "kartmod")
        tall = os.path.join(damaged, "asset", "obj_kart_building", "model_tallbuilding.hvnmdl")
        with open(tall, "r+b") as file:
            file.truncate(100)
        reason = "offset 0x0000000C: expected chunk-list offset from 0x00000010 to the file size 0x00000064, found"
        if not os.environ["HVNMDL"].startswith("wine"):
            # The words hvnmdl check gives, which the player's zip does not hold.
            self.assertIn(reason, run("hvnmdl", "check", tall)[1])
        cases = [
            # what the player names, the status, lines the report must hold
            (outer, 1, [f"kartmod-config: {shown_nested}{sep}config.ini",
                        f"  problem: {shown_nested}: the mod's files are one folder too deep: the loader looks for "
                        f"kartmod.dll in {outer} and starts no mod. Move everything in {shown_nested} up into "
                        f"{outer}, then delete the empty folder",
                        "  models       18 of 18 load with the mod's reader"]),
            (no_config, 1, ["  file: config.ini is not in the mod folder: the mod uses every default",
                            "      fix: to choose the courses and switches, write one with every default and edit "
                            f"it: kartmod-config --print-default {no_config}{sep}config.ini",
                            "  beginner  1      default    variant A: the mod's layout, the mod's background, "
                            "the game's music",
                            "  models       18 of 18 load with the mod's reader",
                            "  object sets  6 of 6 there"]),
            (damaged, 1, [f"  problem: {sep.join(['asset', 'obj_kart_building', 'model_tallbuilding.hvnmdl'])}: "
                          f"the mod's reader rejects it ({reason}",
                          "  models       17 of 18 load with the mod's reader"]),
        ]
        for path, status, lines in cases:
            with self.subTest(path=path):
                got_status, out, err = run("kartmod-config", path)
                self.assertEqual((got_status, err), (status, ""))
                for line in lines:
                    self.assertTrue(any(shown.startswith(line) for shown in out.splitlines()), (line, out))

    def test_kartmod_config_without_a_path_checks_the_mod_folder_it_was_installed_with(self):
        program = PROGRAMS["kartmod-config"]
        unpacked = self.copied_mod("release", "kartmod")
        os.remove(os.path.join(unpacked, "config.ini"))  # found by its library all the same
        beside_mods = self.copied_mod("game", "mods", "kartmod")
        nested = self.copied_mod("mods", "kartmod", "kartmod")
        alone = tempfile.mkdtemp(dir=self.dir)
        cases = [
            # the folder the program is copied into, the status, the mod folder the report is about
            (os.path.join(os.path.dirname(unpacked), "tools"), 1, unpacked),
            (os.path.join(os.path.dirname(os.path.dirname(beside_mods)), "tools"), 0, beside_mods),
            (beside_mods, 0, beside_mods),
            (os.path.dirname(nested), 1, nested),  # the mod one folder too deep: a problem
            (alone, 2, None),
        ]
        for folder, status, checked in cases:
            with self.subTest(folder=folder):
                os.makedirs(folder, exist_ok=True)
                copy = os.path.join(folder, os.path.basename(program[-1]))
                shutil.copy(program[-1], copy)
                PROGRAMS["copied"] = program[:-1] + [copy]
                # Started from another folder, as a double click in Explorer is.
                got_status, out, err = run("copied", "--json", cwd=self.dir)
                self.assertEqual(got_status, status, err)
                if checked is None:
                    self.assertEqual(out, "")
                    self.assertTrue(err.startswith("kartmod-config: found no mod folder (kartmod.dll or config.ini) "
                                                   "where this program stands, "), err)
                    self.assertTrue(err.endswith(" in the game's folder: kartmod-config FOLDER (or drag that folder "
                                                 "onto this program)\n"), err)
                    continue
                report = json.loads(out)
                # Under wine the program names the folder in Windows' form.
                self.assertEqual(report["install"]["folder"].replace("\\", "/").split("/")[-3:],
                                 checked.split(os.sep)[-3:])
                self.assertEqual(report["install"]["modelFiles"], 18)
        del PROGRAMS["copied"]

    def test_kartmod_config_reads_a_config_ini_under_a_folder_named_outside_ascii(self):
        # The Windows build takes its command line as wide characters and opens
        # the file by them: in the ANSI code page these letters would be lost.
        name = "Kart Ünïcødé 日本語 ✓"
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        config = os.path.join(folder, "config.ini")
        with open(config, "w", encoding="utf-8") as file:
            file.write("[tracks]\nexpert=2\n[system]\nmusic=false\n")
        for path in (folder, config):
            with self.subTest(path=path):
                status, out, err = run("kartmod-config", "--json", path)
                self.assertIn(status, (0, 1), err)
                report = json.loads(out)
                self.assertIn(name, report["file"])
                settings = {entry["key"]: (entry["value"], entry["source"]) for entry in report["settings"]}
                self.assertEqual(settings["expert"], (2, "file"))
                self.assertEqual(settings["music"], (False, "file"))
                self.assertEqual(settings["beginner"], (1, "default"))


if __name__ == "__main__":
    unittest.main()
