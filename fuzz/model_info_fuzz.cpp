// Fuzz target for `hvnmdl info`: whatever the file, both outputs are
// well-formed.  The JSON parses and carries every label, name and text byte
// for byte; the text is UTF-8 with no control byte but the line ends.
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

    std::ostringstream text;
    WriteModelInfo(model, report, "input", false, text);
    const std::string lines = text.str();
    FUZZ_CHECK(IsUtf8(lines));
    for (const char c : lines) FUZZ_CHECK(c == '\n' || static_cast<uint8_t>(c) >= 0x20);
    return 0;
}
