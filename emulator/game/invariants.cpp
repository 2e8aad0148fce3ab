/*
 * Checks that a call into the mod left no transform pushed, draw mode changed or texture callback
 * installed, and faults on the first of these it finds broken.
 */
#include "invariants.h"

#include "extension.h"
#include "fault.h"
#include "host_state.h"

void CheckInvariantsAfter(const std::string& what) {
    if (host.matrixDepth != 0) {
        Fault("a transform left pushed (" + std::to_string(host.matrixDepth) + " deep) when " + what + " returned");
    }
    if (ExtensionDrawMode() != kDefaultDrawMode) {
        Fault("the extension's draw mode left at " + std::to_string(ExtensionDrawMode()) + " when " + what +
              " returned");
    }
    if (ExtensionCallbackInstalled()) Fault("a texture callback left installed when " + what + " returned");
}

// Must test the same three conditions as CheckInvariantsAfter, or a caller relying on it would
// miss a fault.
bool InvariantsHold() {
    return host.matrixDepth == 0 && ExtensionDrawMode() == kDefaultDrawMode && !ExtensionCallbackInstalled();
}

void CheckInvariantsAfterCommand(const char* command) { CheckInvariantsAfter(std::string("`") + command + "`"); }
