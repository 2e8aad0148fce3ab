#include "collada_guard.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <string_view>
#include <vector>

namespace {

// A whole number as assimp's XML reader (pugixml) reads an attribute: blanks
// first, a sign, decimal or 0x hexadecimal digits; a value out of range is
// the nearest bound, and a negative one is 0 for an unsigned attribute.
std::int64_t XmlNumber(std::string_view text, bool isSigned) {
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos) return 0;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    const bool hex = at + 1 < text.size() && text[at] == '0' && (text[at + 1] | ' ') == 'x';
    if (hex) at += 2;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
            digit = static_cast<unsigned>((c | ' ') - 'a' + 10);
        } else {
            break;
        }
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, UINT64_C(1) << 40);
    }
    if (isSigned) {
        if (negative) return value > UINT64_C(0x80000000) ? INT_MIN : -static_cast<std::int64_t>(value);
        return value > INT_MAX ? INT_MAX : static_cast<std::int64_t>(value);
    }
    if (negative) return 0;
    return value > UINT_MAX ? UINT_MAX : static_cast<std::int64_t>(value);
}

struct Tag {
    std::string_view name;
    std::map<std::string_view, std::string_view> attributes;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name/>
};

// The start and end tags of the text, in order; comments, processing
// instructions, declarations and character data are passed over.
std::vector<Tag> Tags(const std::string& text) {
    std::vector<Tag> tags;
    const auto skipTo = [&text](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == std::string::npos ? text.size() : at + end.size();
    };
    static constexpr std::pair<std::string_view, std::string_view> kPassed[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    for (std::size_t at = text.find('<'); at < text.size(); at = text.find('<', at)) {
        const auto passed = std::find_if(std::begin(kPassed), std::end(kPassed), [&](const auto& kind) {
            return text.compare(at, kind.first.size(), kind.first) == 0;
        });
        if (passed != std::end(kPassed)) {
            at = skipTo(at + passed->first.size(), passed->second);
            continue;
        }
        Tag tag;
        ++at;
        if (at < text.size() && text[at] == '/') {
            tag.closing = true;
            ++at;
        }
        const std::size_t nameEnd = std::min(text.find_first_of(" \t\r\n/>", at), text.size());
        tag.name = std::string_view(text).substr(at, nameEnd - at);
        at = nameEnd;
        // Attributes: NAME = "VALUE" or 'VALUE', up to the tag's end.
        while (at < text.size() && text[at] != '>') {
            if (text[at] == '/') {
                tag.selfClosing = true;
                ++at;
                continue;
            }
            if (std::string_view(" \t\r\n").find(text[at]) != std::string_view::npos) {
                ++at;
                continue;
            }
            const std::size_t equals = text.find_first_of("=>", at);
            if (equals == std::string::npos || text[equals] == '>') {
                at = equals == std::string::npos ? text.size() : equals;
                break;
            }
            std::string_view name = std::string_view(text).substr(at, equals - at);
            name = name.substr(0, name.find_last_not_of(" \t\r\n") + 1);
            const std::size_t quote = text.find_first_of("\"'", equals);
            if (quote == std::string::npos) {
                at = text.size();
                break;
            }
            const std::size_t close = text.find(text[quote], quote + 1);
            if (close == std::string::npos) {
                at = text.size();
                break;
            }
            tag.attributes[name] = std::string_view(text).substr(quote + 1, close - quote - 1);
            tag.selfClosing = false;
            at = close + 1;
        }
        ++at;
        tags.push_back(std::move(tag));
    }
    return tags;
}

struct Array {
    std::int64_t count = 0;
    bool strings = false;
};

struct Accessor {
    std::string_view array;
    std::int64_t count = 0, offset = 0, stride = 1;
    std::int64_t lastValue = 0;  // the furthest value of an entry the reader takes (its sub-offsets)
    std::int64_t size = 0;       // values of an entry, as assimp counts them (a typed param is 1, float4x4 16)
};

std::string_view Attribute(const Tag& tag, std::string_view name) {
    const auto found = tag.attributes.find(name);
    return found == tag.attributes.end() ? std::string_view() : found->second;
}

}  // namespace

void CheckColladaAccessors(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto refuse = [&path](const std::string& why) {
        return std::runtime_error(path + ": a damaged COLLADA file: " + why);
    };
    static const std::set<std::string_view> kPrimitives = {"vertices", "triangles", "polylist", "polygons",
                                                           "lines",    "linestrips", "trifans", "tristrips"};
    std::map<std::string_view, Array> arrays;        // by id, the last of an id as assimp keeps it
    std::map<std::string_view, Accessor> accessors;  // by the id of their source, likewise
    std::set<std::string_view> meshSources, colourSources;
    std::vector<std::string_view> open;  // the names of the elements around the tag
    std::string_view source;             // the id of the source around the tag
    Accessor* accessor = nullptr;        // the accessor whose params follow
    std::size_t accessorDepth = 0;
    std::int64_t params = 0;  // the accessor's params so far
    bool techniqueHasAccessor = false;
    // The polylist around the tag: its count of polygons, whether its vcount
    // (each polygon's corners) came yet.
    std::size_t polylistDepth = 0;
    std::int64_t polygons = 0;
    bool vcount = false;
    for (const Tag& tag : Tags(text)) {
        if (tag.closing) {
            if (!open.empty() && open.back() == tag.name) open.pop_back();
            if (tag.name == "source") source = std::string_view();
            if (accessor != nullptr && open.size() < accessorDepth) accessor = nullptr;
            continue;
        }
        const std::string_view parent = open.empty() ? std::string_view() : open.back();
        if (open.size() < polylistDepth) polylistDepth = 0;
        if (tag.name == "polylist" && !tag.selfClosing) {
            polylistDepth = open.size() + 1;
            polygons = XmlNumber(Attribute(tag, "count"), false);
            vcount = false;
        }
        if (polylistDepth != 0 && tag.name == "vcount") vcount = true;
        // assimp takes the corners of each polygon from the vcount read
        // before, from no list at all when there was none.
        if (polylistDepth != 0 && tag.name == "p" && polygons > 0 && !vcount) {
            throw refuse("a polylist of " + std::to_string(polygons) + " polygons whose vcount does not come before "
                         "its p");
        }
        if (tag.name == "source") source = Attribute(tag, "id");
        if (tag.name == "technique_common") techniqueHasAccessor = false;
        if (tag.name == "float_array" || tag.name == "IDREF_array" || tag.name == "Name_array") {
            arrays[Attribute(tag, "id")] = {XmlNumber(Attribute(tag, "count"), false), tag.name != "float_array"};
        } else if (tag.name == "accessor" && parent == "technique_common" && !techniqueHasAccessor) {
            // assimp reads the first accessor of each technique of a source.
            techniqueHasAccessor = true;
            std::string_view array = Attribute(tag, "source");
            if (!array.empty() && array.front() == '#') array.remove_prefix(1);
            Accessor& read = accessors[source];
            read = Accessor{array, XmlNumber(Attribute(tag, "count"), true), 0, 1, 0, 0};
            if (tag.attributes.count("offset") != 0) read.offset = XmlNumber(Attribute(tag, "offset"), false);
            if (tag.attributes.count("stride") != 0) read.stride = XmlNumber(Attribute(tag, "stride"), false);
            accessor = tag.selfClosing ? nullptr : &read;
            accessorDepth = open.size() + 1;
            params = 0;
        } else if (tag.name == "param" && accessor != nullptr) {
            static const std::set<std::string_view> kNamed = {"X", "Y", "Z", "R", "G", "B", "A",
                                                              "S", "T", "P", "U", "V"};
            // A named component is read from its param's place among them.
            if (kNamed.count(Attribute(tag, "name")) != 0) accessor->lastValue = std::max(accessor->lastValue, params);
            if (tag.attributes.count("type") != 0) accessor->size += Attribute(tag, "type") == "float4x4" ? 16 : 1;
            ++params;
        } else if (tag.name == "input" && kPrimitives.count(parent) != 0) {
            std::string_view named = Attribute(tag, "source");
            if (!named.empty() && named.front() == '#') named.remove_prefix(1);
            const std::string_view semantic = Attribute(tag, "semantic");
            if (semantic != "VERTEX") meshSources.insert(named);
            if (semantic == "COLOR") colourSources.insert(named);
        }
        if (!tag.selfClosing) open.push_back(tag.name);
    }
    for (const std::string_view name : meshSources) {
        const auto read = accessors.find(name);
        if (read == accessors.end()) continue;  // assimp refuses an input it cannot resolve
        const Accessor& used = read->second;
        const auto array = arrays.find(used.array);
        if (array == arrays.end()) continue;
        const std::string what = "the accessor of source \"" + std::string(name) + "\"";
        if (array->second.strings) throw refuse(what + " reads the string array \"" + std::string(used.array) + "\"");
        if (used.count < 0) throw refuse(what + " claims " + std::to_string(used.count) + " entries");
        const std::int64_t reach = used.count == 0 ? 0 : used.offset + (used.count - 1) * used.stride +
                                                                used.lastValue + 1;
        if (reach > array->second.count) {
            throw refuse(what + " reads " + std::to_string(reach) + " values of the array \"" +
                         std::string(used.array) + "\", which holds " + std::to_string(array->second.count));
        }
        if (colourSources.count(name) != 0 && used.size > 4) {
            throw refuse(what + " gives colours of " + std::to_string(used.size) + " values; expected at most 4");
        }
    }
}
