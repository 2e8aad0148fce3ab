// The short, readable account of a session that kartemu prints without a
// script: the start-up, then each race.
#pragma once

#include <cstdio>

void PrintSessionSummary(std::FILE* out);
