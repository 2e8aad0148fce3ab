// The `watch` command: from then on, every write into the host's cells made
// while the mod runs (by the mod, or by a host routine it calls) is traced as
// it happens, {"call":"write","cell":NAME,"value":...}, so that the order of
// writes the host relies on (piece table entries, the object list header, the
// rival cells, the two records) can be seen.  The cells' pages are made
// read-only while the mod runs; each write faults, is let through one
// instruction at a time with the processor's trap flag, and is traced.  A
// store that writes part of a cell is traced with the whole cell as it then is.
#pragma once

void StartWatchingCells();

// Ends the watch: the cells are writable again and no write is traced.  The
// handlers stay installed and pass every other fault on.
void StopWatchingCells();

// Around every call into the mod (nested calls count once).
void EnterModCall();
void LeaveModCall();
