"""Race time, call for call: what the load, unload and music hooks do per course
and variant, and how each background is drawn with and without the renderer
extension."""

import struct
import unittest

from kartemu import EmulatorTest


def traced(value):
    """A value as the trace writes it: the shortest decimal that reads back to
    the same single-precision float."""
    single = struct.unpack("<f", struct.pack("<f", value))[0]
    for digits in range(1, 10):
        text = f"{single:.{digits}g}"
        if struct.unpack("<f", struct.pack("<f", float(text)))[0] == single:
            return float(text)
    return single


START_UP_CALLS = {"FindModById", "HostLog", "RedirectFile", "RF_Init"}
SETS = ["building_obj", "bgCustom", "bg3B"]
LOADS = [{"call": "HostLoadTextureSet", "archive": name, "set": name} for name in SETS]
CLOUD_DROP = traced(-943.0238037109375)  # the single-precision value with bits 0xC46BC186


def tracks(beginner, standard, expert, extra=""):
    return f"[tracks]\nbeginner={beginner}\nstandard={standard}\nexpert={expert}\n{extra}"


def race_calls(run, after=None):
    """The trace after start-up, or after the last call named `after`."""
    calls = list(run.trace)
    while calls and calls[0]["call"] in START_UP_CALLS:
        calls.pop(0)
    if after is not None:
        last = max(i for i, call in enumerate(calls) if call["call"] == after)
        calls = calls[last + 1:]
    return calls


def group(texture_set, translation, draws, scale=None):
    """The calls of one draw group through the host."""
    x, y, z = translation
    calls = [{"call": "HostPushMatrix"},
             {"call": "HostUseTextureSet", "set": texture_set},
             {"call": "HostTranslate", "x": x, "y": y, "z": z}]
    if scale is not None:
        calls.append({"call": "HostScale", "x": scale, "y": scale, "z": scale})
    calls.append({"call": "HostEnableDrawControl", "mask": 256})
    calls += draws
    calls += [{"call": "HostDisableDrawControl", "mask": 256}, {"call": "HostPopMatrix"}]
    return calls


def without_callbacks(calls):
    """The calls without the extension's texture callbacks and the offset each
    callback sets (the line right after it)."""
    kept = []
    for call in calls:
        if kept and kept[-1]["call"] == "TextureCallback":
            kept.pop()
            if call["call"] == "setUvOffset":
                continue
        kept.append(call)
    if kept and kept[-1]["call"] == "TextureCallback":
        kept.pop()
    return kept


def host_draw(node):
    return [{"call": "HostDrawObject", "node": node}]


def extension_draw(node, mode):
    return [{"call": "setDrawMode", "mode": mode}, {"call": "drawObject", "node": node},
            {"call": "setDrawMode", "mode": -1}]


class CourseHooksTest(EmulatorTest):

    def test_loads_bring_the_texture_sets_and_the_variants_fog_or_lights(self):
        # The switch is on before the host sets its fog up.
        fog = [{"call": "HostFogSetUp", "fogSwitch": 1},
               {"call": "HostLoadFog", "file": "VK_CART_FOG_2A.bin", "fogSwitch": 1}]
        lights = [{"call": "HostLoadLights", "file": "VK_CART_LIGHT_3A.bin"}]
        # (variants, course cell, what follows the three texture set loads, fog switch)
        cases = [
            ((1, 1, 1), 3, fog, 1),
            ((1, 2, 1), 3, [], 0),
            ((1, 1, 1), 2, [], 0),
            ((2, 1, 1), 2, [], 0),
            ((1, 1, 1), 4, lights, 0),
            ((1, 1, 0), 4, [], 0),
            ((1, 1, 2), 4, [], 0),
            ((1, 1, 1), 7, [], 0),
        ]
        for number, (variants, course, extra, fog_switch) in enumerate(cases):
            with self.subTest(variants=variants, course=course):
                mod = self.make_mod(tracks(*variants), name=f"load-{number}")
                run = self.run_emulator(f"init\ncourse {course}\nload\n", mod=mod)
                self.assertEqual(race_calls(run), [{"call": "CourseLoad"}] + LOADS + extra)
                self.assertEqual(run.dump["fogSwitch"], fog_switch)
                self.assertEqual(run.dump["textureSets"], {name: "loaded" for name in SETS})

    def test_unload_releases_the_sets_after_the_hosts_routine(self):
        run = self.run_emulator("init\ncourse 2\nload\nunload\n")
        calls = race_calls(run)
        self.assertEqual(calls[-4:], [{"call": "CourseUnload"}] +
                         [{"call": "HostReleaseTextureSet", "set": name} for name in SETS])
        self.assertEqual(run.dump["textureSets"], {name: "released" for name in SETS})

    def test_music_plays_once_per_arming(self):
        # (variants, script after init, tracks played in order)
        cases = [
            ((1, 1, 1), "course 3\nmusic 5\nmusic 5\n", ["icecap3.adx"]),
            ((1, 1, 1), "course 3\nmusic 0\nunload\nmusic 0\nmusic 0\n",
             ["icecap3.adx", "icecap3.adx"]),
            ((1, 2, 1), "course 3\nmusic 0\n", []),
            ((1, 1, 1), "course 2\nmusic 0\ncourse 3\nmusic 0\n", []),
            ((1, 1, 1), "course 4\nmusic 0\n", ["advsng_4.adx"]),
            ((1, 1, 0), "course 4\nmusic 0\n", ["QRVSandHill.adx"]),
            ((1, 1, 2), "course 4\nmusic 0\n", ["QRVSandHill.adx"]),
            ((1, 1, 3), "course 4\nmusic 0\n", ["QRVSandHill.adx"]),
            ((1, 1, 1), "course 9\nmusic 0\ncourse 4\nmusic 0\n", []),
        ]
        for number, (variants, script, played) in enumerate(cases):
            with self.subTest(variants=variants, script=script):
                mod = self.make_mod(tracks(*variants), name=f"music-{number}")
                run = self.run_emulator("init\n" + script, mod=mod)
                self.assertEqual([call["file"] for call in run.calls("HostPlayMusic")], played)
                # The host's own routine runs every time, with its argument.
                self.assertEqual(len(run.calls("CourseMusicStart")), script.count("music"))

    def test_music_starts_first_then_the_mods_track(self):
        run = self.run_emulator("init\ncourse 3\nmusic 7\n")
        self.assertEqual(race_calls(run), [{"call": "CourseMusicStart", "arg": 7},
                                           {"call": "HostPlayMusic", "file": "icecap3.adx"}])

    def test_without_the_music_switch_the_host_keeps_its_music(self):
        mod = self.make_mod("[system]\nmusic=false\n")
        run = self.run_emulator("init\ncourse 3\nunload\nmusic 0\n", mod=mod)
        self.assertFalse(run.dump["hooked"]["CourseMusicStart"])
        self.assertEqual(run.calls("HostPlayMusic"), [])
        self.assertNotIn("Hooking Music", run.log)


class BackgroundTest(EmulatorTest):

    def background(self, variants, course, *options, camera="3 0 -6", sky=10):
        mod = self.make_mod(tracks(*variants), name=f"bg-{self._runs}")
        # The camera drawn is the current screen's: screen 0's is elsewhere.
        script = (f"init\ncourse {course}\nload\ncamera 100 5 200\nscreen 2\ncamera {camera}\nsky {sky}\n"
                  "background 77\n")
        calls = race_calls(self.run_emulator(script, *options, mod=mod), after="CourseLoad")
        loads = {"HostLoadTextureSet", "HostFogSetUp", "HostLoadFog", "HostLoadLights"}
        while calls and calls[0]["call"] in loads:
            calls.pop(0)
        return calls

    def test_beginner_variant_a(self):
        self.assertEqual(self.background((1, 1, 1), 2),
                         [{"call": "HostBackgroundStepA"}, {"call": "HostBackgroundStepB"}] +
                         group("bgCustom", (2.0, 860.0, -4.0), host_draw("bg_1a"), scale=2.75))

    def test_standard_variant_a(self):
        self.assertEqual(self.background((1, 1, 1), 3),
                         group("bgCustom", (3.0, 960.0, -6.0), host_draw("skybox_2a")) +
                         group("bgCustom", (0.0, 0.0, 0.0), host_draw("bg_2a")))

    def test_expert_variant_a(self):
        self.assertEqual(self.background((1, 1, 1), 4),
                         group("bgCustom", (3.0, 1360.0, -6.0), host_draw("skybox_3a")))

    def test_the_host_keeps_its_background_where_the_mod_brings_none(self):
        for variants, course in [((2, 1, 1), 2), ((0, 1, 1), 2), ((1, 2, 1), 3), ((1, 1, 1), 5),
                                 ((1, 1, 1), 0)]:
            with self.subTest(variants=variants, course=course):
                self.assertEqual(self.background(variants, course),
                                 [{"call": "CourseBackgroundDraw", "arg": 77}])

    def expert_b(self, clouds, pyramid_draw, statues_draw, sky_draw, pyramid2_draw):
        return (group("bg3B", (3.0, 110.0, -6.0), sky_draw, scale=2.75) +
                group("bg3B", (0.0, 250.0, 0.0), pyramid2_draw) +
                group("bg3B", (0.0, 0.0, 0.0), pyramid_draw + statues_draw) +
                group("bg3B", (3.0, -890.0, -6.0), clouds))

    def test_expert_variant_b_without_the_extension_draws_still_clouds(self):
        clouds = (host_draw("skybox_cloud") +
                  [{"call": "HostTranslate", "x": 0.0, "y": CLOUD_DROP, "z": 0.0}] +
                  host_draw("skybox_cloud"))
        expected = self.expert_b(clouds, host_draw("bg3b_pyramid"), host_draw("bg3b_statues"),
                                 host_draw("skybox_3b"), host_draw("bg3b_pyramid2"))
        for expert in (2, 0, 3, -1):
            with self.subTest(expert=expert):
                self.assertEqual(self.background((1, 1, expert), 4), expected)

    def test_expert_variant_b_with_the_extension_scrolls_the_clouds(self):
        calls = self.background((1, 1, 2), 4, "--renderer", "1.4")
        draws = [call for call in without_callbacks(calls) if not call["call"].startswith("Host")]
        self.assertEqual(draws,
                         extension_draw("skybox_3b", 1) + extension_draw("bg3b_pyramid2", 2) +
                         extension_draw("bg3b_pyramid", 2) + extension_draw("bg3b_statues", 2) +
                         [{"call": "setTextureCallback", "callback": "callback#1"}] +
                         extension_draw("skybox_cloud", 8) +
                         [{"call": "setTextureCallback", "callback": "callback#2"}] +
                         extension_draw("skybox_cloud", 8) +
                         [{"call": "setTextureCallback", "callback": "none"},
                          {"call": "setUvOffset", "u": 0.0, "v": 0.0}])
        # Exactly one host translation between the two cloud layers.
        cloud_draws = [i for i, call in enumerate(calls)
                       if call["call"] == "drawObject" and call["node"] == "skybox_cloud"]
        between = [call for call in calls[cloud_draws[0] + 1:cloud_draws[1]]
                   if call["call"].startswith("Host")]
        self.assertEqual(between, [{"call": "HostTranslate", "x": 0.0, "y": CLOUD_DROP, "z": 0.0}])
        self.assertEqual([call for call in calls if call["call"] == "HostDrawObject"], [])

    def test_the_clouds_texture_scrolls_by_the_frame_counter(self):
        # (frame, u of the slow layer, u of the fast layer): computed in single precision,
        # which at 16777217 (not a single-precision value) differs from double precision.
        cases = [(256, -0.6000000238418579, -1.2000000476837158),
                 (16777217, -39321.6015625, -78643.203125),
                 (-16777217, 39321.6015625, 78643.203125)]
        mod = self.make_mod(tracks(1, 1, 2))
        for frame, slow, fast in cases:
            with self.subTest(frame=frame):
                run = self.run_emulator(f"init\ncourse 4\nload\nframe {frame}\nbackground 0\n",
                                        "--renderer", "1.4", mod=mod)
                calls = race_calls(run)
                first_layer = calls.index({"call": "setTextureCallback", "callback": "callback#1"})
                second_layer = calls.index({"call": "setTextureCallback", "callback": "callback#2"})
                for layer, u in ((calls[first_layer:second_layer], slow), (calls[second_layer:], fast)):
                    offsets = [call for call in layer if call["call"] in ("TextureCallback", "setUvOffset")]
                    # Texture 2 of the cloud model moves; every other texture is drawn unshifted.
                    callback_of_2 = [i for i, call in enumerate(offsets)
                                     if call["call"] == "TextureCallback" and call["index"] == 2]
                    self.assertTrue(callback_of_2, "the cloud model draws with texture 2")
                    self.assertEqual(offsets[callback_of_2[0] + 1],
                                     {"call": "setUvOffset", "u": traced(u), "v": 0.0})

    def test_an_accepted_rf_init_before_init_counts_once_init_has_found_the_extension(self):
        mod = self.make_mod(tracks(1, 1, 1))
        run = self.run_emulator("init\ncourse 4\nbackground 0\n", "--renderer", "2.0",
                                "--rf-init", "before", mod=mod)
        self.assertIn({"call": "drawObject", "node": "skybox_3a"}, run.trace)

    def test_a_refused_version_draws_through_the_host(self):
        for version in ("1.3", "1.0", "0.200"):
            with self.subTest(version=version):
                calls = self.background((1, 1, 1), 4, "--renderer", version)
                self.assertIn({"call": "HostDrawObject", "node": "skybox_3a"}, calls)
                self.assertFalse([call for call in calls if call["call"] == "drawObject"])


if __name__ == "__main__":
    unittest.main()
