"""kartmod-bind on programs nobody here wrote: the 32-bit PE programs of Debian's
wine package and 32-bit ELF programs of this machine, taken at test time.  A
whole binding is made for each from a list of its routines' and cells'
addresses (its own symbols, read with binutils' nm) with the tool alone, and
every entry must resolve where the symbols say.  A binding is carried from one
build of a program to another (two builds of one small program, compiled here
for Linux and for Windows, the second with code and data added in front),
and each mistake a maker makes is refused, one row of a table each.

Environment: KARTMOD_BIND (the native tool).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("KARTMOD_BIND", "kartmod-bind")
WINE_PROGRAMS = "/usr/lib/i386-linux-gnu/wine/i386-windows"
ENTRY_LIST = None  # (name, kind) in the binding's order, read from the tool's skeleton

ROUTINE, HOOKED, READ, WRITTEN = "routine", "hooked", "read", "written"
CELL_BYTES = {"CoursePieceTable": 24, "PatchRecordA": 12, "PatchRecordB": 12, "TrackObjectListHeader": 8}


def tool(*arguments, check=None):
    result = subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=300)
    if check is not None:
        assert result.returncode == check, (arguments, result.returncode, result.stdout[-3000:], result.stderr)
    return result


def entries():
    """Every entry with its kind, from the skeleton's notes."""
    global ENTRY_LIST
    if ENTRY_LIST is None:
        ENTRY_LIST = []
        kind = None
        for line in tool("skeleton", check=0).stdout.splitlines():
            if line.startswith("; routine the mod hooks"):
                kind = HOOKED
            elif line.startswith("; routine"):
                kind = ROUTINE
            elif line.startswith("; cell the mod reads"):
                kind = READ
            elif line.startswith("; cell the mod writes"):
                kind = WRITTEN
            elif line.endswith("=") and not line.startswith(";"):
                ENTRY_LIST.append((line[:-1], kind))
    return ENTRY_LIST


def program_facts(path):
    """Preferred load address and the section keys, from the tool's parts."""
    out = tool("parts", path, check=0).stdout
    first = out.splitlines()[0]
    base = int(re.search(r"preferred load address (0x[0-9A-F]+)", first).group(1), 16)
    keys = "imagesize=" + re.search(r"image size (0x[0-9A-F]+)", first).group(1) + "\n"
    stamp = re.search(r"timestamp (0x[0-9A-F]+)", first)
    if stamp:
        keys += "timestamp=" + stamp.group(1) + "\n"
    parts = [(int(a, 16), int(b, 16), access) for a, b, access in
             re.findall(r"rva (0x[0-9A-F]+) to (0x[0-9A-F]+)  (\S[^ ]*(?: [a-z,]+)*)", out)]
    return base, keys, parts


def symbols(path, dynamic=False):
    """(rva-less address, type letter, name) of the defined symbols, sorted."""
    out = subprocess.run(["nm", "-D" if dynamic else "--defined-only", path] if dynamic else ["nm", path],
                         capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and re.fullmatch(r"[0-9a-fA-F]+", fields[0]):
            # 32-bit Windows names carry a leading underscore.
            name = fields[2][1:] if fields[2].startswith("_") and path.lower().endswith(".exe") else fields[2]
            found.append((int(fields[0], 16), fields[1], name))
    return sorted(set(found))


def pick_places(path, dynamic=False, routine_names=None, cell_names=None):
    """Addresses (rvas) for every entry: routines from the code's function
    symbols, at least 16 bytes apart; cells from data symbols with room for
    what the mod reads or writes there."""
    base, keys, parts = program_facts(path)
    listed = symbols(path, dynamic)

    def part_of(rva):
        return next((p for p in parts if p[0] <= rva < p[1]), None)

    addresses = sorted({address for address, _, _ in listed})
    def room(address):
        later = [a for a in addresses if a > address]
        return (later[0] if later else address + 4096) - address

    if routine_names is not None:
        by_name = {name: address for address, _, name in listed}
        routines = [by_name[name] - base for name in routine_names]
        cells = [by_name[name] - base for name in cell_names]
    else:
        routines, cells = [], []
        for address, letter, name in listed:
            rva = address - base
            part = part_of(rva)
            if part is None or room(address) < 32 or rva + 64 > part[1]:
                continue
            if letter in "Tt" and "execute" in part[2] and rva not in routines:
                routines.append(rva)
            elif letter in "DdBb" and "write" in part[2] and "execute" not in part[2] and rva not in cells:
                cells.append(rva)
        # Spread over the program, not its first routines only.
        routines = routines[::max(1, len(routines) // 42)][:42]
        cells = cells[::max(1, len(cells) // 14)][:14]
    return keys, routines, cells


def make_binding(path, section, keys, routines, cells, folder):
    """The binding written with the tool alone: a unique pattern for each
    routine where there is one (else its rva and bytes), each cell's rva."""
    lines = [f"[{section}]", keys.rstrip("\n")]
    routine, cell = iter(routines), iter(cells)
    for name, kind in entries():
        if kind in (ROUTINE, HOOKED):
            rva = next(routine)
            found = tool("pattern", path, hex(rva))
            if found.returncode == 0:
                lines.append(f"{name}={found.stdout.strip()}")
            else:
                lines.append(f"{name}=rva:{rva:#x} " + tool("bytes", path, hex(rva), check=0).stdout.strip())
        else:
            lines.append(f"{name}=rva:{next(cell):#x}")
    binding = os.path.join(folder, "binding.ini")
    with open(binding, "w") as file:
        file.write("\n".join(lines) + "\n")
    return binding


def resolved(out):
    """Entry name to the rva kartmod-bind check resolved it to."""
    return {name: int(rva, 16) for name, rva in re.findall(r"^  (\S+) +rva (0x[0-9A-F]+) ", out, re.M)}


def wanted(routines, cells):
    routine, cell = iter(routines), iter(cells)
    return {name: next(routine) if kind in (ROUTINE, HOOKED) else next(cell) for name, kind in entries()}


def two_builds_source(extra):
    """A small program of 42 routines and 14 data cells that the code uses;
    the second build has a routine and data added before them."""
    lines = ["#include <stdio.h>", "volatile int sink;"]
    if extra:
        # Enough data that the builds differ in image size, which names them.
        lines += ["volatile int added_first[40];", "volatile int added_table[20000];",
                  "__attribute__((noinline)) int added_routine(int x) { for (int i = 0; i < x; ++i) sink += i * 3; "
                  "return sink; }"]
    for c in range(14):
        lines.append(f"int cell_{c}[8] = {{{c + 1}}};")
    for f in range(42):
        # routine_5 uses cell_8 late, as routine_8 does first; the second
        # build changes that use, and main's code after its call of
        # routine_3: code that finds a cell or a routine there in the first
        # build finds nothing in the second.
        body = " ".join(f"sink += cell_{(f + k) % 14}[{0 if (f, k) == (5, 3) else k % 8}] * "
                        f"{(f * 7 + k * 13) % 97 + 2 + (extra and (f, k) == (5, 3))};" for k in range(3 + f % 4))
        lines.append(f"__attribute__((noinline)) void routine_{f}(int x) {{ {body} if (x > {f}) sink ^= {f * 31 + 100}; }}")
    calls = " ".join(f"routine_{f}(argc);" + (" sink += 77;" if extra and f == 3 else "") for f in range(42))
    added = "added_routine(argc);" if extra else ""
    lines.append(f"int main(int argc, char** argv) {{ (void)argv; {calls} {added} printf(\"%d\\n\", sink); return 0; }}")
    return "\n".join(lines) + "\n"


ROUTINE_NAMES = [f"routine_{f}" for f in range(42)]
CELL_NAMES = [f"cell_{c}" for c in range(14)]


def code_use(path, routine, wanted):
    """The address of the four bytes in `routine`'s code that `wanted` picks
    out of objdump's lines (address, bytes, text), and their offset in it."""
    dump = subprocess.run(["objdump", "-d", path], capture_output=True, text=True, check=True).stdout
    inside = False
    for line in dump.splitlines():
        header = re.match(r"^[0-9a-f]+ <_?(\w+)>:$", line)
        if header:
            inside = header.group(1) == routine
            continue
        fields = line.split("\t")
        if inside and len(fields) >= 3:
            address = int(fields[0].strip().rstrip(":"), 16)
            code = bytes(int(b, 16) for b in fields[1].split())
            at = wanted(address, code, fields[2])
            if at is not None:
                return address + at
    raise AssertionError(f"no such instruction in {routine} of {path}")


def code_bytes(path, base, start, count=28):
    """The tool's bytes from the address `start` on (the loader's moved bytes as ??)."""
    return tool("bytes", path, hex(start - base), "--count", str(count), check=0).stdout.split(":", 1)[1].split()


def through_code_entries(path, routines, cells):
    """A cell found through a use in routine_5 (ref:, with expect bytes),
    routine_3 through main's call of it (call:) and routine_5 by a pattern of
    96 bytes, as a maker writes them: the entries' names and values."""
    base = program_facts(path)[0]
    cell_names = [name for name, kind in entries() if kind in (READ, WRITTEN)]
    routine_names = [name for name, kind in entries() if kind in (ROUTINE, HOOKED)]
    assert dict(entries())[routine_names[3]] == ROUTINE
    cell = (base + cells[8]).to_bytes(4, "little")
    use = code_use(path, "routine_5", lambda _, code, text: code.find(cell) if "imul" in text and cell in code else None)
    window = code_bytes(path, base, use - 12)
    window[12:16] = ["??"] * 4
    expect = " ".join(code_bytes(path, base, base + cells[8], 4))
    ref = f"ref:{' '.join(window)} @C expect:{expect}"
    target = f"<_?routine_3>"
    call = code_use(path, "main", lambda _, code, text: 1 if code[:1] == b"\xe8" and re.search(target, text) else None)
    window = code_bytes(path, base, call - 12)
    window[12:16] = ["??"] * 4
    # A pattern long enough to reach routine_5's changed use.
    pattern = " ".join(code_bytes(path, base, base + routines[5], 96))
    # cell_8 and routines 3 and 5 are the ninth cell and the fourth and sixth routines of the entries.
    return {cell_names[8]: ref, routine_names[3]: f"call:{' '.join(window)} @B", routine_names[5]: f"pattern:{pattern}"}


class BindingsOfOtherPrograms(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="binding_programs_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def subfolder(self, name):
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        return path

    def check_binding(self, path, binding, expected):
        result = tool("check", path, binding)
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])
        self.assertEqual(resolved(result.stdout), expected)

    def test_a_whole_binding_made_with_the_tool_resolves_where_the_symbols_say(self):
        programs = [os.path.join(WINE_PROGRAMS, name) for name in ("notepad.exe", "regedit.exe", "wordpad.exe")]
        programs = [(path, False) for path in programs if os.path.exists(path)]
        libc = "/usr/lib/i386-linux-gnu/libc.so.6"
        if os.path.exists(libc):
            programs.append((libc, True))
        if not programs:
            self.skipTest("no 32-bit programs of wine or of the machine")
        checked = 0
        for path, dynamic in programs:
            with self.subTest(program=os.path.basename(path)):
                keys, routines, cells = pick_places(path, dynamic)
                if len(routines) < 42 or len(cells) < 14:
                    print(f"{path}: {len(routines)} routines, {len(cells)} cells: too few symbols to bind")
                    continue
                checked += 1
                binding = make_binding(path, os.path.basename(path), keys, routines, cells,
                                       self.subfolder(os.path.basename(path)))
                self.check_binding(path, binding, wanted(routines, cells))
        self.assertGreater(checked, 0)

    def test_a_binding_is_carried_to_another_build(self):
        compilers = [("linux", ["gcc", "-m32", "-O1", "-fno-pie", "-no-pie"], ""),
                     ("windows", ["i686-w64-mingw32-gcc", "-O1"], ".exe")]
        for system, compiler, suffix in compilers:
            if shutil.which(compiler[0]) is None:
                continue
            with self.subTest(system=system):
                folder = self.subfolder("carry-" + system)
                builds = []
                for name, extra in (("old", False), ("new", True)):
                    source = os.path.join(folder, name + ".c")
                    with open(source, "w") as file:
                        file.write(two_builds_source(extra))
                    program = os.path.join(folder, name + suffix)
                    subprocess.run(compiler + [source, "-o", program], check=True, capture_output=True)
                    builds.append(program)
                old, new = builds
                keys, routines, cells = pick_places(old, routine_names=ROUTINE_NAMES, cell_names=CELL_NAMES)
                binding = make_binding(old, "old build", keys, routines, cells, folder)
                through = through_code_entries(old, routines, cells)
                with open(binding) as file:
                    text = file.read()
                for name, value in through.items():
                    text = re.sub(rf"^{re.escape(name)}=.*$", lambda _: f"{name}={value}", text, count=1, flags=re.M)
                with open(binding, "w") as file:
                    file.write(text)
                self.check_binding(old, binding, wanted(routines, cells))
                carried = os.path.join(folder, "carried.ini")
                result = tool("carry", old, new, binding, carried)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("NOT FOUND", result.stdout)
                # Patterns that still find their routine are kept as written.
                self.assertIn(": as written: pattern found once", result.stdout)
                # Entries found through code that the new build changed are
                # found through other code (or the routine by its first
                # bytes), and written as the maker wrote them: ref: (with
                # expect bytes), call: and pattern:, the new build's bytes.
                with open(carried) as file:
                    new_section = file.read().split("\n[new", 1)[1]
                for name, value in through.items():
                    self.assertRegex(result.stdout, rf"  {re.escape(name)} +rva .*: (through the code that uses it|"
                                                    "through a call of it|by its bytes at the old rva .*, a new pattern)")
                    written = re.search(rf"^{re.escape(name)}=(.*)$", new_section, re.M).group(1)
                    self.assertEqual(written.split(":", 1)[0], value.split(":", 1)[0], written)
                    self.assertEqual("expect:" in written, "expect:" in value, written)
                    self.assertNotEqual(written, value)
                _, new_routines, new_cells = pick_places(new, routine_names=ROUTINE_NAMES, cell_names=CELL_NAMES)
                self.assertNotEqual(new_routines, routines)
                self.check_binding(new, carried, wanted(new_routines, new_cells))
                # The old build still takes its own section from the carried file.
                self.check_binding(old, carried, wanted(routines, cells))
                # The file holds both: carrying into itself is refused.
                status = tool("carry", old, new, binding, binding)
                self.assertEqual(status.returncode, 2)
                self.assertIn(": is the input file", status.stderr)


    def test_each_mistake_is_refused_before_the_game_is_touched(self):
        path = os.path.join(WINE_PROGRAMS, "regedit.exe")
        if not os.path.exists(path):
            self.skipTest("no regedit.exe of wine")
        folder = self.subfolder("mistakes")
        keys, routines, cells = pick_places(path)
        base = program_facts(path)[0]
        with open(make_binding(path, "regedit", keys, routines, cells, folder)) as file:
            good = file.read()

        def value(name):
            return re.search(rf"^{re.escape(name)}=(.*)$", good, re.M).group(1)

        def set_value(text, name, new):
            return re.sub(rf"^{re.escape(name)}=.*$", lambda _: f"{name}={new}", text, count=1, flags=re.M)

        # A routine whose first bytes hold an address the loader moves, with
        # the stored bytes written over it instead of ??.
        moved = stored = None
        for rva in routines:
            shown = tool("bytes", path, hex(rva), "--count", "16", check=0).stdout.split(":", 1)[1].split()
            if "??" in shown:
                dump = subprocess.run(["objdump", "-s", f"--start-address={base + rva:#x}",
                                       f"--stop-address={base + rva + 16:#x}", path],
                                      capture_output=True, text=True, check=True).stdout
                line = next(l for l in dump.splitlines() if l.strip().startswith(f"{base + rva:x}"))
                stored = " ".join(re.findall(r"..", "".join(line.split()[1:5])))[:47].upper()
                moved = (rva, shown.index("??") + 1)
                break
        self.assertIsNotNone(moved, "no routine of regedit.exe begins with a moved address")
        routine_entry = next(name for name, kind in entries() if kind == ROUTINE and value(name).startswith(("rva", "pattern")))
        rows = [
            # (what, the file's text, what the check says)
            ("two hooks at one address", set_value(good, "CourseUnload", value("CourseLoad")),
             ("CourseLoad", "overlaps the 5 bytes the hook of CourseUnload replaces")),
            ("a routine by a bare rva", set_value(good, "HostLog", f"rva:{routines[0]:#x}"),
             ("HostLog", "a routine's bytes must be checked")),
            ("short expect bytes", set_value(good, "HostLog", f"rva:{routines[0]:#x} expect:" +
                                             tool("bytes", path, hex(routines[0]), "--count", "8", check=0).stdout.split(":", 1)[1].strip()),
             ("HostLog", "expect: 8 bytes")),
            ("expect bytes over a moved address", set_value(good, routine_entry, f"rva:{moved[0]:#x} expect:{stored}"),
             (routine_entry, f"expect: byte {moved[1]} (rva 0x{moved[0] + moved[1] - 1:08X}) is part of an address "
                             "the loader moves")),
            ("a line cut by the reader", good + "; " + "x" * 1100 + "\n", "is longer than 1022 bytes"),
            ("a key twice", good + f"HostLog={value('HostLog')}\n", "key HostLog is given twice"),
            ("a section twice", good + "[regedit]\n", "section [regedit] begins twice"),
        ]
        for what, text, says in rows:
            with self.subTest(mistake=what):
                binding = os.path.join(folder, "mistake.ini")
                with open(binding, "w") as file:
                    file.write(text)
                result = tool("check", path, binding)
                self.assertEqual(result.returncode, 1, result.stdout[-2000:])
                if isinstance(says, tuple):
                    self.assertRegex(result.stdout, rf"\n  {re.escape(says[0])} +DOES NOT RESOLVE: {re.escape(says[1])}")
                else:
                    self.assertIn(f"mistake.ini: ", result.stdout)
                    self.assertIn(says, result.stdout)
        with self.subTest(mistake="UTF-16 text"):
            binding = os.path.join(folder, "utf16.ini")
            with open(binding, "w", encoding="utf-16") as file:
                file.write(good)
            result = tool("check", path, binding)
            self.assertEqual(result.returncode, 1)
            self.assertIn("the file is UTF-16 text", result.stdout)


if __name__ == "__main__":
    unittest.main()
