"""The release packages as players and course makers get them: unpacked, the
player's mod folder runs in the emulator under wine, and the maker's kit runs
its own kartemu.exe and hvnmdl.exe, with nothing from the build folder."""

import os
import subprocess
import unittest
import zipfile

from kartemu import EmulatorTest, WINE

BUILD_DIR = os.environ.get("KARTMOD_BUILD_DIR", "")
VERSION = os.environ.get("KARTMOD_VERSION", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_packages():
    subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "release-package", "maker-package"], check=True,
                   stdout=subprocess.DEVNULL)


def run_in(folder, *command):
    """Status and standard output of a program of the kit, started in `folder`."""
    out_path = os.path.join(folder, "out.txt")
    # Output goes to a file: wine's helper processes keep inherited pipes open.
    with open(out_path, "w+b") as out:
        status = subprocess.run(["wine", *command], cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, timeout=120).returncode
        out.seek(0)
        return status, out.read().decode(errors="replace").replace("\r\n", "\n")


@unittest.skipUnless(WINE and BUILD_DIR, "the package is the Windows build's")
class PackageTest(EmulatorTest):

    def unpack(self, name):
        """Builds both packages, unpacks dist/NAME into the scratch folder; its file names."""
        build_packages()
        with zipfile.ZipFile(os.path.join(SOURCE_DIR, "dist", name)) as package:
            package.extractall(self.scratch)
            return package.namelist()

    def test_the_unpacked_package_is_a_complete_mod_folder_that_runs(self):
        names = self.unpack(f"kartmod-{VERSION}-win32.zip")
        for expected in ("kartmod/kartmod.dll", "kartmod/config.ini", "kartmod/README.txt",
                         "tools/kartmod-config.exe", "tools/kartmod-bind.exe", "docs/binding.md",
                         "kartmod/asset/bg/bg_1a.hvnmdl",
                         "kartmod/asset/obj_kart_lumox/object_lumox.hvnmdl"):
            self.assertIn(expected, names)
        for variant in ("1A", "1B", "2A", "2B", "3A", "3B"):
            self.assertIn(f"kartmod/resource/gd_PC/VK_CART_{variant}.bin", names)
        self.assertEqual(len([name for name in names if name.endswith(".hvnmdl")]), 18)

        mod = os.path.join(self.scratch, "kartmod")
        run = self.run_emulator("init\nrace 3 1\n", mod=mod)
        self.assertEqual(run.log, ["Track 1 1", "Track 2 1", "Track 3 1", "Replacing Kart table.",
                                   "Hooking Kart functions.", "Hooking Music"])
        self.assertIn({"call": "HostPlayMusic", "file": "icecap3.adx"}, run.trace)

    def test_the_unpacked_maker_kit_runs_its_emulator_and_model_tool(self):
        names = self.unpack(f"kartmod-{VERSION}-maker-win32.zip")
        for expected in ("bin/kartemu.exe", "bin/hvnmdl.exe", "bin/kartmod-config.exe", "bin/kartmod-bind.exe",
                         "mod/kartmod.dll", "GUIDE.txt", "docs/emulator.md", "docs/model-format.md",
                         "docs/course-maker-walkthrough.md", "docs/walkthrough/tower.obj",
                         "docs/images/walkthrough-tower.png",
                         "content/models/bg/bg_2a.json", "content/object_sets/VK_CART_2A.json"):
            self.assertIn("kartmod-maker/" + expected, names)
        # The makers' pages only.
        for developers in ("docs/performance.md", "docs/reliability.md", "docs/mutants.md", "docs/design.md"):
            self.assertNotIn("kartmod-maker/" + developers, names)
        kit = os.path.join(self.scratch, "kartmod-maker")

        # The emulator finds the kit's mod folder on its own, as the guide says.
        status, out = run_in(kit, "bin\\kartemu.exe")
        self.assertEqual(status, 0, out)
        self.assertIn("Race on the expert course (CurrentCourse 4), 3 frames", out)
        self.assertIn("music         advsng_4.adx", out)

        status, out = run_in(kit, "bin\\hvnmdl.exe", "build", "content\\models\\bg\\bg_2a.json", "bg_2a.hvnmdl")
        self.assertEqual((status, out), (0, "wrote bg_2a.hvnmdl; the mod loads it\n"))
        with open(os.path.join(kit, "bg_2a.hvnmdl"), "rb") as built, \
                open(os.path.join(kit, "mod", "asset", "bg", "bg_2a.hvnmdl"), "rb") as shipped:
            self.assertEqual(built.read(), shipped.read())
        # The guide's import, from the kit's folder.
        status, out = run_in(kit, "bin\\hvnmdl.exe", "import", "docs\\walkthrough\\tower.obj", "tower.hvnmdl",
                             "--texture-set", "building_obj")
        self.assertEqual(status, 0, out)
        self.assertTrue(os.path.exists(os.path.join(kit, "tower.hvnmdl")))

        # The kit builds an object set without Python, as the guide says.
        status, out = run_in(kit, "bin\\hvnmdl.exe", "objects", "content\\object_sets\\VK_CART_2A.json",
                             "VK_CART_2A.bin")
        self.assertEqual((status, out), (0, "wrote VK_CART_2A.bin from content\\object_sets\\VK_CART_2A.json\n"))
        with open(os.path.join(kit, "VK_CART_2A.bin"), "rb") as built, \
                open(os.path.join(kit, "mod", "resource", "gd_PC", "VK_CART_2A.bin"), "rb") as shipped:
            self.assertEqual(built.read(), shipped.read())


if __name__ == "__main__":
    unittest.main()
