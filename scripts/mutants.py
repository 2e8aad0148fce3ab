#!/usr/bin/env python3
"""Mutation testing of the mod: each mutant is one deliberate break of the mod's
source that a real mistake could make.  Each is applied to a scratch copy of
the repository, rebuilt and run against the fast tests (the unit tests and the
integration scenarios).  A mutant the tests do not fail "survives": it names a
fault the tests cannot see.  Prints every survivor and exits 1 if there is any.

  python3 scripts/mutants.py [ID ...]     (make mutants, MUTANTS="M1 M3" for some)

Every edit names text that must occur exactly once in its file, so a mutant
that no longer matches the source is reported (and fails the run) rather than
silently testing the unchanged mod.
"""

import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Inside the build folder, so that the compiler cache sees the same relative paths.
SCRATCH = os.path.join(ROOT, "build", "mutants")
FAST_TESTS = r"^unit_tests$|^integration\."
TARGETS = ["kartmod", "unit_tests", "kartemu"]

# (id, what it breaks, [(file, text, replacement), ...])
MUTANTS = [
    ("M1", "backgrounds read screen 0's camera, not the current screen's",
     [("src/course/backgrounds.cpp", "hostApi.CameraTable[*hostApi.CurrentScreen]", "hostApi.CameraTable[0]")]),
    ("M2a", "drawVolume called at another entry of DrawOps",
     [("src/host/host_api.h", "kDrawVolume = 6,", "kDrawVolume = 5,")]),
    ("M2b", "drawModel called at another entry of DrawOps",
     [("src/host/host_api.h", "kDrawModel = 21,", "kDrawModel = 20,")]),
    ("M2c", "setDrawMode called at another entry of RenderStateOps",
     [("src/host/host_api.h", "kSetDrawMode = 7,", "kSetDrawMode = 6,")]),
    ("M3", "FogSwitch set after the fog is loaded",
     [("src/course/course_hooks.cpp",
       "        *hostApi.FogSwitch = 1;\n        hostApi.HostFogSetUp();\n"
       "        hostApi.HostLoadFog(\"VK_CART_FOG_2A.bin\", hostApi.FogRecord);\n",
       "        hostApi.HostFogSetUp();\n        hostApi.HostLoadFog(\"VK_CART_FOG_2A.bin\", hostApi.FogRecord);\n"
       "        *hostApi.FogSwitch = 1;\n")]),
    ("M4", "the bg3B and bgCustom texture sets swapped, archive names kept",
     [("src/assets/asset_catalogue.cpp", "TextureSet BgCustomTextureSet = {bgCustomNames, CountOf(bgCustomNames)};",
       "TextureSet BgCustomTextureSet = {bg3BNames, CountOf(bg3BNames)};"),
      ("src/assets/asset_catalogue.cpp", "TextureSet Bg3BTextureSet = {bg3BNames, CountOf(bg3BNames)};",
       "TextureSet Bg3BTextureSet = {bgCustomNames, CountOf(bgCustomNames)};")]),
    ("M5", "the scroll offset computed in double precision",
     [("src/renderer/renderer_bridge.cpp",
       "        const float frame = static_cast<float>(*hostApi.FrameCounter);\n"
       "        const float scaled = frame * speed;\n        const float u = -(scaled * kOneTexel);\n",
       "        const double frame = static_cast<double>(*hostApi.FrameCounter);\n"
       "        const double scaled = frame * speed;\n"
       "        const float u = static_cast<float>(-(scaled * kOneTexel));\n")]),
    ("M6", "the host factories of rows 0 to 12 in reverse order",
     [("src/course/track_object_list.cpp", "hostApi.hostFactories[row]",
       "hostApi.hostFactories[kHostRowCount - 1 - row]")]),
    ("piece-byte", "one piece number of the 1A layout",
     [("src/course/piece_lists.cpp", "0x52, 0x26, 0x22", "0x52, 0x26, 0x23")]),
    ("log-text", "the object list's log line in other letters",
     [("src/course/track_object_list.cpp", "\"Replacing Kart table.\"", "\"Replacing kart table.\"")]),
    ("step-order", "course layouts installed before the course hooks",
     [("src/entry/start_up.cpp", "    // 9. Road layouts and object-set files.\n    InstallCourseVariants(modSettings);\n", ""),
      ("src/entry/start_up.cpp", "    // 8. The course hooks, whatever the settings say.\n",
       "    InstallCourseVariants(modSettings);\n    // 8. The course hooks, whatever the settings say.\n")]),
    ("log-extra", "an extra start-up line after the variants",
     [("src/entry/start_up.cpp", "    hostApi.HostLog(\"Track 3 %i\", modSettings.expert);\n",
       "    hostApi.HostLog(\"Track 3 %i\", modSettings.expert);\n    hostApi.HostLog(\"Tracks read.\");\n")]),
    ("tuning-bit", "the low bit of the first buffed expert tuning value",
     [("src/course/rival_tuning.cpp", "0x3F928F5C, 0x3F028F5C", "0x3F928F5D, 0x3F028F5C")]),
    ("tuning-order", "the rival cells written third to first",
     [("src/course/rival_tuning.cpp", "for (int cell = 0; cell < 3; ++cell) {", "for (int cell = 2; cell >= 0; --cell) {")]),
    ("record-byte", "byte 6 of record A",
     [("src/course/rival_tuning.cpp", "0x68, 0x01, 0xFF", "0x69, 0x01, 0xFF")]),
    ("record-order", "record B written before record A",
     [("src/course/rival_tuning.cpp",
       "    std::memcpy(hostApi.PatchRecordA, kPatchRecordA, sizeof kPatchRecordA);\n"
       "    std::memcpy(hostApi.PatchRecordB, kPatchRecordB, sizeof kPatchRecordB);\n",
       "    std::memcpy(hostApi.PatchRecordB, kPatchRecordB, sizeof kPatchRecordB);\n"
       "    std::memcpy(hostApi.PatchRecordA, kPatchRecordA, sizeof kPatchRecordA);\n")]),
    ("list-order", "the object list's pointer stored before its count",
     [("src/course/track_object_list.cpp",
       "    hostApi.TrackObjectListHeader->count = kTrackObjectRowCount;\n"
       "    std::atomic_signal_fence(std::memory_order_seq_cst);\n"
       "    hostApi.TrackObjectListHeader->entries = trackObjectList;\n",
       "    hostApi.TrackObjectListHeader->entries = trackObjectList;\n"
       "    std::atomic_signal_fence(std::memory_order_seq_cst);\n"
       "    hostApi.TrackObjectListHeader->count = kTrackObjectRowCount;\n")]),
    ("pieces-order", "a piece table entry's count stored before its pointer",
     [("src/course/course_layouts.cpp",
       "        entry.pieces = list.pieces;\n        std::atomic_signal_fence(std::memory_order_seq_cst);\n"
       "        entry.count = list.count;\n",
       "        entry.count = list.count;\n        std::atomic_signal_fence(std::memory_order_seq_cst);\n"
       "        entry.pieces = list.pieces;\n")]),
    ("tint", "the unlit six-part colour",
     [("src/course/track_objects.cpp", "kUnlitTint = 0xFF308030;", "kUnlitTint = 0xFF318030;")]),
    ("lit-count", "one part more drawn lit",
     [("src/course/track_objects.cpp", "if (state.count > part) {", "if (state.count >= part) {")]),
    ("hub-sign", "the six-part value widened without its sign",
     [("src/course/track_objects.cpp", "static_cast<uint32_t>(int32_t{state.value})",
       "static_cast<uint32_t>(static_cast<uint16_t>(state.value))")]),
    ("selector-row", "the tall and medium buildings in each other's rows",
     [("src/assets/asset_catalogue.cpp", "\"model_tallbuilding\", nullptr, -1, 4,", "\"model_tallbuilding\", nullptr, -1, 3,"),
      ("src/assets/asset_catalogue.cpp", "\"model_mediumbuilding\", nullptr, -1, 3,",
       "\"model_mediumbuilding\", nullptr, -1, 4,")]),
    ("volume-slot", "the volume display installed without the extension",
     [("src/course/track_objects.cpp", "if (rendererPresent) object->display2 = KartBuildVolumeDisplay;",
       "object->display2 = KartBuildVolumeDisplay;")]),
    ("version-gate", "version 1.4 refused",
     [("src/renderer/renderer_bridge.cpp", "(major == 1 && minor >= 4)", "(major == 1 && minor > 4)")]),
    ("refusal-clears", "a refused RF_Init drops the tables an earlier one gave",
     [("src/renderer/renderer_bridge.cpp",
       "        rendererStateOps = api->renderStateOps;\n    }\n",
       "        rendererStateOps = api->renderStateOps;\n    } else {\n        rendererDrawOps = nullptr;\n"
       "        rendererStateOps = nullptr;\n    }\n")]),
    ("cloud-texture", "texture 3 scrolls instead of texture 2",
     [("src/renderer/renderer_bridge.cpp", "kCloudTexture = 2;", "kCloudTexture = 3;")]),
    ("cloud-mode", "the first cloud layer drawn in mode 2",
     [("src/course/backgrounds.cpp",
       "        Draw(kSkyboxCloud, 8);\n        if (RendererUsable()) ExtensionSetTextureCallback(ScrollCallbackFast);",
       "        Draw(kSkyboxCloud, 2);\n        if (RendererUsable()) ExtensionSetTextureCallback(ScrollCallbackFast);")]),
    ("sky-height", "the 2A sky 45 units too low",
     [("src/course/backgrounds.cpp", "Wide(h + 950.0)", "Wide(h + 905.0)")]),
    ("settings-case", "switches read with letter case significant",
     [("src/settings/settings_file.cpp", "if (AsciiLower((*value)[i]) != kTrue[i]) return false;",
       "if ((*value)[i] != kTrue[i]) return false;")]),
    ("buff-default", "buff3a off when the settings file does not say",
     [("src/entry/mod_settings.cpp", "{\"extra\", \"buff3a\", SettingKind::Switch, \"true\",",
       "{\"extra\", \"buff3a\", SettingKind::Switch, \"false\",")]),
    ("companion-switches", "the companion arbitration resets the four switches",
     [("src/entry/companion.cpp", "            settings.*kCompanionSlots[slot].variant = 0;\n        }\n    }\n",
       "            settings.*kCompanionSlots[slot].variant = 0;\n        }\n    }\n"
       "    settings.buff3a = settings.shc = settings.ai = settings.music = true;\n")]),
    ("companion-claim", "a slot claimed by any name of the default's length",
     [("src/entry/companion.cpp", "claims.claimed[slot] = claims.names[slot] == s.claimName;",
       "claims.claimed[slot] = claims.names[slot].size() == std::string(s.claimName).size();")]),
    ("companion-name", "the expert slot's default name without its mark",
     [("src/entry/companion.cpp", "\"Cogwel!\"", "\"Cogwel\"")]),
    ("renderer-present", "rendererPresent taken from the companion's lookup",
     [("src/entry/start_up.cpp", "rendererPresent = renderer != nullptr;", "rendererPresent = companion != nullptr;")]),
    ("redirect-name", "the 2B object-set file in other letters",
     [("src/course/course_layouts.cpp", "\"resource\\\\gd_PC\\\\VK_CART_2B.bin\"", "\"resource\\\\gd_PC\\\\VK_CART_2b.bin\"")]),
    ("music-once", "the mod's music played at every music start",
     [("src/course/course_hooks.cpp", "    if (!musicPending) return;\n", "")]),
    ("music-name", "the expert B music file in other letters",
     [("src/course/course_hooks.cpp", "\"QRVSandHill.adx\"", "\"QRVSandhill.adx\"")]),
    ("jump-displacement", "the jump's displacement one byte short",
     [("src/host/code_hook.cpp", "static_cast<uint32_t>(replacement - target - 5)",
       "static_cast<uint32_t>(replacement - target - 4)")]),
    ("jump-restored", "CallThrough leaves the host's bytes in place",
     [("src/host/code_hook.cpp", "    call();\n    WriteCode(hook.target, jump);\n", "    call();\n")]),
    ("mod-info", "a non-zero word in HVNModInfo",
     [("src/entry/exports.cpp", "{15, {0, 0, 0, 0, 0, 0, 0, 0, 0}}", "{15, {0, 0, 0, 0, 0, 0, 0, 0, 1}}")]),
    ("task-layout", "the secondary display slot at byte 40",
     [("src/host/host_api.h", "    uint32_t reserved1[4];\n    TaskRoutine display2;",
       "    uint32_t reserved1[3];\n    TaskRoutine display2;"),
      ("src/host/host_api.h", "    uint32_t reserved2;\n    EntityState* state;",
       "    uint32_t reserved2[2];\n    EntityState* state;"),
      ("src/host/host_api.h", "offsetof(TaskObject, display2) == 44", "offsetof(TaskObject, display2) == 40")]),
    ("reader-check", "a vertex attribute entry read past the block",
     [("src/assets/model_file.cpp", "if (kVertexAttributeEntrySize > size_ - entry) {",
       "if (kVertexAttributeEntrySize > size_ - entry + 8) {")]),
]


def run(command, cwd, log, timeout=1800):
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode


def copy_tree(tree):
    """The repository's files as they are in the work tree, tracked and new."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT, check=True,
                            capture_output=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source, target = os.path.join(ROOT, name), os.path.join(tree, name)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target) or open(source, "rb").read() != open(target, "rb").read():
            shutil.copy2(source, target)


def apply(tree, edits):
    """Applies the edits; gives the original texts to restore, or a reason it cannot."""
    originals = {}
    for path, text, replacement in edits:
        full = os.path.join(tree, path)
        content = originals.get(path)
        if content is None:
            with open(full, encoding="utf-8") as file:
                content = originals[path] = file.read()
        with open(full, encoding="utf-8") as file:
            current = file.read()
        found = current.count(text)
        if found != 1:
            restore(tree, originals)
            return None, f"{path}: the text to change occurs {found} times, expected once: {text!r}"
        with open(full, "w", encoding="utf-8") as file:
            file.write(current.replace(text, replacement))
    return originals, None


def restore(tree, originals):
    for path, content in originals.items():
        with open(os.path.join(tree, path), "w", encoding="utf-8") as file:
            file.write(content)


def main(chosen):
    if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
        os.environ["CMAKE_CXX_COMPILER_LAUNCHER"] = os.environ["CMAKE_C_COMPILER_LAUNCHER"] = "ccache"
    unknown = [name for name in chosen if name not in {m[0] for m in MUTANTS}]
    if unknown:
        print("mutants: no such mutant: " + ", ".join(unknown), file=sys.stderr)
        return 2
    mutants = [m for m in MUTANTS if not chosen or m[0] in chosen]
    tree = os.path.join(SCRATCH, "tree")
    log = os.path.join(SCRATCH, "mutants.log")
    os.makedirs(tree, exist_ok=True)
    open(log, "w").close()
    copy_tree(tree)
    build = os.path.join(tree, "build", "linux32")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        if run(["cmake", "--preset", "linux32"], tree, log) != 0:
            print(f"mutants: the scratch copy does not configure; see {log}", file=sys.stderr)
            return 2
    ctest = ["ctest", "--test-dir", build, "-R", FAST_TESTS, "-j8", "--timeout", "300"]
    if run(["cmake", "--build", build], tree, log) != 0 or run(ctest, tree, log) != 0:
        print(f"mutants: the unchanged mod does not pass the fast tests; see {log}", file=sys.stderr)
        return 2
    survivors, stale = [], []
    for name, what, edits in mutants:
        start = time.monotonic()
        originals, reason = apply(tree, edits)
        if originals is None:
            stale.append((name, reason))
            print(f"{name:20} STALE     {reason}", flush=True)
            continue
        try:
            with open(log, "a") as out:
                out.write(f"\n==== {name}: {what}\n")
            built = run(["cmake", "--build", build, "--target", *TARGETS], tree, log) == 0
            killed = not built or run(ctest, tree, log) != 0
        finally:
            restore(tree, originals)
        how = "killed" if killed else "SURVIVED"
        how += " (does not build)" if not built else ""
        print(f"{name:20} {how:9} {what} [{time.monotonic() - start:.0f} s]", flush=True)
        if not killed:
            survivors.append((name, what))
    print(f"\n{len(mutants)} mutants, {len(mutants) - len(survivors) - len(stale)} killed, "
          f"{len(survivors)} survived, {len(stale)} stale")
    for name, what in survivors:
        print(f"survivor: {name}: {what}")
    for name, reason in stale:
        print(f"stale: {name}: {reason}")
    return 1 if survivors or stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] + os.environ.get("MUTANTS", "").split()))
