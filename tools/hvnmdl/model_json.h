// The JSON source of `hvnmdl build`.
#pragma once

#include <string>
#include <string_view>

#include <stdexcept>

#include "model_file_writer.h"
#include "model_source.h"

// Throws std::runtime_error naming the file and the JSON path at fault: a
// value of the wrong type, a number outside what its field holds, children
// nested more than 256 levels deep.  Only a regular file is read.
FileSource ReadSourceJson(const std::string& path);

// The same over JSON text already in memory; `name` names it in errors.
FileSource ReadSourceJsonText(std::string_view text, const std::string& name);

// What the writer refuses of a source that reads well (a label used twice,
// more vertices than 16-bit indices reach, ...).
struct LayoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The same source laid out as a model file while it is read, never held
// whole: a source of a million nodes needs little more memory than its file.
// Throws std::runtime_error as ReadSourceJson for the source, then
// LayoutError for what WriteModelFile would refuse.
ModelFileWriter BuildSourceJson(const std::string& path);
ModelFileWriter BuildSourceJsonText(std::string_view text, const std::string& name);
