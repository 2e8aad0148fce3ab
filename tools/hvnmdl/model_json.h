// The JSON source of `hvnmdl build`.
#pragma once

#include <string>
#include <string_view>

#include "model_source.h"

// Throws std::runtime_error naming the file and the JSON path at fault: a
// value of the wrong type, a number outside what its field holds, children
// nested more than 256 levels deep.  Only a regular file is read.
FileSource ReadSourceJson(const std::string& path);

// The same over JSON text already in memory; `name` names it in errors.
FileSource ReadSourceJsonText(std::string_view text, const std::string& name);
