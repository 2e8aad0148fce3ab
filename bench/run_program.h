// Starts a program and waits for it: the emulator and tool figures time whole
// processes.
#pragma once

#include <string>
#include <vector>

// The program's exit status, or -1 when it could not be started or did not
// exit; its output is discarded.
int RunQuietly(const std::vector<std::string>& command);

struct ProgramRun {
    int status = -1;            // as RunQuietly gives it; kTimedOut when stopped at the deadline
    double outputBytes = 0;     // what it wrote to its standard output
    double peakMemoryBytes = 0; // its largest resident set
};

constexpr int kTimedOut = -2;

// Runs the program with its standard output read (and counted) through a
// pipe, its standard error discarded; kills it once it has run `deadline`
// seconds.
ProgramRun RunCounted(const std::vector<std::string>& command, double deadline);
