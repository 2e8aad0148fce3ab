// Fuzz target for `hvnmdl info`: whatever the file, both outputs are
// well-formed.  The JSON parses, carries every label, name and text byte for
// byte, and is written exactly as nlohmann::json writes the same values (the
// form the command has always had, now written without building them); the
// text is UTF-8 with no control byte but the line ends.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_inspect.h"

namespace {

// The file's bytes behind a JSON string that `info --json` wrote.
std::string BytesOf(const nlohmann::json& object, const std::string& key) {
    const auto hex = object.find(key + "Bytes");
    if (hex == object.end()) return object[key].get<std::string>();
    std::string bytes;
    const std::string digits = hex->get<std::string>();
    for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// The JSON of `info --json` as nlohmann::json lays out its values: the top
// level one key a line in the order the command writes them, the four lists
// one entry a line, everything else compact with sorted keys and ASCII
// output.  Empty when the document holds a key of no such place.
std::string LibraryForm(const nlohmann::json& values) {
    static const char* const kOrder[] = {
        "format", "fileSize", "chunkListOffset", "nodes", "labels", "chunks", "animations", "animationsBytes",
        "author", "authorBytes", "description", "descriptionBytes", "morphs", "morphsBytes", "tool", "toolBytes",
        "problems", "textureSet", "triangles", "bounds"};
    const auto dump = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    std::string form = "{";
    const char* separator = "\n  ";
    std::size_t placed = 0;
    for (const std::string key : kOrder) {
        const auto found = values.find(key);
        if (found == values.end()) continue;
        ++placed;
        const nlohmann::json& value = *found;
        form += separator + nlohmann::json(key).dump() + ": ";
        separator = ",\n  ";
        const bool list = key == "nodes" || key == "labels" || key == "chunks" || key == "problems";
        if (!list || value.empty()) {
            form += dump(value);
            continue;
        }
        form += "[";
        for (std::size_t i = 0; i < value.size(); ++i) form += (i == 0 ? "\n    " : ",\n    ") + dump(value[i]);
        form += "\n  ]";
    }
    return placed == values.size() ? form + "\n}\n" : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModelReadReport report;
    const ModelFile model(std::span<const uint8_t>(data, size), &report);

    std::ostringstream json;
    WriteModelInfo(model, report, "input", true, json);
    const nlohmann::json info = nlohmann::json::parse(json.str(), nullptr, false);
    FUZZ_CHECK(!info.is_discarded());
    FUZZ_CHECK(info["format"].is_null() == (model.root == nullptr));
    FUZZ_CHECK(info["labels"].size() == model.labelsByAddress.size());
    auto label = model.labelsByAddress.begin();
    for (const nlohmann::json& entry : info["labels"]) {
        FUZZ_CHECK(BytesOf(entry, "name") == label->second);
        FUZZ_CHECK(entry["offset"].get<uint32_t>() ==
                   static_cast<uint32_t>(label->first - reinterpret_cast<uintptr_t>(model.buffers.front().data()) + 16));
        ++label;
    }
    FUZZ_CHECK(BytesOf(info, "author") == model.author);
    FUZZ_CHECK(BytesOf(info, "description") == model.description);
    FUZZ_CHECK(info["animations"].size() == model.animations.size());
    FUZZ_CHECK(LibraryForm(info) == json.str());
    // Every mesh's vertices too, and texture names from a set; for small
    // files only, since checking the layout of every vertex of a large one
    // costs far more than reading it.
    if (size <= 8192) {
        std::ostringstream full;
        WriteModelInfo(model, report, "input", true, full, InfoOptions{"bg3B", true});
        FUZZ_CHECK(LibraryForm(nlohmann::json::parse(full.str())) == full.str());
    }

    std::ostringstream text;
    WriteModelInfo(model, report, "input", false, text);
    const std::string lines = text.str();
    FUZZ_CHECK(IsUtf8(lines));
    for (const char c : lines) FUZZ_CHECK(c == '\n' || static_cast<uint8_t>(c) >= 0x20);
    return 0;
}
