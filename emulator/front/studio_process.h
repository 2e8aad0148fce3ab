// Running another program for the studio (a race in a kartemu of its own, an
// import by hvnmdl) and waiting for it, its standard output and error caught
// in one file.  The arguments go to the program as they are: no shell reads
// them.
#pragma once

#include <string>
#include <vector>

// The program's exit status, or -1 when it could not be started or ran
// longer than `seconds` (it is then ended).  `output` gets what it wrote.
int RunProgram(const std::vector<std::string>& arguments, const std::string& outputFile, int seconds,
               std::string& output);
