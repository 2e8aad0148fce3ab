// The host's own rules that the mod must keep; breaking one is a fault (exit 4).
#pragma once

#include <string>

// A draw routine was handed no node (or model), or one it cannot read.
void RequireDrawableNode(const void* node, const char* routine);
void RequireDrawableModel(const void* model, const char* routine);

// HostPopMatrix with nothing pushed.
void RequirePushedMatrix();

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
