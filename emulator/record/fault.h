// How the host stops: when the mod faults it, a "fault" trace line, a message
// naming the script line, the dump so far, and exit status 4; when the script
// asks for what is not there, a message, the dump so far and status 2.
#pragma once

#include <string>

// Where in the script the host is, for messages ("script.txt:3").
void SetScriptPlace(const std::string& place);
const std::string& ScriptPlace();

// Set once the command line is read: what writes the dump so far when the
// host stops.  The dump reads every part of the host, so it is handed down.
using FinalDumpWriter = void (*)();
void SetFaultDump(FinalDumpWriter writeDump);

// Set once the outputs are opened: what ends them (the trace and dump files
// take their names' places) however the host stops, a crash included.
using OutputsFinisher = void (*)();
void SetOutputsFinisher(OutputsFinisher finish);

[[noreturn]] void Fault(const std::string& what);

// A mistake that shows only while the script runs (an object that is not
// there, a bad object-set file): prints "PLACE: message", writes the dump of
// the state so far and ends the process with status 2.
[[noreturn]] void StopScript(const std::string& message);

// For a program that runs many scripts in one process (the fuzz target over
// scripts): StopScript calls `stop` with "PLACE: message" instead of ending
// the process; `stop` must not return (it throws).  Null restores the default.
void SetScriptStop(void (*stop)(const std::string& message));

// Turns the process's own crash signals into faults: an abort (also what an
// exception that cannot cross into the host ends in) and, outside the
// sanitizer build, an access to memory that is not there.
void InstallCrashHandlers();
