#!/usr/bin/env python3
"""Mutation testing of the mod: each mutant is one deliberate break of the mod's
source that a real mistake could make, listed in the table scripts/mutants.toml.
Each is applied to a scratch copy of the repository, rebuilt and run against
every test of the linux32 build but the valgrind runs: the fast tests (the unit
tests and the integration scenarios) first, then the rest (the tools' tests, the
fuzz replays and the short fuzz round).  A mutant marked `sanitize = true` is
also run against the linux32-asan build's tests, for a fault only the
sanitizers see.

Every mutant ends in one of four outcomes:
  killed     the rebuilt mod fails a test (a test that hangs past its time counts),
             or a check the build runs with it (the model files staged through the
             mod's reader, the emulator's binding file written through its
             pattern search);
  SURVIVED   every test still passes: the tests cannot see this fault;
  INVALID    the mutant does not apply (its text no longer occurs exactly once)
             or the mutated tree does not compile: the table entry must be fixed;
  TIMEOUT    the mutant's build and tests together ran past --timeout.
Prints one line per mutant as it ends, then the totals and every mutant that was
not killed; exits 0 when all were killed, 1 otherwise, 2 when the unchanged tree
does not build or pass the fast tests.

  python3 scripts/mutants.py [-j N] [--timeout S] [--list] [NAME ...]
  make mutants [MUTANTS="M1 tint"] [MUTANT_JOBS=N]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "scripts", "mutants.toml")
# Inside the build folder, so that the compiler cache sees the same relative paths.
SCRATCH = os.path.join(ROOT, "build", "mutants")
FAST_TESTS = r"^unit_tests|^integration\."
SLOW_LABELS = "valgrind"  # runs no mutant takes: minutes each, and they see what the sanitizers see
FETCHED = [os.path.join("build", "httplib")]  # scripts/setup's downloads that the build reads
TEST_TIMEOUT = 120  # seconds for a test that sets no time of its own: a mod that hangs fails it


class Mutant:
    def __init__(self, row):
        self.name = row["name"]
        self.area = row["area"]
        self.breaks = row["breaks"]
        self.file = row["file"]
        if "edits" in row:
            self.edits = [tuple(edit) for edit in row["edits"]]
        else:
            self.edits = [(row["from"], row["to"])]
        if not self.edits or any(len(edit) != 2 for edit in self.edits):
            raise ValueError(f"{TABLE}: mutant {self.name}: every edit is [text, replacement]")
        self.sanitize = row.get("sanitize", False)
        if not isinstance(self.sanitize, bool):
            raise ValueError(f"{TABLE}: mutant {self.name}: sanitize is true or false")


def load_table():
    with open(TABLE, "rb") as file:
        rows = tomllib.load(file)["mutant"]
    mutants = [Mutant(row) for row in rows]
    names = [m.name for m in mutants]
    doubled = sorted({n for n in names if names.count(n) > 1})
    if doubled:
        raise ValueError(f"{TABLE}: mutant names used twice: {', '.join(doubled)}")
    return mutants


class TimedOut(Exception):
    pass


def run(command, cwd, log, deadline):
    """Runs a command into the log; its return code.  Raises TimedOut (after
    ending the command and everything it started) when the deadline passes."""
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            return process.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            out.write(f"\n(timed out: {' '.join(command[:2])})\n")
            raise TimedOut(command[0]) from None


def copy_tree(tree):
    """The repository's files as they are in the work tree, tracked and new;
    files that are no longer there are removed from the copy's source folders."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT, check=True,
                            capture_output=True).stdout.decode().split("\0")
    wanted = set()
    for name in filter(None, listed):
        source, target = os.path.join(ROOT, name), os.path.join(tree, name)
        if not os.path.isfile(source):
            continue
        wanted.add(os.path.normpath(target))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target) or open(source, "rb").read() != open(target, "rb").read():
            # A copy dated now: the source's own date may be older than the
            # copy's objects built from its earlier text, which the build would keep.
            shutil.copyfile(source, target)
            shutil.copymode(source, target)
    for folder, dirs, files in os.walk(tree):
        if folder == tree:
            dirs[:] = [d for d in dirs if d not in ("build", "dist", ".git")]
        for name in files:
            path = os.path.normpath(os.path.join(folder, name))
            if path not in wanted:
                os.remove(path)


def apply(tree, mutant):
    """The mutated file's text, or None and the reason it does not apply."""
    with open(os.path.join(tree, mutant.file), encoding="utf-8") as file:
        content = file.read()
    for text, replacement in mutant.edits:
        found = content.count(text)
        if found != 1:
            return None, f"{mutant.file}: the text to change occurs {found} times, expected once: {text!r}"
        content = content.replace(text, replacement)
    return content, None


def failed_tests(log):
    """The tests ctest named as failed in the log's last run."""
    with open(log) as file:
        lines = file.read().splitlines()
    try:
        start = len(lines) - 1 - lines[::-1].index("The following tests FAILED:")
    except ValueError:
        return []
    names = []
    for line in lines[start + 1:]:
        if " - " not in line:
            break
        names.append(line.split(" - ", 1)[1].split(" (")[0])
    return names


# What a compile or a link makes: a build step that fails to make one of these
# means the mutant is not valid code.  A program in bin/ has no extension on
# Linux; a file there that has one (the emulator's binding file, written by a
# program that runs the mod's pattern search) is a check's.
CODE = re.compile(r"(\.(o|obj|a|so|dll|exe)|(^|/)bin/[^/.]+)$")


def failed_check(log, offset):
    """When every build step that failed from `offset` on was a check (a step that
    runs a program built from the mutant, such as staging the model files through
    the mod's reader), the first such step's first output; None when a compile or
    link failed."""
    with open(log) as file:
        file.seek(offset)
        failed = [line.split()[1:] for line in file.read().splitlines() if line.startswith("FAILED: ")]
    if not failed or any(CODE.search(output) for outputs in failed for output in outputs):
        return None
    return failed[0][0] if failed[0] else None


# Tests left out of every run (--exclude), as a ctest regular expression.
EXCLUDED = None


def excluded(*more):
    """The ctest arguments that leave out the excluded tests and `more`."""
    patterns = [p for p in (*more, EXCLUDED) if p]
    return ["-E", "|".join(patterns)] if patterns else []


class Slot:
    """One scratch copy of the work tree with its own build folders: linux32, and
    linux32-asan once a mutant marked for the sanitizers needs it."""

    def __init__(self, index):
        self.tree = os.path.join(SCRATCH, f"slot{index}")
        self.build = os.path.join(self.tree, "build", "linux32")
        self.sanitized = os.path.join(self.tree, "build", "linux32-asan")
        self.sanitized_ready = False

    @staticmethod
    def build_command(build, jobs=1):
        return ["cmake", "--build", build, "-j", str(jobs)]

    @staticmethod
    def test_command(build, *selection, jobs=1):
        return ["ctest", "--test-dir", build, *selection, "-LE", SLOW_LABELS, "-j", str(jobs),
                "--timeout", str(TEST_TIMEOUT), "--stop-on-failure", "--output-on-failure"]

    def stages(self, sanitize):
        """(build folder, ctest command) in the order a mutant meets them: for
        a mutant marked for the sanitizers their fast tests first, which are to
        see it; the fast tests; the linux32 rest."""
        stages = []
        if sanitize:
            stages.append((self.sanitized, self.test_command(self.sanitized, "-R", FAST_TESTS, *excluded())))
        stages.append((self.build, self.test_command(self.build, "-R", FAST_TESTS, *excluded())))
        stages.append((self.build, self.test_command(self.build, *excluded(FAST_TESTS))))
        return stages

    def configure(self, build, preset, log, deadline):
        if os.path.exists(os.path.join(build, "build.ninja")):
            return True
        return run(["cmake", "--preset", preset], self.tree, log, deadline) == 0

    def prepare(self, log, deadline):
        """Copies the work tree, configures and builds it; None when that works, else what failed."""
        os.makedirs(self.tree, exist_ok=True)
        copy_tree(self.tree)
        # What scripts/setup fetches into the build folder (the studio's HTTP
        # header) lies outside the tracked files: each copy takes it too.
        for fetched in FETCHED:
            source = os.path.join(ROOT, fetched)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(self.tree, fetched), dirs_exist_ok=True)
        if not self.configure(self.build, "linux32", log, deadline):
            return "does not configure"
        if run(self.build_command(self.build), self.tree, log, deadline) != 0:
            return "does not build"
        return None

    def prepare_sanitized(self, log, deadline, jobs=1):
        """Builds the unchanged tree's linux32-asan folder the first time it is needed."""
        if self.sanitized_ready:
            return None
        if not self.configure(self.sanitized, "linux32-asan", log, deadline):
            return "does not configure for the sanitizers"
        if run(self.build_command(self.sanitized, jobs), self.tree, log, deadline) != 0:
            return "does not build for the sanitizers"
        self.sanitized_ready = True
        return None

    def try_mutant(self, mutant, log, deadline):
        """(outcome, detail) for one mutant, the slot's tree restored after it."""
        path = os.path.join(self.tree, mutant.file)
        with open(path, encoding="utf-8") as file:
            original = file.read()
        mutated, reason = apply(self.tree, mutant)
        if mutated is None:
            return "INVALID", reason
        if mutant.sanitize:
            problem = self.prepare_sanitized(log, deadline)
            if problem:
                return "INVALID", f"the unchanged tree {problem}"
        with open(log, "a") as out:
            out.write(f"\n==== {mutant.name}: {mutant.breaks}\n")
        try:
            with open(path, "w", encoding="utf-8") as file:
                file.write(mutated)
            try:
                built = set()
                for build, tests in self.stages(mutant.sanitize):
                    if build not in built:
                        built.add(build)
                        built_from = os.path.getsize(log)
                        if run(self.build_command(build), self.tree, log, deadline) != 0:
                            check = failed_check(log, built_from)
                            if check is None:
                                return "INVALID", "the mutated tree does not compile"
                            return "killed", f"by the build's check of {check}"
                    if run(tests, self.tree, log, deadline) != 0:
                        where = "" if build == self.build else " (sanitizers)"
                        return "killed", "by " + (", ".join(failed_tests(log)) or "ctest") + where
                return "SURVIVED", ""
            except TimedOut as timeout:
                return "TIMEOUT", f"{timeout} ran past the mutant's time"
        finally:
            with open(path, "w", encoding="utf-8") as file:
                file.write(original)
            # The sanitizers' folder is built again from the restored file
            # before its next mutant, by that mutant's own build step.


def main():
    parser = argparse.ArgumentParser(description="Breaks the mod on purpose and checks that the fast tests see it.")
    parser.add_argument("names", nargs="*", help="mutants to try (default: all of them)")
    parser.add_argument("-j", "--jobs", type=int, default=4,
                        help="mutants tried at once, each building and testing on one core (default 4, at most 4)")
    parser.add_argument("--timeout", type=int, default=1800,
                        help="seconds one mutant's rebuild and tests may take (default 1800)")
    parser.add_argument("--list", action="store_true", help="print the table and stop")
    parser.add_argument("--exclude", metavar="REGEX",
                        help="leave out the tests ctest names by REGEX (a test the unchanged tree fails for a "
                             "reason of its own); the run says so")
    args = parser.parse_args()
    global EXCLUDED
    EXCLUDED = args.exclude
    try:
        mutants = load_table()
    except (OSError, ValueError, KeyError, tomllib.TOMLDecodeError) as error:
        print(f"mutants: {error}", file=sys.stderr)
        return 2
    if args.list:
        for m in mutants:
            print(f"{m.name:20} {m.area:18} {m.breaks}" + (" [sanitizers]" if m.sanitize else ""))
        return 0
    chosen = args.names
    unknown = [name for name in chosen if name not in {m.name for m in mutants}]
    if unknown:
        print("mutants: no such mutant: " + ", ".join(unknown), file=sys.stderr)
        return 2
    mutants = [m for m in mutants if not chosen or m.name in chosen]
    jobs = max(1, min(args.jobs, 4, len(mutants)))

    if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
        os.environ["CMAKE_CXX_COMPILER_LAUNCHER"] = os.environ["CMAKE_C_COMPILER_LAUNCHER"] = "ccache"
    # The slots' trees differ only in their folder: let them share cached objects.
    os.environ.setdefault("CCACHE_BASEDIR", ROOT)
    os.environ.setdefault("CCACHE_NOHASHDIR", "1")
    # The short fuzz round builds its targets with one compiler too.
    os.environ.setdefault("FUZZ_BUILD_JOBS", "1")
    logs = os.path.join(SCRATCH, "logs")
    os.makedirs(logs, exist_ok=True)

    slots = [Slot(i + 1) for i in range(jobs)]
    print(f"mutants: {len(mutants)} mutants, {jobs} at a time; logs in {logs}", flush=True)
    if EXCLUDED:
        print(f"mutants: leaving out the tests {EXCLUDED!r}: a mutant only they would catch survives", flush=True)
    problems = []

    def prepare(slot):
        log = os.path.join(logs, f"{os.path.basename(slot.tree)}.log")
        open(log, "w").close()
        try:
            problem = slot.prepare(log, time.monotonic() + 3600)
        except TimedOut:
            problem = "took more than an hour to build"
        if problem:
            problems.append(f"{slot.tree}: the unchanged tree {problem}; see {log}")

    threads = [threading.Thread(target=prepare, args=(slot,)) for slot in slots]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if not problems:
        # Every test the mutants meet, on the unchanged tree, the slots' cores shared.
        log = os.path.join(logs, "unchanged.log")
        open(log, "w").close()
        first = slots[0]
        deadline = time.monotonic() + 3600
        builds = [first.build]
        try:
            if any(m.sanitize for m in mutants):
                problem = first.prepare_sanitized(log, deadline, jobs)
                if problem:
                    problems.append(f"{first.tree}: the unchanged tree {problem}; see {log}")
                builds.append(first.sanitized)
            for build in builds if not problems else []:
                if run(first.test_command(build, *excluded(), jobs=jobs), first.tree, log, deadline) != 0:
                    problems.append(f"the unchanged mod fails {', '.join(failed_tests(log))} in {build}; see {log}")
                    break
        except TimedOut:
            problems.append(f"the unchanged mod's tests took more than an hour; see {log}")
    if problems:
        for problem in problems:
            print(f"mutants: {problem}", file=sys.stderr)
        return 2

    free = list(slots)
    pending = list(mutants)
    freed = threading.Condition()
    lock = threading.Lock()
    results = {}

    def take():
        """A free slot and the next mutant it can try, or None when none is
        left: a mutant for the sanitizers goes to a slot whose sanitizers'
        build is made, when there is such a slot at all, and the others go on
        in the other slots meanwhile."""
        with freed:
            while pending:
                ready = any(slot.sanitized_ready for slot in slots)
                for slot in free:
                    mutant = next((m for m in pending if not m.sanitize or slot.sanitized_ready or not ready), None)
                    if mutant is not None:
                        free.remove(slot)
                        pending.remove(mutant)
                        return slot, mutant
                freed.wait()
            return None

    def give_back(slot):
        with freed:
            free.append(slot)
            freed.notify_all()

    def attempt(slot, mutant):
        try:
            log = os.path.join(logs, f"{mutant.name}.log")
            open(log, "w").close()
            start = time.monotonic()
            try:
                outcome, detail = slot.try_mutant(mutant, log, start + args.timeout)
            except Exception as error:  # a broken slot must not end the whole run
                outcome, detail = "INVALID", f"the run failed: {error!r}"
            seconds = time.monotonic() - start
        finally:
            give_back(slot)
        with lock:
            results[mutant.name] = (outcome, detail)
            print(f"{mutant.name:20} {outcome:9} {mutant.breaks} [{seconds:.0f} s] {detail}".rstrip(), flush=True)

    def work():
        while (taken := take()) is not None:
            attempt(*taken)

    workers = [threading.Thread(target=work) for _ in slots]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()

    counts = {outcome: 0 for outcome in ("killed", "SURVIVED", "INVALID", "TIMEOUT")}
    for outcome, _ in results.values():
        counts[outcome] += 1
    print(f"\n{len(mutants)} mutants: {counts['killed']} killed, {counts['SURVIVED']} survived, "
          f"{counts['INVALID']} invalid, {counts['TIMEOUT']} timed out")
    for m in mutants:
        outcome, detail = results[m.name]
        if outcome != "killed":
            print(f"{outcome.lower()}: {m.name}: {m.breaks}" + (f" ({detail})" if detail else ""))
    return 0 if counts["killed"] == len(mutants) else 1


if __name__ == "__main__":
    sys.exit(main())
