// A host routine patched with a five-byte jump to a replacement of the mod's.
// There is no trampoline: CallThrough puts the host's own bytes back for the
// length of the call.  Single-threaded by contract (the host's main thread).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// E9 rel32: near jump, displacement counted from the end of the instruction.
struct JumpInstruction {
    uint8_t opcode;
    int32_t displacement;
};
#pragma pack(pop)
static_assert(sizeof(JumpInstruction) == 5);
inline constexpr std::size_t kJumpSize = sizeof(JumpInstruction);

struct CodeHook {
    uint8_t saved[kJumpSize];  // the target's first bytes before Apply
    void* target;         // the host routine
    void* replacement;    // the mod's routine; non-null once applied

    // Patches the target; throws std::runtime_error with
    // "Cannot apply hook to already hooked function!" when already applied.
    // When the system refuses to make the target writable, nothing is written
    // and the hook stays unapplied, so the host routine keeps running as is.
    void Apply(void* newReplacement);

    // Runs the host routine with the replacement's own arguments.
    void CallThrough();
    void CallThrough(uint32_t arg);
};

// The five hooks of the mod; AimCodeHooks sets their targets.
extern CodeHook loadHook;
extern CodeHook unloadHook;
extern CodeHook backgroundHook;
extern CodeHook rivalsHook;
extern CodeHook musicHook;

// Points the five hooks at their routines in hostApi, once BindHost has bound it.
void AimCodeHooks();

// The bytes Apply writes for a jump from `target` to `replacement`.
JumpInstruction EncodeJump(uintptr_t target, uintptr_t replacement);
