// JSON as nlohmann::json dumps it compactly with ASCII output (what `hvnmdl
// info --json` wrote before it streamed): keys in byte order, numbers as its
// serializer writes them, every code point above U+007E as \uXXXX.  Written
// piece by piece to an Output, nothing built per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffered_output.h"

namespace inspect {

// A float as nlohmann::json writes the double it widens to; null when not finite.
void JsonFloat(Output& out, float value);

// `bytes` as a quoted JSON string: UTF-8 by its code points; anything else
// byte by byte as the code points U+0000 to U+00FF (JsonTextOf).
void JsonText(Output& out, std::string_view bytes);

// A message or name of ours as a JSON string; one that is not UTF-8 as the
// library writes it, with replacement characters.
void JsonString(Output& out, std::string_view text);

// The bytes in lower-case hex, two digits each.
void HexBytes(Output& out, std::string_view bytes);

// `"key":` and a file string: the text, and after it its bytes in hex under
// "keyBytes" when it is not UTF-8 (the keys sort in that order).
void JsonFileText(Output& out, std::string_view key, std::string_view bytes);

inline void JsonKey(Output& out, std::string_view key, bool first = false) {
    if (!first) out.Put(',');
    out.Put('"');
    out.Put(key);
    out.Put("\":");
}

inline void JsonBool(Output& out, bool value) { out.Put(value ? "true" : "false"); }

void JsonFloats(Output& out, const float* v, int n);

template <class Each>
void JsonArray(Output& out, std::size_t n, Each each) {
    out.Put('[');
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.Put(',');
        each(i);
    }
    out.Put(']');
}

// A list of the top level: "[]" when empty, else one entry a line.
class JsonList {
public:
    explicit JsonList(Output& out) : out_(out) { out_.Put('['); }
    void Next() {
        out_.Put(first_ ? "\n    " : ",\n    ");
        first_ = false;
    }
    void End() { out_.Put(first_ ? "]" : "\n  ]"); }

private:
    Output& out_;
    bool first_ = true;
};

}  // namespace inspect
