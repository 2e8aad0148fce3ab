// Fuzz target for `hvnmdl info`: whatever the file, both outputs are
// well-formed.  The JSON parses, carries every label, name and text byte for
// byte, and is written exactly as nlohmann::json writes the same values (the
// form the command has always had, now written without building them); the
// text is UTF-8 with no control byte but the line ends.  The JSON is read
// once, by its parser, without building a document of it.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "assets/model_file.h"
#include "byte_text.h"
#include "fuzz_target.h"
#include "model_inspect.h"

namespace {

// A name or text of the file as `info --json` writes it: the string, and its
// bytes in hex under "...Bytes" beside it when it is not UTF-8.
struct WrittenText {
    std::optional<std::string> text;
    std::optional<std::string> hex;

    // The file's bytes behind it; none when the document holds neither.
    std::optional<std::string> Bytes() const {
        if (!hex) return text;
        std::string bytes;
        for (size_t i = 0; i + 1 < hex->size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16));
        }
        return bytes;
    }
};

// What the checks read back from the document.
struct InfoFacts {
    bool formatNull = false;
    bool formatSeen = false;
    bool namesCut = false;  // "namesCut" is there: names past the budget
    std::size_t labelCount = 0;  // the entries of "labels"
    struct Label {
        WrittenText name;
        std::optional<uint64_t> nameLength;  // a name shown cut: its whole length
        std::optional<uint32_t> offset;
    };
    std::vector<Label> labels;
    WrittenText author;
    WrittenText description;
    std::size_t animations = 0;  // the entries of "animations" (1 for a value that is no list, 0 for null)
};

// The JSON of `info --json` as nlohmann::json lays out its values: the top
// level one key a line in the order the command writes them, the four lists
// one entry a line, everything else compact with sorted keys and ASCII
// output.  Built while the parser reads the document, without the document
// itself: each number and string is written back by nlohmann::json's own
// serializer as it comes.  A document nlohmann::json would lay out otherwise
// (a key of no such place, keys out of order or twice, a list that is no
// list) gets no form: only the document's own text can equal the form.
class LibraryForm : public nlohmann::json_sax<nlohmann::json> {
public:
    LibraryForm()
        : serializer_(nlohmann::detail::output_adapter<char>(form_), ' ', nlohmann::json::error_handler_t::replace) {}

    // The form, or "" when the document has none.
    std::string Form() { return formed_ ? form_ : std::string(); }
    // What the checks read, taken on the way.
    InfoFacts facts;

    bool null() override { return Scalar(nullptr); }
    bool boolean(bool value) override { return Scalar(value); }
    bool number_integer(number_integer_t value) override { return Scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return Scalar(value); }
    bool string(string_t& value) override { return Scalar(std::move(value)); }
    bool binary(binary_t&) override { return Fail(); }
    bool start_object(std::size_t) override { return Open('{', true); }
    bool end_object() override { return Close('}'); }
    bool start_array(std::size_t) override { return Open('[', false); }
    bool end_array() override { return Close(']'); }
    bool key(string_t& name) override {
        Level& level = levels_.back();
        if (levels_.size() == 1) {
            // The top level: in the command's order, each key once.
            std::size_t place = level.lastPlace + 1;
            while (place < std::size(kOrder) && name != kOrder[place]) ++place;
            if (place == std::size(kOrder)) return Fail();
            level.lastPlace = place;
            form_ += level.members++ == 0 ? "\n  " : ",\n  ";
            form_ += nlohmann::json(name).dump();
            form_ += ": ";
            listNext_ = name == "nodes" || name == "labels" || name == "chunks" || name == "problems";
            if (name == "namesCut") facts.namesCut = true;
            top_ = name;
            return true;
        }
        // Below it nlohmann::json's map: keys in byte order, each once.
        if (level.stayEmpty) return Fail();
        if (InLabel()) labelKey_ = name;
        if (level.members > 0 && !(level.lastKey < name)) return Fail();
        if (level.members++ > 0) form_ += ',';
        scratch_ = name;
        serializer_.dump(scratch_, false, true, 0);
        form_ += ':';
        level.lastKey = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return Fail(); }

private:
    static constexpr const char* kOrder[] = {
        "format", "fileSize", "chunkListOffset", "namesCut", "nodes", "labels", "chunks", "animations",
        "animationsBytes", "animationsLengths", "author", "authorBytes", "description", "descriptionBytes", "morphs",
        "morphsBytes", "morphsLengths", "tool", "toolBytes", "problems", "textureSet", "triangles", "bounds"};

    struct Level {
        bool object;
        bool list = false;          // a top-level list laid out one entry a line
        bool stayEmpty = false;     // an object in a list's place: nlohmann::json lays out only an empty one
        std::size_t members = 0;
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t lastPlace = kNone;  // the top level's last key in kOrder
        std::string lastKey;
    };

    bool Fail() {
        formed_ = false;
        return false;
    }

    // Before a value inside a list: its comma, or its line in a laid-out list.
    void BeforeValue() {
        if (levels_.empty()) return;
        Level& level = levels_.back();
        if (level.object) return;  // the key wrote what goes before
        if (level.list) {
            form_ += level.members == 0 ? "\n    " : ",\n    ";
        } else if (level.members > 0) {
            form_ += ',';
        }
        ++level.members;
    }

    template <typename Value>
    bool Scalar(Value&& value) {
        if (levels_.empty()) return Fail();  // the document is an object
        if (levels_.size() == 1 && listNext_ && !std::is_same_v<std::decay_t<Value>, std::nullptr_t>) {
            return Fail();  // nlohmann::json could not lay out a list that is no list
        }
        if (!Take(value)) return Fail();
        BeforeValue();
        scratch_ = std::forward<Value>(value);
        serializer_.dump(scratch_, false, true, 0);
        return true;
    }

    // An entry of "labels" is being read.
    bool InLabel() const { return levels_.size() == 3 && top_ == "labels" && levels_[2].object; }

    // Keeps what the checks read; false for a value they could not read.
    template <typename Value>
    bool Take(const Value& value) {
        using Type = std::decay_t<Value>;
        constexpr bool isString = std::is_same_v<Type, std::string>;
        constexpr bool isNull = std::is_same_v<Type, std::nullptr_t>;
        if (levels_.size() == 1) {
            if (top_ == "format") {
                facts.formatSeen = true;
                facts.formatNull = isNull;
            } else if (top_ == "animations") {
                facts.animations = isNull ? 0 : 1;
            } else if (WrittenText* written = TopText()) {
                if constexpr (isString) {
                    (top_.size() > 5 && top_.ends_with("Bytes") ? written->hex : written->text) = value;
                } else {
                    return false;
                }
            }
        } else if (InLabel()) {
            InfoFacts::Label& label = facts.labels.back();
            if (labelKey_ == "name" || labelKey_ == "nameBytes") {
                if constexpr (isString) {
                    (labelKey_ == "name" ? label.name.text : label.name.hex) = value;
                } else {
                    return false;
                }
            } else if (labelKey_ == "nameLength") {
                if constexpr (std::is_integral_v<Type> && !std::is_same_v<Type, bool>) {
                    label.nameLength = static_cast<uint64_t>(value);
                } else {
                    return false;
                }
            } else if (labelKey_ == "offset") {
                if constexpr (std::is_integral_v<Type> && !std::is_same_v<Type, bool>) {
                    label.offset = static_cast<uint32_t>(value);
                } else {
                    return false;
                }
            }
        }
        return true;
    }

    WrittenText* TopText() {
        if (top_ == "author" || top_ == "authorBytes") return &facts.author;
        if (top_ == "description" || top_ == "descriptionBytes") return &facts.description;
        return nullptr;
    }

    bool Open(char bracket, bool object) {
        if (levels_.empty() && !object) return Fail();
        const bool inListPlace = levels_.size() == 1 && listNext_;
        if (levels_.size() == 1 && TopText() != nullptr) return Fail();  // a text that is no string
        if (levels_.size() == 2 && top_ == "labels") {
            if (!object) return Fail();  // a label that is no object
            facts.labels.emplace_back();
        }
        BeforeValue();
        form_ += bracket;
        levels_.push_back(Level{object, inListPlace && !object, inListPlace && object, 0, Level::kNone, {}});
        return true;
    }

    bool Close(char bracket) {
        const Level level = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.size() == 1 && top_ == "labels") facts.labelCount = level.members;
        if (levels_.size() == 1 && top_ == "animations") facts.animations = level.members;
        if (levels_.empty()) {
            form_ += "\n}\n";
        } else if (level.list && level.members > 0) {
            form_ += "\n  ]";
        } else {
            form_ += bracket;
        }
        return true;
    }

    std::string form_;
    nlohmann::json scratch_;
    nlohmann::detail::serializer<nlohmann::json> serializer_;
    std::vector<Level> levels_;
    bool listNext_ = false;  // the top-level key just read names one of the four lists
    std::string top_;        // the last top-level key
    std::string labelKey_;   // the last key in an entry of "labels"
    bool formed_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModelReadReport report;
    const ModelFile model(std::span<const uint8_t>(data, size), &report);

    std::ostringstream json;
    WriteModelInfo(model, report, "input", true, json);
    const std::string document = json.str();
    LibraryForm form;
    FUZZ_CHECK(nlohmann::json::sax_parse(document.data(), document.data() + document.size(), &form));
    FUZZ_CHECK(form.Form() == document);
    const InfoFacts& info = form.facts;
    FUZZ_CHECK(info.formatSeen && info.formatNull == (model.root == nullptr));
    FUZZ_CHECK(info.labelCount == model.labelsByAddress.size());
    FUZZ_CHECK(info.labels.size() == info.labelCount);
    auto label = model.labelsByAddress.begin();
    uint64_t labelBytes = 0;
    for (const InfoFacts::Label& entry : info.labels) {
        labelBytes += label->second.size();
        // Names whole within the budget; past it, a long name is shown cut, at
        // a character's end when it is UTF-8, with its whole length beside it.
        const std::string_view shown = info.namesCut ? ShownName(label->second) : label->second;
        FUZZ_CHECK(entry.name.Bytes() == shown);
        FUZZ_CHECK(label->second.starts_with(shown));
        if (info.namesCut) {
            FUZZ_CHECK(shown.size() <= kMostShownNameBytes);
            FUZZ_CHECK(shown.size() + 3 >= std::min(label->second.size(), kMostShownNameBytes));
            FUZZ_CHECK(IsUtf8(shown) || !IsUtf8(label->second));
        }
        FUZZ_CHECK(entry.nameLength == (shown.size() < label->second.size()
                                            ? std::optional<uint64_t>(label->second.size()) : std::nullopt));
        FUZZ_CHECK(entry.offset ==
                   static_cast<uint32_t>(label->first - reinterpret_cast<uintptr_t>(model.buffers.front().data()) + 16));
        ++label;
    }
    // The labels alone are part of the names' total.
    FUZZ_CHECK(info.namesCut || labelBytes <= kNameBudgetPerFileByte * size);
    FUZZ_CHECK(info.author.Bytes() == model.author);
    FUZZ_CHECK(info.description.Bytes() == model.description);
    FUZZ_CHECK(info.animations == model.animations.size());
    // Every mesh's vertices too, and texture names from a set; for small
    // files only, since checking the layout of every vertex of a large one
    // costs far more than reading it.
    if (size <= 8192) {
        std::ostringstream full;
        WriteModelInfo(model, report, "input", true, full, InfoOptions{"bg3B", true});
        const std::string fullDocument = full.str();
        LibraryForm fullForm;
        FUZZ_CHECK(
            nlohmann::json::sax_parse(fullDocument.data(), fullDocument.data() + fullDocument.size(), &fullForm));
        FUZZ_CHECK(fullForm.Form() == fullDocument);
    }

    std::ostringstream text;
    WriteModelInfo(model, report, "input", false, text);
    const std::string lines = text.str();
    FUZZ_CHECK(IsUtf8(lines));
    for (const char c : lines) FUZZ_CHECK(c == '\n' || static_cast<uint8_t>(c) >= 0x20);
    return 0;
}
