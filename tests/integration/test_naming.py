"""How the trace names what the mod draws: the emulator reads the mod folder's
model files itself and names each node by the file whose loaded block holds
it, so a name in the trace also says that the mod loaded that file right."""

import os
import shutil
import unittest

from kartemu import EmulatorTest, FAKE_MODS, LIBRARY_SUFFIX, host_path

NODE_DRAWS = ("HostDrawObject", "drawObject")

# (config.ini, course cell, the roots its background draws, in order)
BACKGROUNDS = [
    ("", 2, ["bg_1a"]),
    ("", 3, ["skybox_2a", "bg_2a"]),
    ("", 4, ["skybox_3a"]),
    ("[tracks]\nexpert=2\n", 4,
     ["skybox_3b", "bg3b_pyramid2", "bg3b_pyramid", "bg3b_statues", "skybox_cloud", "skybox_cloud"]),
]


def drawn_nodes(run):
    return [line["node"] for line in run.calls(*NODE_DRAWS)]


class NamingTest(EmulatorTest):

    def mod_with_own_assets(self, name):
        """A mod folder with a copy of the shipped asset folder, to damage."""
        mod = self.make_mod(name=name)
        asset = os.path.join(mod, "asset")
        staged = os.path.realpath(asset)
        os.unlink(asset)
        shutil.copytree(staged, asset)
        return mod

    def test_each_background_names_the_root_of_every_model_it_draws(self):
        for renderer in ((), ("--renderer", "1.4")):
            for number, (config, course, roots) in enumerate(BACKGROUNDS):
                with self.subTest(config=config, course=course, renderer=renderer):
                    mod = self.make_mod(config or None, name=f"mod-{len(renderer)}-{number}")
                    run = self.run_emulator(f"init\ncourse {course}\nbackground 0\nbackground 0\n",
                                            *renderer, mod=mod)
                    self.assertEqual(drawn_nodes(run), roots * 2)

    def test_a_missing_or_damaged_model_file_leaves_the_others_named(self):
        mod = self.mod_with_own_assets("damaged")
        background = os.path.join(mod, "asset", "bg")
        os.remove(os.path.join(background, "bg3b_pyramid.hvnmdl"))
        # Cut inside the root node: the mod loads nothing of it.
        with open(os.path.join(background, "skybox_3b.hvnmdl"), "r+b") as file:
            file.truncate(16 + 30)
        # Cut inside the chunk list: the hierarchy loads as before.
        statues = os.path.join(background, "bg3b_statues.hvnmdl")
        with open(statues, "r+b") as file:
            file.truncate(os.path.getsize(statues) - 40)
        with open(os.path.join(mod, "config.ini"), "w") as file:
            file.write("[tracks]\nexpert=2\n")
        run = self.run_emulator("init\ncourse 4\nbackground 0\n", mod=mod)
        self.assertEqual(drawn_nodes(run), ["bg3b_pyramid2", "bg3b_statues", "skybox_cloud", "skybox_cloud"])

    def test_a_null_node_is_named_null(self):
        library = host_path(os.path.join(FAKE_MODS, "fake_mod_faulting" + LIBRARY_SUFFIX))
        run = self.run_emulator("init\n", "--library", library, env={"FAKE_MOD_FAULT": "null-draw"},
                                check_status=4)
        self.assertEqual(run.calls("HostDrawObject"), [{"call": "HostDrawObject", "node": "null"}])


if __name__ == "__main__":
    unittest.main()
