// The five-byte jump hook, on real functions of this test program.
#include "host/code_hook.h"
#include "host/host.h"
#include "host/host_api.h"
#include "locked_code.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The routines below append their names here, so a test sees who ran and in which order; a test
// clears it before the call it measures.
std::vector<const char*> calls;
// Filled by HostRoutine from its own entry while it runs, the one moment at which the jump must be
// out of the way.
uint8_t bytesDuringCall[5];
uint32_t argumentSeen = 0;

extern "C" {
// noipa keeps the compiler from inlining or cloning the routine or reasoning about its body at the
// call, so calls really pass through the five entry bytes that the hook overwrites.
__attribute__((noipa)) void KARTMOD_CDECL HostRoutine(uint32_t arg) {
    calls.push_back("host");
    argumentSeen = arg;
    std::memcpy(bytesDuringCall, reinterpret_cast<const void*>(&HostRoutine), 5);
}
__attribute__((noipa)) void KARTMOD_CDECL OtherHostRoutine(uint32_t) { calls.push_back("other"); }
}

// Global because Replacement receives only the routine's own argument and has no other way to
// reach the hook it must call through.
CodeHook hook;

__attribute__((noipa)) void KARTMOD_CDECL Replacement(uint32_t arg) {
    calls.push_back("replacement");
    // The added 1 tells the two calls apart: 41 passed by the caller must arrive in HostRoutine as
    // 42.
    hook.CallThrough(arg + 1);
}

// Calls through a volatile pointer, as the host would call its own routine.
void CallHostRoutine(void(KARTMOD_CDECL* routine)(uint32_t), uint32_t arg) {
    void(KARTMOD_CDECL* volatile call)(uint32_t) = routine;
    call(arg);
}

std::vector<std::string> logged;

void KARTMOD_CDECL CaptureLog(const char* format, ...) {
    char line[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    logged.emplace_back(line);
}

// Returns a copy, so a snapshot taken before Apply still holds the old bytes after the code has
// been overwritten.
std::vector<uint8_t> FirstBytes(const void* code) {
    const auto* bytes = static_cast<const uint8_t*>(code);
    return {bytes, bytes + 5};
}

}  // namespace

TEST(CodeHook, JumpDisplacementIsCountedFromTheEndOfTheJump) {
    struct Case {
        uintptr_t target, replacement;
        std::vector<uint8_t> bytes;
    };
    // The displacement is replacement - (target + 5), stored low byte first after E9: 0x200 -
    // 0x105 = 0xFB, and backwards 0x100 - 0x205 = -0x105 = 0xFFFFFEFB. In the last case 0x10 -
    // 0xFFFFFFF5 gives 0x1B modulo 2^32.
    const Case cases[] = {
        {0x100, 0x200, {0xE9, 0xFB, 0x00, 0x00, 0x00}},
        {0x200, 0x100, {0xE9, 0xFB, 0xFE, 0xFF, 0xFF}},
        {0xFFFFFFF0u, 0x10, {0xE9, 0x1B, 0x00, 0x00, 0x00}},  // wraps around
    };
    for (const Case& c : cases) {
        const JumpInstruction jump = EncodeJump(c.target, c.replacement);
        EXPECT_EQ(FirstBytes(&jump), c.bytes) << std::hex << c.target << " -> " << c.replacement;
    }
}

TEST(CodeHook, CallThroughAnUnappliedHookOnlyCallsTheTarget) {
    CodeHook unapplied{};
    unapplied.target = reinterpret_cast<void*>(&OtherHostRoutine);
    const auto before = FirstBytes(unapplied.target);
    calls.clear();
    unapplied.CallThrough(7);
    EXPECT_EQ(calls, std::vector<const char*>{"other"});
    EXPECT_EQ(FirstBytes(unapplied.target), before);
    // The hook began zeroed, so zeros here show that calling through it saved nothing.
    EXPECT_EQ(FirstBytes(unapplied.saved), std::vector<uint8_t>(5, 0));
}

TEST(CodeHook, AppliedHookJumpsToTheReplacementWhichRunsTheHostsOwnBytes) {
    void* target = reinterpret_cast<void*>(&HostRoutine);
    // Must be read before Apply, which replaces these bytes with the jump.
    const auto original = FirstBytes(target);
    hook.target = target;
    hook.Apply(reinterpret_cast<void*>(&Replacement));

    EXPECT_EQ(FirstBytes(hook.saved), original);
    const JumpInstruction jump = EncodeJump(reinterpret_cast<uintptr_t>(target),
                                            reinterpret_cast<uintptr_t>(&Replacement));
    EXPECT_EQ(FirstBytes(target), FirstBytes(&jump));

    calls.clear();
    CallHostRoutine(&HostRoutine, 41);
    // One entry each: had the jump still been in place during CallThrough, the call would have
    // entered Replacement again instead of the host's code.
    EXPECT_EQ(calls, (std::vector<const char*>{"replacement", "host"}));
    EXPECT_EQ(argumentSeen, 42u);
    EXPECT_EQ(FirstBytes(bytesDuringCall), original) << "the host's bytes while it runs";
    EXPECT_EQ(FirstBytes(target), FirstBytes(&jump)) << "the jump again afterwards";

    // The second Apply names a different routine, so the checks after it would notice if the
    // replacement or the jump had changed before the exception was raised.
    try {
        hook.Apply(reinterpret_cast<void*>(&OtherHostRoutine));
        FAIL() << "a second Apply must raise";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot apply hook to already hooked function!");
    }
    EXPECT_EQ(hook.replacement, reinterpret_cast<void*>(&Replacement));
    EXPECT_EQ(FirstBytes(target), FirstBytes(&jump));
}

TEST(CodeHook, ATargetTheSystemKeepsReadOnlyIsLeftAloneAndLogged) {
    // An entry to the host's routine in a read-only shared file mapping: the
    // operating system refuses to make it writable.
    void* target = const_cast<void*>(LockedEntry(reinterpret_cast<const void*>(&OtherHostRoutine)));
    const auto original = FirstBytes(target);
    // Apply reports a refusal through this shared pointer, so it is set before the call and reset
    // to null right after, keeping CaptureLog out of later tests.
    hostApi.HostLog = CaptureLog;
    logged.clear();
    CodeHook locked{};
    locked.target = target;
    locked.Apply(reinterpret_cast<void*>(&Replacement));
    hostApi.HostLog = nullptr;

    char expected[128];
    std::snprintf(expected, sizeof expected, "Cannot hook the routine at 0x%08x: its code cannot be made writable.",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(target)));
    EXPECT_EQ(logged, std::vector<std::string>{expected});
    // A refused Apply leaves the hook like one never applied, which is why CallThrough below still
    // reaches OtherHostRoutine through the locked entry.
    EXPECT_EQ(locked.replacement, nullptr);
    EXPECT_EQ(FirstBytes(locked.saved), std::vector<uint8_t>(5, 0)) << "saved stays untouched";
    EXPECT_EQ(FirstBytes(target), original);
    calls.clear();
    locked.CallThrough(3);
    EXPECT_EQ(calls, std::vector<const char*>{"other"});
}

TEST(CodeHook, FiveBytesAcrossTwoPagesAreMadeWritableOnBoth) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows changes the protection of every page the range touches itself";
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(pages);
    for (const std::size_t before : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(before);
        uint8_t* target = bytes + page - before;  // `before` bytes on the first page
        ASSERT_TRUE(MakeCodeWritable(target, kJumpSize));
        std::memset(target, 0xCC, kJumpSize);  // would fault on a page left read-only
        EXPECT_EQ(FirstBytes(target), std::vector<uint8_t>(5, 0xCC));
        mprotect(pages, 2 * page, PROT_READ | PROT_EXEC);
    }
    munmap(pages, 2 * page);
#endif
}
