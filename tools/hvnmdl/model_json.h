// The JSON source of `hvnmdl build`.
#pragma once

#include <string>

#include "model_source.h"

// Throws std::runtime_error naming the file and the JSON path at fault.
FileSource ReadSourceJson(const std::string& path);
