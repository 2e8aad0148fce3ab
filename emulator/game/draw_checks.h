// The host's rules for each draw and transform call the mod makes; breaking
// one is a fault (exit 4).
#pragma once

// A draw routine was handed no node (or model), or one it cannot read.
void RequireDrawableNode(const void* node, const char* routine);
void RequireDrawableModel(const void* model, const char* routine);

// HostPopMatrix with nothing pushed.
void RequirePushedMatrix();
