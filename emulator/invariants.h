// The host's own rules that the mod must keep; breaking one is a fault (exit 4).
#pragma once

// A draw routine was handed no node or model.
void RequireDrawable(const void* nodeOrModel, const char* routine);

// HostPopMatrix with nothing pushed.
void RequirePushedMatrix();

// After every script command: every transform pushed was popped again.
void CheckInvariantsAfterCommand(const char* command);
