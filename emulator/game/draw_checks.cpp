/*
 * Raises a fault when the mod draws a null or unreadable record, or pops a transform when none is
 * pushed.
 */
#include "draw_checks.h"

#include "fault.h"
#include "host_state.h"
#include "readable_memory.h"
#include "trace.h"

namespace {

// The bytes of a node, and of the smallest model record (Chunk), that every
// draw reads.
constexpr std::size_t kNodeSize = 52;
constexpr std::size_t kSmallestModel = 8;

// Tests readability by copying the record into a scratch buffer whose contents are then ignored.
// The buffer holds kNodeSize bytes, so size must not exceed 52. Null is tested first to get a
// message of its own.
void RequireReadable(const void* record, std::size_t size, const char* kind, const char* routine) {
    if (record == nullptr) Fault(std::string("a null ") + kind + " drawn with " + routine);
    uint8_t bytes[kNodeSize];
    if (!CopyReadableMemory(reinterpret_cast<uintptr_t>(record), bytes, size)) {
        Fault(std::string("a ") + kind + " at " + Hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record))) +
              " that is not readable memory drawn with " + routine);
    }
}

}  // namespace

void RequireDrawableNode(const void* node, const char* routine) { RequireReadable(node, kNodeSize, "node", routine); }

void RequireDrawableModel(const void* model, const char* routine) {
    RequireReadable(model, kSmallestModel, "model", routine);
}

void RequirePushedMatrix() {
    if (host.matrixDepth <= 0) Fault("HostPopMatrix without a transform pushed");
}
