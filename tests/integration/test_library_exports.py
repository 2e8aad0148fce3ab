"""The Linux mod library the emulator loads exports what the DLL does: Init,
RF_Init and HVNModInfo, and nothing of the runtime linked into it."""

import os
import subprocess
import unittest

LIBRARY = os.environ.get("KARTMOD_LIBRARY", "")


@unittest.skipUnless(LIBRARY.endswith(".so"), "the DLL's exports are test_dll_exports")
class LibraryExportsTest(unittest.TestCase):

    def test_the_library_exports_exactly_init_rf_init_and_hvnmodinfo(self):
        listing = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], check=True, capture_output=True,
                                 text=True).stdout
        names = sorted(line.split()[-1] for line in listing.splitlines() if line.strip())
        self.assertEqual(names, ["HVNModInfo", "Init", "RF_Init"])


if __name__ == "__main__":
    unittest.main()
