// What the host does when the mod faults it: a "fault" trace line, a message
// naming the script line, the dump so far, and exit status 4.
#pragma once

#include <string>

#include "cell_watch.h"

// Where in the script the host is, for messages ("script.txt:3").
void SetScriptPlace(const std::string& place);
const std::string& ScriptPlace();

// Set once the command line is read: where the dump goes on a fault.
void SetFaultDump(const std::string& destination);

[[noreturn]] void Fault(const std::string& what);

// Runs a call into the mod; an exception it lets escape becomes a fault.
template <typename Call>
void GuardModCall(Call call) {
    EnterModCall();
    try {
        call();
    } catch (const std::exception& error) {
        Fault(error.what());
    } catch (...) {
        Fault("an exception that is no std::exception");
    }
    LeaveModCall();
}

// Turns the process's own crash signals into faults: an abort (also what an
// exception that cannot cross into the host ends in) and, outside the
// sanitizer build, an access to memory that is not there.
void InstallCrashHandlers();
