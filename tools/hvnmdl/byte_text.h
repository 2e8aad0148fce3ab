// A file's byte strings as text: whether they are UTF-8, how a terminal and
// JSON are given them, and the part of a long name that `info` shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "buffered_output.h"

// A label, animation or morph name longer than this is shown cut, followed
// by its whole length: names may overlap, each running on to the end of the
// file, and a file of a MiB shown with every name whole would make tens of
// gigabytes of output; cut, the output grows only in step with the file.
constexpr std::size_t kMostShownNameBytes = 256;
// The part of a name `info` shows: all of it up to kMostShownNameBytes, else
// its first bytes up to that, ending at a whole character when it is UTF-8.
std::string_view ShownName(std::string_view name);

// A file's bytes as a JSON string: UTF-8 as it is, anything else byte by byte
// as the code points U+0000 to U+00FF.
std::string JsonTextOf(std::string_view bytes);
bool IsUtf8(std::string_view bytes);
// The bytes as text for a terminal: control bytes and bytes that are not
// UTF-8 as \xHH, a backslash as \\, and `quote` (if any) as \".
std::string TerminalText(std::string_view bytes, char quote = 0);

namespace inspect {

// Length of the UTF-8 sequence at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i);

enum class Backslash { Escaped, AsItIs };

// The bytes as TerminalText writes them, straight to the output. A path keeps
// its backslashes as they are: on Windows they are its separators.
void TerminalTextTo(Output& out, std::string_view bytes, char quote = 0, Backslash backslash = Backslash::Escaped);

}  // namespace inspect
