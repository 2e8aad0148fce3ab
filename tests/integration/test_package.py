"""The release package as a player gets it: unpacked, the mod folder runs in the
emulator under wine, with nothing from the build folder."""

import os
import subprocess
import unittest
import zipfile

from kartemu import EmulatorTest, WINE

BUILD_DIR = os.environ.get("KARTMOD_BUILD_DIR", "")
VERSION = os.environ.get("KARTMOD_VERSION", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@unittest.skipUnless(WINE and BUILD_DIR, "the package is the Windows build's")
class PackageTest(EmulatorTest):

    def test_the_unpacked_package_is_a_complete_mod_folder_that_runs(self):
        subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "release-package"], check=True,
                       stdout=subprocess.DEVNULL)
        archive = os.path.join(SOURCE_DIR, "dist", f"kartmod-{VERSION}-win32.zip")
        with zipfile.ZipFile(archive) as package:
            names = package.namelist()
            package.extractall(self.scratch)
        for expected in ("kartmod/kartmod.dll", "kartmod/config.ini", "kartmod/README.txt",
                         "tools/kartmod-config.exe", "tools/kartmod-bind.exe",
                         "kartmod/asset/bg/bg_1a.hvnmdl",
                         "kartmod/asset/obj_kart_lumox/object_lumox.hvnmdl"):
            self.assertIn(expected, names)
        for variant in ("1A", "1B", "2A", "2B", "3A", "3B"):
            self.assertIn(f"kartmod/resource/gd_PC/VK_CART_{variant}.bin", names)
        self.assertEqual(len([name for name in names if name.endswith(".hvnmdl")]), 18)

        mod = os.path.join(self.scratch, "kartmod")
        run = self.run_emulator("init\nrace 3 1\n", mod=mod)
        self.assertEqual(run.log[:3], ["Track 1 1", "Track 2 1", "Track 3 1"])
        self.assertIn({"call": "HostPlayMusic", "file": "icecap3.adx"}, run.trace)
        self.assertNotIn("unknown", " ".join(line.get("node", "") for line in run.trace))


if __name__ == "__main__":
    unittest.main()
