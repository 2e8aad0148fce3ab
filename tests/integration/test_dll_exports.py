"""The DLL players install: exactly the three exports, undecorated, and no
MinGW runtime DLL among its imports."""

import os
import re
import subprocess
import unittest

DLL = os.environ.get("KARTMOD_LIBRARY", "")
OBJDUMP = os.environ.get("KARTMOD_OBJDUMP", "i686-w64-mingw32-objdump")

# Libraries every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def export_names(listing):
    names = []
    in_table = False
    for line in listing.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not match:
                break
            names.append(match.group(1))
    return names


class DllExportsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.listing = subprocess.run([OBJDUMP, "-p", DLL], check=True, capture_output=True,
                                     text=True).stdout

    def test_the_dll_exports_exactly_init_rf_init_and_hvnmodinfo(self):
        self.assertEqual(sorted(export_names(self.listing)), ["HVNModInfo", "Init", "RF_Init"])

    def test_the_dll_imports_only_windows_system_dlls(self):
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.listing)}
        self.assertTrue(imports, "no import table found")
        self.assertLessEqual(imports, SYSTEM_DLLS)


if __name__ == "__main__":
    unittest.main()
