// The host's rules that hold whenever a call into the mod returns; breaking
// one is a fault (exit 4).  The rules of each draw call: draw_checks.h.
#pragma once

#include <string>

// After every script command, and after every routine of a track object the
// host runs: every transform pushed was popped again, the extension's draw
// mode is back at its default, and no texture callback is left installed.
// `what` says what returned: "`init`", "the display routine of object 3".
void CheckInvariantsAfter(const std::string& what);
// True when those rules hold now: the check above would pass, and its
// message need not be built.
bool InvariantsHold();

// The same after a script command.
void CheckInvariantsAfterCommand(const char* command);
