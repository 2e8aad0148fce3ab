/*
 * Traces writes to the host's cells by keeping their pages read-only while a mod call runs. A
 * store then faults; the handler notes its address in pendingWrite, makes the pages writable and
 * sets the processor's trap flag, so that just the faulting instruction runs again. The trap that
 * follows clears the flag, traces the cell with its new value and protects the pages once more.
 * Windows does this in one vectored exception handler, the other branch in a pair of signal
 * handlers. EnterModCall and LeaveModCall must bracket calls into the mod, since their depth
 * decides when the pages are protected.
 */
#include "cell_watch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_state.h"
#include "trace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/mman.h>
#include <ucontext.h>
#endif

namespace {

enum class CellKind { Int, Float, Address, Bytes };

struct CellPlace {
    std::string name;
    std::size_t offset;
    std::size_t size;
    CellKind kind;
};

// Maps byte ranges of HostCells to the names used in the trace. Indexed cells are found by stride:
// CoursePieceTable[2].count, for example, lies two whole CoursePieceList entries plus 4 bytes past
// the table's start.
std::vector<CellPlace> CellPlaces() {
    std::vector<CellPlace> places = {
        {"CurrentCourse", offsetof(HostCells, currentCourse), 4, CellKind::Int},
        {"CurrentScreen", offsetof(HostCells, currentScreen), 4, CellKind::Int},
        {"SkyBaseHeight", offsetof(HostCells, skyBaseHeight), 4, CellKind::Float},
        {"FrameCounter", offsetof(HostCells, frameCounter), 4, CellKind::Int},
        {"TrackObjectListHeader.count", offsetof(HostCells, trackObjectListHeader), 4, CellKind::Int},
        {"TrackObjectListHeader.entries", offsetof(HostCells, trackObjectListHeader) + 4, 4, CellKind::Address},
        {"PatchRecordA", offsetof(HostCells, patchRecordA), kRecordSize, CellKind::Bytes},
        {"PatchRecordB", offsetof(HostCells, patchRecordB), kRecordSize, CellKind::Bytes},
        {"FogSwitch", offsetof(HostCells, fogSwitch), 1, CellKind::Int},
        {"FogRecord", offsetof(HostCells, fogRecord), kFogRecordSize, CellKind::Bytes},
    };
    for (int course = 0; course < kCourseCount; ++course) {
        const std::size_t entry = offsetof(HostCells, coursePieceTable) + sizeof(CoursePieceList) * course;
        const std::string name = "CoursePieceTable[" + std::to_string(course) + "]";
        places.push_back({name + ".pieces", entry, 4, CellKind::Address});
        places.push_back({name + ".count", entry + 4, 4, CellKind::Int});
    }
    for (int cell = 0; cell < 3; ++cell) {
        places.push_back({"RivalTuning[" + std::to_string(cell) + "]",
                          offsetof(HostCells, rivalTuning) + 4 * cell, 4, CellKind::Float});
    }
    for (int screen = 0; screen < kScreenCount; ++screen) {
        places.push_back({"camera[" + std::to_string(screen) + "]", offsetof(HostCells, cameras) + 16 * screen, 16,
                          CellKind::Bytes});
        places.push_back({"CameraTable[" + std::to_string(screen) + "]",
                          offsetof(HostCells, cameraTable) + 4 * screen, 4, CellKind::Address});
    }
    return places;
}

bool watching = false;
int modCallDepth = 0;
uintptr_t pendingWrite = 0;  // the address of the write let through, 0 for none

uint8_t* CellsStart() { return reinterpret_cast<uint8_t*>(&host.cells); }

bool InCells(uintptr_t address) {
    const auto start = reinterpret_cast<uintptr_t>(CellsStart());
    return address >= start && address < start + sizeof(HostCells);
}

// Call this once the store has finished, because the value is read back from the cell and not from
// the instruction. The first place that holds the address names it; a byte belonging to no place
// is traced by its offset alone.
void TraceWrite(uintptr_t address) {
    static const std::vector<CellPlace> places = CellPlaces();
    const std::size_t offset = address - reinterpret_cast<uintptr_t>(CellsStart());
    const uint8_t* cells = CellsStart();
    for (const CellPlace& place : places) {
        if (offset < place.offset || offset >= place.offset + place.size) continue;
        // Starting from zero leaves the upper bytes clear for a one-byte cell. For the longer
        // records only the first 4 bytes are copied, and the word goes unused.
        uint32_t word = 0;
        std::memcpy(&word, cells + place.offset, place.size < 4 ? place.size : 4);
        float single = 0.0f;
        std::memcpy(&single, &word, 4);
        Trace("write", [&](TraceFields& line) {
            line.Text("cell", place.name);
            switch (place.kind) {
                case CellKind::Int:
                    // A one-byte cell is unsigned, a word signed.
                    if (place.size == 1) {
                        line.Unsigned("value", word & 0xFF);
                    } else {
                        line.Int("value", static_cast<int32_t>(word));
                    }
                    break;
                case CellKind::Float: line.Float("value", single); break;
                case CellKind::Address: line.Hex32("value", word); break;
                case CellKind::Bytes: line.Bytes("value", cells + place.offset, place.size); break;
            }
        });
        return;
    }
    Trace("write", [&](TraceFields& line) { line.Text("cell", "byte " + std::to_string(offset)); });
}

#ifdef _WIN32
void Protect(bool readOnly) {
    // VirtualProtect fails without somewhere to store the old protection, so this is passed
    // although nothing reads it.
    DWORD previous = 0;
    VirtualProtect(CellsStart(), sizeof(HostCells), readOnly ? PAGE_READONLY : PAGE_READWRITE, &previous);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    // For an access violation the first parameter is 1 for a write and the second is the address
    // touched. A read, or an address outside the cells, is left to other handlers.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && watching && record.NumberParameters >= 2 &&
        record.ExceptionInformation[0] == 1 && InCells(record.ExceptionInformation[1])) {
        pendingWrite = record.ExceptionInformation[1];
        Protect(false);
        // 0x100 is the trap flag: the store runs once, then the processor raises the single-step
        // exception handled below.
        exception->ContextRecord->EFlags |= 0x100;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    // A nonzero pendingWrite marks the step as one started here; other single steps, such as a
    // debugger's, go on to the next handler.
    if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && pendingWrite != 0) {
        exception->ContextRecord->EFlags &= ~0x100u;
        const uintptr_t address = pendingWrite;
        pendingWrite = 0;
        TraceWrite(address);
        Protect(true);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallHandlers() { AddVectoredExceptionHandler(1, OnException); }
#else
void Protect(bool readOnly) {
    mprotect(CellsStart(), sizeof(HostCells), readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
}

struct sigaction earlierSegv;
struct sigaction earlierTrap;

// Hands a signal to whatever handled it before. SA_SIGINFO tells which member of the handler union
// is in use, and so how it must be called.
void PassOn(const struct sigaction& earlier, int signal, siginfo_t* info, void* context) {
    if (earlier.sa_flags & SA_SIGINFO) {
        earlier.sa_sigaction(signal, info, context);
    } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
        earlier.sa_handler(signal);
    } else {
        // Back to what was there: the faulting instruction runs again and meets it.
        sigaction(signal, &earlier, nullptr);
    }
}

void OnSegv(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    // The kind of access needs no test: the protected pages stay readable, so reading them does
    // not fault.
    if (!watching || modCallDepth == 0 || !InCells(address)) return PassOn(earlierSegv, signal, info, context);
    pendingWrite = address;
    Protect(false);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= 0x100;
}

void OnTrap(int signal, siginfo_t* info, void* context) {
    if (pendingWrite == 0) return PassOn(earlierTrap, signal, info, context);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~0x100;
    const uintptr_t address = pendingWrite;
    pendingWrite = 0;
    TraceWrite(address);
    // Protection returns only inside a mod call, so that the host's own writes between calls run
    // without faulting.
    if (modCallDepth > 0) Protect(true);
}

void InstallHandlers() {
    struct sigaction action{};
    // SA_SIGINFO supplies the fault address and the registers the handlers change; SA_NODEFER
    // leaves the signal unblocked while its handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = OnSegv;
    sigaction(SIGSEGV, &action, &earlierSegv);
    action.sa_sigaction = OnTrap;
    sigaction(SIGTRAP, &action, &earlierTrap);
}
#endif

}  // namespace

// Protection covers whole pages. Other data sharing one with the cells would fault as well, and
// InCells would not recognise its address.
static_assert(sizeof(HostCells) % 4096 == 0, "the cells fill whole pages of their own");

// The handlers must be installed and watching set before the pages are protected, or the first
// write would be passed on as an ordinary fault. Started during a mod call, the watch takes effect
// at once; otherwise the next EnterModCall protects the pages.
void StartWatchingCells() {
    if (watching) return;
    InstallHandlers();
    watching = true;
    if (modCallDepth > 0) Protect(true);
}

void StopWatchingCells() {
    if (!watching) return;
    watching = false;
    if (modCallDepth > 0) Protect(false);
}

// The depth is counted even without a watch, so that one started in the middle of a call finds it
// right. Enter, Enter, Leave, Leave gives 1, 2, 1, 0: the first protects the pages and the last
// releases them.
void EnterModCall() {
    if (modCallDepth++ == 0 && watching) Protect(true);
}

// Must pair with an EnterModCall: an extra call would take the depth to -1, and the next outermost
// call would then go unprotected.
void LeaveModCall() {
    if (--modCallDepth == 0 && watching) Protect(false);
}
