// What `hvnmdl info` and `hvnmdl check` say about a file, from the mod's own
// reader: a course maker sees exactly what the mod sees.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "assets/model_file.h"

// Everything `info --json` prints: format, nodes (flat, in the reader's walk
// order, links as file offsets), labels, chunks, texts, names and problems.
nlohmann::json DescribeModel(const ModelFile& model, const ModelReadReport& report);

// The same as lines for people.
std::string DescribeModelText(const std::string& path, const nlohmann::json& description);

// One line per problem, "FILE: offset 0x..: expected ..."; true when the mod
// loads the file (problems of its chunk list are then only warnings).
bool CheckModel(const std::string& path, std::string& lines);
