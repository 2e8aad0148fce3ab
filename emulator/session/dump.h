// The dump: the host state as one JSON object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The dump's members in order, but for the session's two lists, `objects`
// and `races` (before `refusedModels` in the dump), which ForEachDumpedObject
// and ForEachDumpedRace give one by one.
nlohmann::ordered_json DumpHostState();

// Writes the dump to a file ("-" for standard output).  The first dump to a
// file starts it afresh, later ones follow it, so that a script's `dump`
// commands and the final dump read back in order.
// Opens the dump file ahead of the first dump, so that a name that cannot be
// written is told before the script runs.
bool OpenDump(const std::string& destination, std::string& error);

// A file is written beside its name and takes its place at FinishDumps.
bool WriteDump(const std::string& destination, std::string& error);

// The dump files take their names' places; false, with the causes in
// `error`, for one that cannot be kept.
bool FinishDumps(std::string& error);

// The dump at the end of the script (or on a fault); nothing for "".  False,
// with the reason printed, when it cannot be written.
bool WriteFinalDump(const std::string& destination);
