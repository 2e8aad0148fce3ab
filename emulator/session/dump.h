// The dump: the host state as one JSON object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

nlohmann::ordered_json DumpHostState();

// Writes the dump to a file ("-" for standard output).  The first dump to a
// file starts it afresh, later ones follow it, so that a script's `dump`
// commands and the final dump read back in order.
bool WriteDump(const std::string& destination, std::string& error);

// The dump at the end of the script (or on a fault); nothing for "".
void WriteFinalDump(const std::string& destination);
