// The studio's object-set sources: read with a version, saved by the
// builder's rules, written whole (the previous file kept), the .bin rebuilt.
#include "object_set_builder.h"
#include "studio_state.h"

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostSourceBytes = 4u << 20;

// Course 3 with variant 'A' gives object_sets/VK_CART_3A.json under the content folder.
fs::path SourceFile(const StudioFolders& folders, int course, char variant) {
    return folders.content / "object_sets" / (ObjectSetName(course, variant) + ".json");
}

}  // namespace

// The version handed out is a hash of the file's raw bytes. SaveObjects compares it with the file
// again, so the page must send it back unchanged.
StudioReply Studio::Objects(int course, char variant) {
    const fs::path file = SourceFile(folders_, course, variant);
    std::string bytes;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadWholeFile(file, bytes)) {
        return StudioError(404, Shown(file, folders_.content) + ": no such file in the content folder " +
                                    Shown(folders_.content, fs::path()));
    }
    Json source = Json::parse(bytes, nullptr, false);
    if (source.is_discarded()) {
        // The parse above gives no message, so ReadSourceText goes over the same bytes for its
        // error text; entries is thrown away.
        std::vector<object_sets::Entry> entries;
        std::string error;
        object_sets::ReadSourceText(bytes, entries, error);
        return StudioError(422, Shown(file, folders_.content) + ": " + error + "; mend it in a text editor first");
    }
    return {200, Json{{"file", Shown(file, folders_.content)}, {"version", FileVersion(bytes)}, {"source", source}}};
}

// Checks the request, then the version, then the builder's rules, and writes only when all of them
// pass: first the source, then the .bin, and last the race is run anew.
StudioReply Studio::SaveObjects(int course, char variant, const std::string& body) {
    if (body.size() > kMostSourceBytes) {
        return StudioError(413, "the object-set source is " + std::to_string(body.size()) +
                                    " bytes; the studio saves at most 4 MiB");
    }
    const Json request = Json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("version") ||
        !request["version"].is_string() || !request.contains("source")) {
        return StudioError(400, "expected a JSON object {\"version\": \"...\", \"source\": {...}}");
    }
    for (const auto& [key, value] : request.items()) {
        if (key != "version" && key != "source") return StudioError(400, "unknown member \"" + key + "\" in the request");
    }
    const fs::path file = SourceFile(folders_, course, variant);
    const std::string shown = Shown(file, folders_.content);
    const std::string name = ObjectSetName(course, variant);
    std::lock_guard<std::mutex> hold(lock_);
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) return StudioError(404, shown + ": no such file in the content folder");
    // lock_ is held from the read to the write, so when two pages loaded the same version, the
    // first to save a change wins and the second gets 409.
    if (request["version"].get<std::string>() != FileVersion(bytes)) {
        return StudioError(409, shown + " changed on disk since you loaded it; load it again (your edits are "
                                        "still in the page)");
    }
    std::vector<object_sets::Entry> entries;
    std::string error;
    if (!object_sets::ReadSource(request["source"], entries, error)) {
        return StudioError(400, name + ".json is not saved: " + error, {name + ".json: " + error});
    }
    // The file is laid out anew with two-space indents. ordered_json keeps the members in the
    // order sent, and the replace handler substitutes broken UTF-8 where dump would otherwise
    // throw.
    const std::string text = request["source"].dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!WriteStudioFile(file, text.data(), text.size(), error, true)) return StudioError(500, error);
    const fs::path bin = folders_.mod / "resource" / "gd_PC" / (name + ".bin");
    const std::vector<uint8_t> encoded = object_sets::EncodeObjectSet(entries);
    std::error_code failed;
    fs::create_directories(bin.parent_path(), failed);
    if (!WriteStudioFile(bin, encoded.data(), encoded.size(), error)) {
        return StudioError(500, shown + " is saved, but its .bin is not: " + error + "; run hvnmdl objects");
    }
    std::vector<std::string> messages = {"wrote " + shown + " (the previous one kept as " + shown + ".bak)",
                                         "wrote " + Shown(bin, folders_.mod)};
    // The next scene is this one's race.
    scenes_.erase(name);
    // This calls Race and not Scene because lock_ is already held and Scene would lock it again. A
    // failed race only adds a message, since both files are written by now.
    const StudioReply raced = Race(course, variant);
    if (raced.status != 200) messages.push_back("the race again: " + raced.body["error"].get<std::string>());
    // The version of the new text lets the page save again without loading first.
    return {200, Json{{"version", FileVersion(text)}, {"messages", messages}}};
}
