// The start-up sequence behind Init.  What it records for later: mod_state.h.
#pragma once

#include "host/host_api.h"

// Runs the whole sequence once.  A null folder or helper record, or a process
// without a host binding, makes it change nothing and log nothing.  The mod
// folder text is read only while it runs (settings and models).
void StartUp(const char* folder, const LoaderHelpers* helpers);
