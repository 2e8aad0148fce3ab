"""Every program's outputs, as a table: an output is written whole or not at
all (a failure leaves the old file as it was, names the real cause and leaves
nothing behind), and an output that is one of the program's inputs, through
whatever name or link, is refused.

Environment: KARTEMU, HVNMDL, KARTMOD_CONFIG (each a command, "wine X.exe"
for the win32 build), KARTMOD_MOD_DIR (the staged mod folder).  The full-disk
rows need a private mount of a tiny tmpfs (`unshare -m`, as root); they are
skipped where that is not allowed.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = {name: shlex.split(os.environ[variable])
            for name, variable in (("kartemu", "KARTEMU"), ("hvnmdl", "HVNMDL"),
                                   ("kartmod-config", "KARTMOD_CONFIG"))}
WINDOWS = PROGRAMS["hvnmdl"][0] == "wine"
MOD_DIR = os.environ["KARTMOD_MOD_DIR"]
MODEL = os.path.join(MOD_DIR, "asset", "bg", "bg_1a.hvnmdl")
OLD = b"the old file\n"


def run(command, cwd=None):
    """Status and standard error."""
    with tempfile.TemporaryFile() as err:
        # Files, not pipes: wine's helper processes keep inherited pipes open.
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                cwd=cwd, timeout=300).returncode
        err.seek(0)
        return status, err.read().decode(errors="replace").replace("\r\n", "\n")


class Outputs(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="outputs_")
        cls.inputs = {}
        for name, text in (("source.json", open(os.path.join(HERE, "hvnmdl", "small.json")).read()),
                           ("shape.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
                           ("script.txt", "init\ncourse 2\nload\nframe 1\nbackground 0\nunload\n"),
                           ("set.json", '{"objects": [{"kind": "GATE", "position": [0, 0, 0]}]}')):
            cls.inputs[name] = os.path.join(cls.dir, name)
            with open(cls.inputs[name], "w") as file:
                file.write(text)
        cls.inputs["model.hvnmdl"] = os.path.join(cls.dir, "model.hvnmdl")
        shutil.copy(MODEL, cls.inputs["model.hvnmdl"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def commands(self):
        """(name, program, input, arguments(OUT), output name) of every program output."""
        i = self.inputs
        rows = [
            ("hvnmdl build", "hvnmdl", i["source.json"], lambda out: ["build", i["source.json"], out], "o.hvnmdl"),
            ("hvnmdl export", "hvnmdl", i["model.hvnmdl"], lambda out: ["export", i["model.hvnmdl"], out], "o.glb"),
            ("hvnmdl objects", "hvnmdl", i["set.json"], lambda out: ["objects", i["set.json"], out], "o.bin"),
            ("kartmod-config", "kartmod-config", None, lambda out: ["--print-default", out], "config.ini"),
            ("kartemu --trace", "kartemu", i["script.txt"], lambda out: ["--quiet", "--trace", out, i["script.txt"]],
             "trace.jsonl"),
            ("kartemu --dump", "kartemu", i["script.txt"], lambda out: ["--quiet", "--dump", out, i["script.txt"]],
             "dump.json"),
        ]
        if not WINDOWS:
            rows += [
                ("hvnmdl import", "hvnmdl", i["shape.obj"], lambda out: ["import", i["shape.obj"], out], "o.hvnmdl"),
                ("hvnmdl render", "hvnmdl", i["model.hvnmdl"],
                 lambda out: ["render", i["model.hvnmdl"], out, "--size", "64x48"], "o.png"),
            ]
        return rows

    def fresh_folder(self):
        folder = tempfile.mkdtemp(dir=self.dir)
        return folder

    def assert_only(self, folder, names):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names), "nothing is left behind")

    def test_an_output_is_written_whole_and_takes_the_old_ones_place(self):
        for name, program, _, arguments, out_name in self.commands():
            with self.subTest(command=name):
                folder = self.fresh_folder()
                out = os.path.join(folder, out_name)
                with open(out, "wb") as file:
                    file.write(OLD)
                os.chmod(out, 0o640)
                status, err = run(PROGRAMS[program] + arguments(out))
                self.assertEqual(status, 0, err)
                with open(out, "rb") as file:
                    self.assertNotEqual(file.read(), OLD)
                if not WINDOWS:
                    self.assertEqual(os.stat(out).st_mode & 0o777, 0o640, "the old file's permissions")
                self.assert_only(folder, [out_name])

    def test_an_output_that_cannot_be_written_names_the_cause(self):
        for name, program, _, arguments, out_name in self.commands():
            folder = self.fresh_folder()
            os.mkdir(os.path.join(folder, "a folder"))
            cases = [
                ("a folder that is not there", os.path.join(folder, "none", out_name), "none does not exist"),
                ("a folder", os.path.join(folder, "a folder"), "a folder"),
            ]
            for case, out, cause in cases:
                with self.subTest(command=name, case=case):
                    status, err = run(PROGRAMS[program] + arguments(out))
                    self.assertNotEqual(status, 0)
                    self.assertIn(out, err)
                    self.assertIn(cause, err)
                    self.assert_only(folder, ["a folder"])

    def test_a_full_disk_keeps_the_old_file_as_it_was(self):
        if run(["unshare", "-m", "true"])[0] != 0:
            self.skipTest("no private mounts here")
        if WINDOWS:
            self.skipTest("wine's server, which opens the files, does not see a private mount")
        for name, program, _, arguments, out_name in self.commands():
            with self.subTest(command=name):
                # A tmpfs of one page, which the old file takes.
                disk = tempfile.mkdtemp(dir=self.dir)
                out = os.path.join(disk, out_name)
                command = " ".join(shlex.quote(word) for word in PROGRAMS[program] + arguments(out))
                shell = (f"mount -t tmpfs -o size=4k tmpfs {shlex.quote(disk)} && "
                         f"printf 'the old file\\n' > {shlex.quote(out)} && {{ {command}; echo status $? >&2; }} && "
                         f"cat {shlex.quote(out)} >&2 && ls -A {shlex.quote(disk)} >&2")
                _, err = run(["unshare", "-m", "sh", "-c", shell])
                self.assertIn(f"{out}: cannot be written: the disk is full; the old file is kept as it was", err)
                status = int(err.split("status ")[1].split()[0])
                self.assertIn(status, (1, 2), err)
                # The old file, then the folder's listing: the old file alone.
                self.assertTrue(err.rstrip().endswith(f"the old file\n{out_name}"), err)

    def test_an_output_that_is_the_input_is_refused(self):
        for name, program, given, arguments, out_name in self.commands():
            if given is None:
                continue
            folder = self.fresh_folder()
            hard = os.path.join(folder, "hard" + os.path.splitext(given)[1])
            os.link(given, hard)
            soft = os.path.join(folder, "soft" + os.path.splitext(given)[1])
            os.symlink(given, soft)
            with open(given, "rb") as file:
                before = file.read()
            for case, out in (("the same name", given), ("another spelling", os.path.join(self.dir, ".", os.path.basename(given))),
                              ("a hard link", hard), ("a symbolic link", soft)):
                with self.subTest(command=name, case=case):
                    status, err = run(PROGRAMS[program] + arguments(out))
                    self.assertIn(status, (1, 2), err)
                    self.assertIn("name another output file, the input is kept as it was", err)
                    with open(given, "rb") as file:
                        self.assertEqual(file.read(), before)
                    self.assert_only(folder, [os.path.basename(hard), os.path.basename(soft)])


if __name__ == "__main__":
    unittest.main()
