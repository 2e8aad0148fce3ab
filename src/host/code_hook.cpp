/*
 * Redirects host routines into the mod by overwriting their first five bytes with a jump.
 * AimCodeHooks must run after hostApi is filled and before Apply, which reads the target it set.
 * Apply saves the host's bytes and writes the jump; CallThrough swaps those bytes back around a
 * call. A null replacement marks a hook as unapplied throughout.
 */
#include "host/code_hook.h"

#include <cstring>
#include <stdexcept>

#include "host/host.h"
#include "platform/platform.h"

CodeHook loadHook;
CodeHook unloadHook;
CodeHook backgroundHook;
CodeHook rivalsHook;
CodeHook musicHook;

void AimCodeHooks() {
    loadHook.target = reinterpret_cast<void*>(hostApi.CourseLoad);
    unloadHook.target = reinterpret_cast<void*>(hostApi.CourseUnload);
    backgroundHook.target = reinterpret_cast<void*>(hostApi.CourseBackgroundDraw);
    rivalsHook.target = reinterpret_cast<void*>(hostApi.CourseRivalSetUp);
    musicHook.target = reinterpret_cast<void*>(hostApi.CourseMusicStart);
}

JumpInstruction EncodeJump(uintptr_t target, uintptr_t replacement) {
    // 32-bit wrap-around: the jump reaches any address of the process.
    const auto displacement = static_cast<uint32_t>(replacement - target - kJumpSize);
    // From 0x00401000 to 0x10002000 this gives 0x0FC00FFB; a replacement at a lower address wraps
    // to a negative displacement.
    return JumpInstruction{0xE9, static_cast<int32_t>(displacement)};
}

namespace {

bool HostLocksCode(const void* target) {
    // Only an exact start address matches; a null list locks nothing.
    for (const void* const* locked = hostApi.lockedCode; locked && *locked; ++locked) {
        if (*locked == target) return true;
    }
    return false;
}

void WriteCode(void* target, const void* bytes) {
    std::memcpy(target, bytes, kJumpSize);
    __builtin___clear_cache(static_cast<char*>(target), static_cast<char*>(target) + kJumpSize);
}

}  // namespace

void CodeHook::Apply(void* newReplacement) {
    // A second pass would save the mod's own jump as the host's bytes.
    if (replacement != nullptr) {
        throw std::runtime_error("Cannot apply hook to already hooked function!");
    }
    if (HostLocksCode(target) || !MakeCodeWritable(target, kJumpSize)) {
        // The game keeps its own routine: writing to read-only code would crash it.
        if (hostApi.HostLog) {
            hostApi.HostLog("Cannot hook the routine at 0x%08x: its code cannot be made writable.",
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(target)));
        }
        return;
    }
    // Must precede WriteCode, which destroys these bytes.
    std::memcpy(saved, target, kJumpSize);
    replacement = newReplacement;
    const JumpInstruction jump = EncodeJump(reinterpret_cast<uintptr_t>(target),
                                            reinterpret_cast<uintptr_t>(replacement));
    WriteCode(target, &jump);
}

namespace {

// While the call runs, the target is unpatched, so nested calls to it also reach the host's code.
// The writes rely on Apply having made the page writable.
template <typename Call>
void RunHostRoutine(CodeHook& hook, Call call) {
    if (hook.replacement == nullptr) {
        call();
        return;
    }
    uint8_t jump[kJumpSize];
    std::memcpy(jump, hook.target, kJumpSize);
    WriteCode(hook.target, hook.saved);
    call();
    WriteCode(hook.target, jump);
}

}  // namespace

void CodeHook::CallThrough() {
    RunHostRoutine(*this, [this] { reinterpret_cast<void(KARTMOD_CDECL*)()>(target)(); });
}

void CodeHook::CallThrough(uint32_t arg) {
    RunHostRoutine(*this, [this, arg] {
        reinterpret_cast<void(KARTMOD_CDECL*)(uint32_t)>(target)(arg);
    });
}
