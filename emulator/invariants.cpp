/*
 * Faults the host when a null pointer is drawn or when transform pushes and pops do not balance.
 */
#include "invariants.h"

#include <string>

#include "fault.h"
#include "host_state.h"

void RequireDrawable(const void* nodeOrModel, const char* routine) {
    if (nodeOrModel == nullptr) Fault(std::string("a null node drawn with ") + routine);
}

void RequirePushedMatrix() {
    if (host.matrixDepth <= 0) Fault("HostPopMatrix without a transform pushed");
}

void CheckInvariantsAfterCommand(const char* command) {
    // Pushes and pops must cancel out: two unpopped pushes report "(2 deep)".
    if (host.matrixDepth != 0) {
        Fault("a transform left pushed (" + std::to_string(host.matrixDepth) + " deep) when `" + command +
              "` returned");
    }
}
