// Starts a program, its output discarded, and waits for it: the emulator
// figures time whole kartemu processes.
#pragma once

#include <string>
#include <vector>

// The program's exit status, or -1 when it could not be started or did not exit.
int RunQuietly(const std::vector<std::string>& command);
