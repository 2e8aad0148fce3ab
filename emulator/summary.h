// The short, readable account of a start-up that kartemu prints without a script.
#pragma once

#include <cstdio>

void PrintStartUpSummary(std::FILE* out);
