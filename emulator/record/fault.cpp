#include "fault.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "exit_codes.h"
#include "trace.h"

namespace {

std::string scriptPlace;
FinalDumpWriter faultDump = nullptr;
OutputsFinisher finishOutputs = nullptr;
void (*scriptStop)(const std::string& message) = nullptr;

void WriteDumpSoFar() {
    if (faultDump != nullptr) faultDump();
}

void FinishOutputs() {
    if (finishOutputs != nullptr) finishOutputs();
}

void ReportFault(const std::string& what) {
    // A call held for its result (a texture callback that faulted) goes first.
    ReleaseAllHeldTrace();
    Trace("fault", [&](TraceFields& line) { line.Text("what", what); });
    const std::string where = scriptPlace.empty() ? "" : scriptPlace + ": ";
    std::fprintf(stderr, "kartemu: %sthe mod faulted the host: %s\n", where.c_str(), what.c_str());
    std::fflush(stderr);
}

[[noreturn]] void OnCrashSignal(int signal) {
    const char* what = signal == SIGABRT ? "the process was aborted inside the mod (an uncaught exception or abort)"
                       : signal == SIGSEGV ? "an access to memory that is not there (segmentation fault)"
                       : signal == SIGFPE  ? "an arithmetic fault"
                       : signal == SIGILL  ? "an illegal instruction"
                                           : "a crash signal";
    ReportFault(what);
    // An abort leaves the host's state sound enough to show; after a memory
    // fault even reading it could fault again.
    if (signal == SIGABRT) WriteDumpSoFar();
    FinishOutputs();
    std::fflush(nullptr);
    std::_Exit(kExitModFault);
}

}  // namespace

void SetScriptPlace(const std::string& place) { scriptPlace = place; }
const std::string& ScriptPlace() { return scriptPlace; }
void SetFaultDump(FinalDumpWriter writeDump) { faultDump = writeDump; }
void SetOutputsFinisher(OutputsFinisher finish) { finishOutputs = finish; }

void Fault(const std::string& what) {
    ReportFault(what);
    WriteDumpSoFar();
    FinishOutputs();
    std::fflush(nullptr);
    // The mod's state is not to be trusted any more: no destructors run.
    std::_Exit(kExitModFault);
}

void SetScriptStop(void (*stop)(const std::string& message)) { scriptStop = stop; }

void StopScript(const std::string& message) {
    if (scriptStop != nullptr) {
        scriptStop(scriptPlace + ": " + message);
        std::abort();  // a stop that returns is a fault of its caller
    }
    std::fprintf(stderr, "kartemu: %s: %s\n", scriptPlace.c_str(), message.c_str());
    WriteDumpSoFar();
    std::fflush(nullptr);
    std::exit(kExitBadInput);
}

void InstallCrashHandlers() {
    std::signal(SIGABRT, OnCrashSignal);
#if !defined(__SANITIZE_ADDRESS__)
    std::signal(SIGSEGV, OnCrashSignal);
    std::signal(SIGFPE, OnCrashSignal);
    std::signal(SIGILL, OnCrashSignal);
#endif
}
