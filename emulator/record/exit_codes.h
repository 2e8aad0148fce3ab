// The emulator's exit status, as scripts and tests rely on it.
#pragma once

enum ExitCode : int {
    kExitDone = 0,
    kExitBadInput = 2,       // bad command line or script
    kExitLibrary = 3,        // the mod library cannot be loaded, lacks an export or has the wrong version
    kExitModFault = 4,       // the mod faulted the host
};
