"""Runs the host emulator on a script in a temporary mod folder and reads back
what it wrote: exit status, messages, the trace and the dumps.

The build hands the test its emulator through the environment:
  KARTEMU           the command that starts the emulator ("wine <exe>" for the win32 build)
  KARTEMU_WINE      "1" when the emulator runs under wine (paths are given as Z:\\...)
  KARTMOD_LIBRARY   the staged mod library; its folder is the staged mod folder
  KARTMOD_FAKE_MODS the folder of the test build's fake mod libraries
  KARTMOD_SANITIZE  "1" for the sanitizer build
  KARTEMU_BINDING   the binding file the build wrote for the emulator's executable
  KARTEMU_BIND      "file": every run binds through that file (--bind file), each
                    mod folder holding it as binding.ini, as in the real game
  KARTEMU_CAPTURE   when set, a folder that keeps every run's trace, dumps and
                    messages (scratch paths replaced by "SCRATCH"), one file set
                    per run, named for the test: two builds' captures compare
                    with `diff -r`
"""

import json
import os
import resource
import shlex
import shutil
import subprocess
import tempfile
import unittest

COMMAND = shlex.split(os.environ.get("KARTEMU", "kartemu"))
WINE = os.environ.get("KARTEMU_WINE") == "1"
SANITIZE = os.environ.get("KARTMOD_SANITIZE") == "1"
# The valgrind runs put valgrind before the emulator on its command line.
VALGRIND = "valgrind" in os.environ.get("KARTEMU", "")
LIBRARY = os.environ.get("KARTMOD_LIBRARY", "")
STAGED_MOD = os.path.dirname(LIBRARY)
FAKE_MODS = os.environ.get("KARTMOD_FAKE_MODS", "")
CAPTURE = os.environ.get("KARTEMU_CAPTURE", "")
LIBRARY_SUFFIX = ".dll" if WINE else ".so"
BINDING = os.environ.get("KARTEMU_BINDING", "")
BIND_BY_FILE = os.environ.get("KARTEMU_BIND") == "file"

HOOKED_ROUTINES = ("CourseLoad", "CourseUnload", "CourseRivalSetUp", "CourseMusicStart",
                   "CourseBackgroundDraw")

# What the emulated host holds before the mod writes anything.
HOST_RECORD_A = "000000005001400100000000"
HOST_RECORD_B = "000000005001380100000000"
HOST_RIVAL_TUNING = [0.85, 0.35, 0.25]


def host_path(path):
    """A path as the emulator reads it: Z:\\... under wine."""
    if WINE and os.path.isabs(path):
        return "Z:" + path.replace("/", "\\")
    return path


# What each draw line says of what was drawn: the label and triangle count
# of the record, from the emulator's walk of the mod's memory.
DRAWN_FIELDS = ("label", "triangles")


class Run:
    """One run of the emulator.  `trace` leaves out the draws' DRAWN_FIELDS,
    which the scenarios that compare whole lines do not speak of; `full_trace`
    holds every line as written."""

    def __init__(self, status, stdout, stderr, trace, dumps):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.full_trace = trace
        self.trace = [{key: value for key, value in line.items() if key not in DRAWN_FIELDS} for line in trace]
        self.dumps = dumps

    @property
    def dump(self):
        """The last dump written (the one at the end of the script)."""
        return self.dumps[-1] if self.dumps else None

    @property
    def log(self):
        return [line["text"] for line in self.trace if line["call"] == "HostLog"]

    def calls(self, *names, full=False):
        return [line for line in (self.full_trace if full else self.trace) if line["call"] in names]

    def call_names(self):
        return [line["call"] for line in self.trace]

    def __repr__(self):
        return f"Run(status={self.status}, stderr={self.stderr!r})"


def read_json_objects(text):
    """Every JSON object in a text of objects written one after another."""
    decoder = json.JSONDecoder()
    objects, position = [], 0
    while True:
        while position < len(text) and text[position].isspace():
            position += 1
        if position == len(text):
            return objects
        value, position = decoder.raw_decode(text, position)
        objects.append(value)


class EmulatorTest(unittest.TestCase):
    """A test case with a scratch folder and the means to run the emulator in it."""

    maxDiff = None

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="kartemu-")
        self.scratch = self._scratch.name
        self.addCleanup(self._scratch.cleanup)
        self._runs = 0

    def make_folder(self, name, config=None):
        """A folder in the scratch space, with a config.ini when `config` is text."""
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder, exist_ok=True)
        if config is not None:
            with open(os.path.join(folder, "config.ini"), "w", newline="") as file:
                file.write(config)
        return folder

    def make_mod(self, config=None, name="mod"):
        """A mod folder holding the staged library and content, and `config` as its
        config.ini (none when None)."""
        folder = self.make_folder(name, config)
        shutil.copy2(LIBRARY, folder)
        if BIND_BY_FILE:
            shutil.copy(BINDING, os.path.join(folder, "binding.ini"))
        for entry in ("asset", "resource"):
            staged = os.path.join(STAGED_MOD, entry)
            if os.path.isdir(staged):
                os.symlink(staged, os.path.join(folder, entry))
        return folder

    def run_emulator(self, script, *options, mod=None, env=None, check_status=0, cwd=None, address_space=None):
        """Runs the script text (None: no script) with the options; the mod folder
        is `mod`, or a fresh one without a config.ini; `env` adds to the environment;
        `cwd` is the working folder (default: the test's own); `address_space`
        limits the process's address space to that many bytes (Linux)."""
        self._runs += 1
        run_dir = os.path.join(self.scratch, f"run{self._runs}")
        os.makedirs(run_dir)
        if mod is None:
            mod = self.make_mod(name=f"mod{self._runs}")
        trace_file = os.path.join(run_dir, "trace.jsonl")
        dump_file = os.path.join(run_dir, "dump.json")
        arguments = ["--mod", host_path(mod), "--trace", host_path(trace_file),
                     "--dump", host_path(dump_file), *options]
        if BIND_BY_FILE and "--bind" not in options:
            arguments += ["--bind", "file"]
        if script is not None:
            script_file = os.path.join(run_dir, "script.txt")
            with open(script_file, "w", newline="") as file:
                file.write(script)
            arguments.append(host_path(script_file))
        limit = None
        if address_space is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        # Output goes to files: wine's helper processes keep inherited pipes open.
        with open(os.path.join(run_dir, "stdout"), "w+b") as stdout, \
                open(os.path.join(run_dir, "stderr"), "w+b") as stderr:
            status = subprocess.run(COMMAND + arguments, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, env={**os.environ, **(env or {})}, cwd=cwd,
                                    timeout=120, preexec_fn=limit).returncode
            stdout.seek(0)
            stderr.seek(0)
            out = stdout.read().decode(errors="replace")
            err = stderr.read().decode(errors="replace")
        trace = []
        if os.path.exists(trace_file):
            with open(trace_file, encoding="utf-8") as file:
                trace = [json.loads(line) for line in file if line.strip()]
        dumps = []
        if os.path.exists(dump_file):
            with open(dump_file, encoding="utf-8") as file:
                dumps = read_json_objects(file.read())
        if CAPTURE:
            self._capture(run_dir, trace_file, dump_file, out, err)
        run = Run(status, out, err, trace, dumps)
        if check_status is not None:
            self.assertEqual(run.status, check_status, run.stderr)
        return run

    def _capture(self, run_dir, trace_file, dump_file, out, err):
        """Keeps this run's outputs under KARTEMU_CAPTURE, scratch paths masked."""
        os.makedirs(CAPTURE, exist_ok=True)
        stem = os.path.join(CAPTURE, f"{self.id()}.{self._runs}")
        masks = [self.scratch, host_path(self.scratch), host_path(self.scratch).replace("\\", "\\\\")]
        for suffix, source, text in (("trace", trace_file, None), ("dump", dump_file, None),
                                     ("stdout", None, out), ("stderr", None, err)):
            if source is not None:
                if not os.path.exists(source):
                    continue
                with open(source, encoding="utf-8", errors="replace") as file:
                    text = file.read()
            for mask in masks:
                text = text.replace(mask, "SCRATCH")
            with open(f"{stem}.{suffix}", "w", encoding="utf-8") as file:
                file.write(text)
