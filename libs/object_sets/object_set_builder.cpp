/*
 * Turns a JSON description of placed objects into the bytes of an object set. ReadSourceText
 * parses the text and passes the value to ReadSource, which checks it entry by entry through
 * ReadEntry; EncodeObjectSet then writes the entries out. The helpers report a bad value by
 * throwing SourceError with its JSON path, and ReadSource turns that into an error text, a false
 * result and an empty list.
 */
#include "object_set_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace object_sets {

namespace {

using Json = nlohmann::ordered_json;

// Carries a message from the helpers up to ReadSource, which catches it. It does not derive from
// std::exception.
struct SourceError {
    std::string what;
};

// A value as the message shows it: JSON with a space after each comma and
// colon, non-ASCII letters escaped.
std::string Shown(const Json& value) {
    // Lists and objects are put together here because dump without indentation writes no spaces:
    // this gives [1, 2] where dump gives [1,2].
    if (value.is_array()) {
        std::string text = "[";
        for (std::size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + Shown(value[i]);
        return text + "]";
    }
    if (value.is_object()) {
        std::string text = "{";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            text += (first ? "" : ", ") + Json(key).dump(-1, ' ', true) + ": " + Shown(member);
            first = false;
        }
        return text + "}";
    }
    return value.dump(-1, ' ', true);
}

// Accepts JSON integers only; 1.0 is stored as a float and is refused. `high` must not be
// negative, since it is compared as unsigned.
int64_t Whole(const Json& value, const std::string& path, int64_t low, int64_t high) {
    bool fits = false;
    int64_t number = 0;
    // Must be asked first, because is_number_integer is also true for unsigned values. Comparing
    // before the cast keeps a number beyond the int64 range from turning negative and passing.
    if (value.is_number_unsigned()) {
        const uint64_t got = value.get<uint64_t>();
        fits = got <= static_cast<uint64_t>(high);
        number = fits ? static_cast<int64_t>(got) : 0;
        fits = fits && number >= low;
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
        fits = number >= low && number <= high;
    }
    if (!fits) {
        throw SourceError{path + ": expected a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", got " + Shown(value)};
    }
    return number;
}

// Hands back the same value after the check, so the result lives as long as the argument.
const Json& Triple(const Json& value, const std::string& path) {
    if (!value.is_array() || value.size() != 3) throw SourceError{path + ": expected [x, y, z], got " + Shown(value)};
    return value;
}

std::array<int32_t, 3> Angles(const Json& value, const std::string& path) {
    const Json& list = Triple(value, path);
    std::array<int32_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = static_cast<int32_t>(Whole(list[i], path + "[" + std::to_string(i) + "]",
                                            std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    return out;
}

std::array<float, 3> Numbers(const Json& value, const std::string& path) {
    const Json& list = Triple(value, path);
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& v = list[i];
        const std::string at = path + "[" + std::to_string(i) + "]";
        // get<double> on a string would throw the JSON library's own exception, which ReadSource
        // does not catch; the 0 merely stands in until the type check on the next line.
        const double number = v.is_number() ? v.get<double>() : 0;
        if (!v.is_number() || !std::isfinite(number)) throw SourceError{at + ": expected a number, got " + Shown(v)};
        // The file stores 32-bit floats: a larger number would become infinite.
        if (std::fabs(number) > std::numeric_limits<float>::max()) {
            throw SourceError{at + ": expected a number that fits a 32-bit float (at most 3.4e38 either way), got " +
                              Shown(v)};
        }
        out[i] = static_cast<float>(number);
    }
    return out;
}

std::string Joined(const auto& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

template <std::size_t N>
int IndexOf(const std::array<const char*, N>& names, const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

// Optional keys that are absent leave the defaults of Entry in place. The row has to be settled
// before "building" is looked at, since that key depends on it.
Entry ReadEntry(const Json& object, const std::string& path) {
    if (!object.is_object()) throw SourceError{path + ": expected an object"};
    static constexpr std::array<const char*, 8> kKnown = {"building", "count", "kind",  "position",
                                                          "rotation", "row",   "scale", "value"};
    // Unknown keys are refused, so that a misspelt optional key is reported and not silently
    // replaced by its default.
    for (const auto& [key, member] : object.items()) {
        if (IndexOf(kKnown, key) < 0) throw SourceError{path + "." + key + ": unknown key, expected one of " + Joined(kKnown)};
    }
    // Equal means both or neither is present, and both cases are errors.
    if (object.contains("kind") == object.contains("row")) {
        throw SourceError{path + ": expected exactly one of \"kind\" and \"row\""};
    }
    Entry entry;
    if (object.contains("kind")) {
        const Json& kind = object["kind"];
        const int row = kind.is_string() ? IndexOf(kKinds, kind.get<std::string>()) : -1;
        if (row < 0) throw SourceError{path + ".kind: expected one of " + Joined(kKinds) + ", got " + Shown(kind)};
        entry.row = static_cast<uint8_t>(row);
    } else {
        entry.row = static_cast<uint8_t>(Whole(object["row"], path + ".row", 0, 255));
    }
    if (!object.contains("position")) throw SourceError{path + ": expected a \"position\""};
    entry.position = Numbers(object["position"], path + ".position");
    if (object.contains("rotation")) entry.rotation = Angles(object["rotation"], path + ".rotation");
    if (object.contains("scale")) entry.scale = Numbers(object["scale"], path + ".scale");
    if (object.contains("building")) {
        // The building is stored in the scale, so the two keys exclude each other. The test is on
        // the row, so an entry that gives the row by number may name a building too.
        if (entry.row != kBuildingRow || object.contains("scale")) {
            throw SourceError{path + ".building: only for \"KART BUILD\", and in place of \"scale\""};
        }
        const Json& building = object["building"];
        // The index found goes into scale x with a half added: index 2 is stored as 2.5, and its
        // floor is 2 again.
        const int row = building.is_string() ? IndexOf(kBuildings, building.get<std::string>()) : -1;
        if (row < 0) {
            throw SourceError{path + ".building: expected one of " + Joined(kBuildings) + ", got " + Shown(building)};
        }
        // The mod draws row floor(x) mod 7: the middle of the row's unit.
        entry.scale = {static_cast<float>(row) + 0.5f, 1.0f, 1.0f};
    }
    if (object.contains("count")) entry.count = static_cast<int8_t>(Whole(object["count"], path + ".count", -128, 127));
    if (object.contains("value")) {
        entry.value = static_cast<int16_t>(Whole(object["value"], path + ".value", -32768, 32767));
    }
    return entry;
}

// Appends the value's bytes as they lie in memory, so the size must match the width the format
// gives the field.
void Put(std::vector<uint8_t>& out, const void* value, std::size_t size) {
    // Little-endian, as every build of ours is.
    const auto* bytes = static_cast<const uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

bool ReadSource(const nlohmann::ordered_json& source, std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    try {
        if (!source.is_object() || !source.contains("objects") || !source["objects"].is_array()) {
            throw SourceError{"$: expected an object with an \"objects\" list"};
        }
        const Json& objects = source["objects"];
        // EncodeObjectSet writes the number of entries in 16 bits, so more would wrap around.
        if (objects.size() > kMostObjects) throw SourceError{"$.objects: expected at most 65535 objects"};
        entries.reserve(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Paths grow on the way down, so a message can point at "$.objects[3].scale[1]".
            entries.push_back(ReadEntry(objects[i], "$.objects[" + std::to_string(i) + "]"));
        }
    } catch (const SourceError& problem) {
        entries.clear();
        error = problem.what;
        return false;
    }
    return true;
}

// Fails with a line and column for malformed text, or with the JSON path from ReadSource for a
// wrong value. `entries` is empty after either.
bool ReadSourceText(const std::string& text, std::vector<Entry>& entries, std::string& error) {
    Json source;
    try {
        source = Json::parse(text);
    } catch (const nlohmann::json::exception& problem) {
        // The byte the parser stopped at, as a line and column (a number too
        // large for a double says no byte: the message names the number).
        const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&problem);
        const std::size_t byte = parse != nullptr ? parse->byte : 0;
        // The parser counts bytes from 1, so the offset is one less. The clamp covers an error at
        // the end of the input, where the count can pass the last character.
        const std::size_t at = std::min<std::size_t>(byte == 0 ? 0 : byte - 1, text.size());
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t column = at - (lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1) + 1;
        std::string what = problem.what();
        // nlohmann::json's own prefix ("[json.exception...] parse error at ...: ") goes.
        const std::size_t cut = parse != nullptr ? what.rfind(": ") : what.find("] ");
        if (cut != std::string::npos) what = what.substr(cut + 2);
        error = parse != nullptr ? "line " + std::to_string(line) + ", column " + std::to_string(column) +
                                       ": not JSON (" + what + ")"
                                 : "not JSON (" + what + ")";
        entries.clear();
        return false;
    }
    return ReadSource(source, entries, error);
}

// Writes 8 bytes of header and 40 for each entry, so two entries take 88. The count is cut to 16
// bits: the caller must pass at most 65535 entries, as ReadSource ensures for its own.
std::vector<uint8_t> EncodeObjectSet(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + kEntryBytes * entries.size());
    const uint16_t version = 1, count = static_cast<uint16_t>(entries.size());
    // Four bytes, without the literal's terminating zero.
    Put(out, "KOBJ", 4);
    Put(out, &version, 2);
    Put(out, &count, 2);
    for (const Entry& entry : entries) {
        // Written field by field so that no padding from the struct gets into the file; this order
        // is the layout of an entry.
        Put(out, &entry.row, 1);
        Put(out, &entry.count, 1);
        Put(out, &entry.value, 2);
        Put(out, entry.rotation.data(), 12);
        Put(out, entry.position.data(), 12);
        Put(out, entry.scale.data(), 12);
    }
    return out;
}

}  // namespace object_sets
