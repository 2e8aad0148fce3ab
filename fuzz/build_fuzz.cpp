// Fuzz target for `hvnmdl build` over JSON sources.  Any text is either
// refused with a message that names the source file, or read into a model
// source; a source is either refused by the writer with a message, or
// written as a file that the mod's reader loads whole, with no problem, in
// the source's format and with as many labels as the source has nodes and
// models.  Laid out while it is read (as `hvnmdl build` does), the same
// source gives the same bytes, or the same message, as read whole.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_json.h"
#include "model_source.h"

namespace {

std::size_t CountNodes(const std::vector<NodeSource>& nodes) {
    std::size_t count = nodes.size();
    for (const NodeSource& node : nodes) count += CountNodes(node.children);
    return count;
}

// The source laid out while it is read: its bytes, or its message (a
// refusal of the writer marked as such).
std::string Streamed(std::string_view text, const std::string& name, std::vector<uint8_t>& bytes) {
    try {
        bytes = BuildSourceJsonText(text, name).Bytes();
    } catch (const LayoutError& e) {
        return std::string("layout: ") + e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = "source.json";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> streamed;
    const std::string streamError = Streamed(text, name, streamed);
    FileSource source;
    try {
        source = ReadSourceJsonText(text, name);
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        FUZZ_CHECK(message.compare(0, name.size() + 2, name + ": ") == 0);
        FUZZ_CHECK(streamError == message);
        return 0;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = WriteModelFile(source);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 0);
        FUZZ_CHECK(streamError == std::string("layout: ") + e.what());
        return 0;
    }
    FUZZ_CHECK(streamError.empty() && streamed == bytes);
    ModelReadReport report;
    const ModelFile model(std::span<const uint8_t>(bytes), &report);
    FUZZ_CHECK(model.root != nullptr);
    FUZZ_CHECK(report.problems.empty());
    FUZZ_CHECK(model.format == source.format);
    FUZZ_CHECK(model.labelsByName.size() == CountNodes(source.roots) + source.models.size());
    return 0;
}
