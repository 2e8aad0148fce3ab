"""The one command-line style of kartemu, hvnmdl and kartmod-config, as a table:
usage mistakes exit 2 with the program's name and a one-line hint, --version,
short usage names, files given where they don't belong get one line naming the
path and what was expected, success says so in one line unless --quiet.

Paths are given as Linux absolute paths on purpose: under wine the Windows
builds must take them as paths, not as Windows-style /options.

Environment: KARTEMU, HVNMDL, KARTMOD_CONFIG (each a command, "wine X.exe"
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
                                   ("kartmod-config", "KARTMOD_CONFIG"))}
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
            ("hvnmdl", ["inf", missing], 2, "hvnmdl: unknown command 'inf' (see hvnmdl --help)"),
            ("kartmod-config", [missing], 2, None),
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

    def test_success_says_so_in_one_line_unless_quiet(self):
        model = os.path.join(self.dir, "shape.hvnmdl")
        default = os.path.join(self.dir, "default.ini")
        glb = os.path.join(self.dir, "shape.glb")
        cases = [
            ("hvnmdl", ["check", MODEL], f"{MODEL}: the mod loads it\n"),
            ("hvnmdl", ["export", MODEL, glb], f"wrote {glb} from {MODEL}\n"),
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
