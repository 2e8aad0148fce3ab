// kartemu studio: the course studio's local HTTP server (docs/studio.md).
#pragma once

#include <string>
#include <vector>

// Runs `kartemu studio ...` (the arguments as UTF-8, "kartemu" first and
// "studio" second) until the process is interrupted; the exit status.
int RunStudio(const std::vector<std::string>& arguments);
