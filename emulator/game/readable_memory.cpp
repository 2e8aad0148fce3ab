#include "readable_memory.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

namespace {

bool RangeWraps(uintptr_t address, std::size_t size) { return size > UINTPTR_MAX - address; }

#ifdef _WIN32

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Every region the range crosses is committed, readable and no guard page.
bool Readable(uintptr_t address, std::size_t size) {
    const uintptr_t end = address + size;
    while (address < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
            return false;
        }
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= address) return false;
        address = regionEnd;
    }
    return true;
}

#else

// Guarded copies: a plain memcpy, checked by the processor, with the memory
// fault of a page that is not there or not readable caught by a signal
// handler that jumps back into the copy, which then fails.  No system call per
// copy.  The handler is put in front of whatever handled memory faults
// before (the emulator's crash handlers, or none) and passes every other
// fault on to it.  Not in the sanitizer build, whose own handler stays.
// Nor under valgrind, which would report every such copy as an invalid read.
// GCC names AddressSanitizer with a macro, clang (the fuzz build) with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define KARTEMU_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARTEMU_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KARTEMU_ADDRESS_SANITIZER)
constexpr bool kGuardedCopies = false;
#else
constexpr bool kGuardedCopies = true;
#endif

bool UnderValgrind() {
#if __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

sigjmp_buf* volatile copyGuard = nullptr;
struct sigaction previousSegv = {};
struct sigaction previousBus = {};

void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = signal == SIGBUS ? previousBus : previousSegv;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
    } else {
        // The default action: the faulting access runs again and ends the process.
        std::signal(signal, SIG_DFL);
    }
}

void OnMemoryFault(int signal, siginfo_t* info, void* context) {
    if (copyGuard != nullptr) siglongjmp(*copyGuard, 1);
    PassOn(signal, info, context);
}

// Installs the handler once, the first time a copy is made.
bool GuardsInstalled() {
    static const bool installed = [] {
        struct sigaction handler = {};
        handler.sa_sigaction = OnMemoryFault;
        // The jump back leaves the handler: the signal must not stay blocked.
        handler.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&handler.sa_mask);
        return sigaction(SIGSEGV, &handler, &previousSegv) == 0 && sigaction(SIGBUS, &handler, &previousBus) == 0;
    }();
    return installed;
}

// 1: copied, 0: a page was not readable, -1: no guard could be set up.
int GuardedCopy(void* out, const void* from, std::size_t size) {
    static const bool usable = kGuardedCopies && !UnderValgrind() && GuardsInstalled();
    if (!usable) return -1;
    sigjmp_buf here;
    if (sigsetjmp(here, 0) != 0) {
        copyGuard = nullptr;
        return 0;
    }
    copyGuard = &here;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copyGuard = nullptr;
    return 1;
}

// The readable mappings of /proc/self/maps cover the range; only used where
// the kernel refuses process_vm_readv on the own process.
bool ReadableByMaps(uintptr_t address, std::size_t size) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const unsigned long long end = static_cast<unsigned long long>(address) + size;
    unsigned long long covered = address;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &from, &to, permissions) != 3) continue;
        // Mappings come in address order: a gap before `covered` ends the search.
        if (from > covered) break;
        if (to > covered) {
            if (permissions[0] != 'r') break;
            covered = to;
        }
    }
    std::fclose(maps);
    return covered >= end;
}

#endif

}  // namespace

bool CopyReadableMemory(uintptr_t address, void* out, std::size_t size) {
    if (size == 0) return true;
    if (address == 0 || RangeWraps(address, size)) return false;
#ifdef _WIN32
    if (!Readable(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
#else
    // A plain copy, checked by the processor.
    const int guarded = GuardedCopy(out, reinterpret_cast<const void*>(address), size);
    if (guarded >= 0) return guarded == 1;
    // Else the kernel copies from the own process and answers EFAULT for a
    // page that is not there, where a plain read would crash.
    static const pid_t self = getpid();
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t copied = process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied) == size;
    if (errno == EFAULT || errno == ESRCH) return false;
    if (!ReadableByMaps(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
#endif
}
