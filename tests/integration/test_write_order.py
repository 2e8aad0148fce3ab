"""The order in which the mod writes the host's cells, seen through the emulator's
`watch` command: each write of a cell while the mod runs is a "write" line of the trace,
in the order the stores happen."""

import unittest

from kartemu import COMMAND, EmulatorTest

RECORD_IMAGE_A = "000000006a016801ffffffff"
RECORD_IMAGE_B = "000000006a015e01ffffffff"


def writes(lines):
    """(cell, value) of each write, a cell stored in several parts counted once with its last value."""
    result = []
    for line in lines:
        if line["call"] != "write":
            continue
        if result and result[-1][0] == line["cell"]:
            result[-1] = (line["cell"], line["value"])
        else:
            result.append((line["cell"], line["value"]))
    return result


def cells(lines):
    return [cell for cell, _ in writes(lines)]


# valgrind runs the processor itself and does not single-step a store the way the watch needs.
@unittest.skipIf(any("valgrind" in word for word in COMMAND), "the watch needs the real processor")
class WriteOrderTest(EmulatorTest):

    def test_init_writes_the_list_header_the_piece_table_and_the_records_in_their_order(self):
        run = self.run_emulator("watch\ninit\n")
        self.assertEqual(cells(run.trace),
                         ["TrackObjectListHeader.count", "TrackObjectListHeader.entries",
                          "CoursePieceTable[0].pieces", "CoursePieceTable[0].count",
                          "CoursePieceTable[1].pieces", "CoursePieceTable[1].count",
                          "CoursePieceTable[2].pieces", "CoursePieceTable[2].count",
                          "PatchRecordA", "PatchRecordB"])
        values = dict(writes(run.trace))
        self.assertEqual((values["TrackObjectListHeader.count"], values["CoursePieceTable[1].count"]), (15, 98))
        self.assertEqual((values["PatchRecordA"], values["PatchRecordB"]), (RECORD_IMAGE_A, RECORD_IMAGE_B))
        # The list is in place before the mod says it hooks anything.
        names = [line.get("text", line.get("cell")) for line in run.trace]
        self.assertLess(names.index("TrackObjectListHeader.entries"), names.index("Hooking Kart functions."))

    def test_the_rival_cells_are_written_first_to_third_after_the_hosts_own(self):
        run = self.run_emulator("init\ncourse 4\nwatch\nrivals\n")
        self.assertEqual(writes(run.trace),
                         [("RivalTuning[0]", 0.85), ("RivalTuning[1]", 0.35), ("RivalTuning[2]", 0.25),
                          ("RivalTuning[0]", 1.145), ("RivalTuning[1]", 0.51), ("RivalTuning[2]", 0.36)])
        body = run.call_names().index("CourseRivalSetUp")
        self.assertEqual(cells(run.trace[:body]), [])

    def test_the_fog_switch_is_on_before_the_host_sets_its_fog_up(self):
        run = self.run_emulator("init\ncourse 3\nwatch\nload\n")
        calls = [line["call"] for line in run.trace if line["call"] != "HostLoadTextureSet"]
        self.assertEqual(calls[calls.index("CourseLoad"):], ["CourseLoad", "write", "HostFogSetUp", "HostLoadFog"])
        self.assertEqual(writes(run.trace), [("FogSwitch", 1)])


if __name__ == "__main__":
    unittest.main()
