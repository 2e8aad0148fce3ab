/*
 * Walks the bytes of an FBX file without building a scene and throws std::runtime_error at the
 * first inconsistency it meets. CheckFbxStructure loads the whole file and hands it to BinaryWalk
 * or TextWalk, depending on its first bytes. Either walk checks nesting as it goes and fills the
 * same map of connections, taken from the C entries directly inside a top-level Connections.
 * CheckChains runs last because a cycle or a long chain can only be judged once the whole map is
 * there.
 */
#include "fbx_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Deeper records, brackets or chains of objects than any 3D tool writes; each
// level costs assimp a few stack frames of recursion.
constexpr int kDeepest = 256;

// Objects by id, each with those connected to it (its children).
using Connections = std::map<std::uint64_t, std::vector<std::uint64_t>>;

// Builds the exception but does not throw it, so call sites write "throw refuse(...)" and the
// compiler sees that control ends there.
class Refusal {
public:
    explicit Refusal(const std::string& path) : path_(path) {}
    std::runtime_error operator()(const std::string& why) const {
        return std::runtime_error(path_ + ": a damaged FBX file: " + why);
    }

private:
    std::string path_;
};

// The binary form, walked as assimp's tokenizer walks it, with every length
// checked against what is left before it is added.  A record is its end's
// offset, its count of properties and their bytes, its name, the properties,
// then its children and a block of zero bytes when it has children.
class BinaryWalk {
public:
    // Needs at least 27 bytes, since the version is read from offsets 23 to 26. Both arguments are
    // kept by reference and must outlive the walk.
    BinaryWalk(const std::vector<char>& bytes, const Refusal& refuse) : bytes_(bytes), refuse_(refuse) {
        std::uint32_t version = 0;
        std::memcpy(&version, bytes.data() + 23, 4);
        // From version 7500 on, the three numbers that open a record take 8 bytes each instead of
        // 4.
        wide_ = version >= 7500;
    }

    void Run(Connections& connections) {
        // The first record follows the version directly. The walk stops at the end of the bytes or
        // at a record whose end offset is zero, so whatever comes after that one is not looked at.
        std::uint64_t at = 27;
        while (at < bytes_.size() && Record(at, bytes_.size(), 0, connections, false)) {
        }
    }

private:
    std::uint64_t Word(std::uint64_t& at, std::uint64_t end, unsigned size) const {
        // Comparing the bytes left, rather than at + size, cannot overflow; it relies on at never
        // being past end.
        if (end - at < size) throw refuse_("a record's header runs past its room at offset " + std::to_string(at));
        // Starts at zero because fewer than 8 bytes may be copied over it.
        std::uint64_t value = 0;
        std::memcpy(&value, bytes_.data() + at, size);  // little-endian, as the format
        at += size;
        return value;
    }

    // One property; gives an id where it is one ('L').
    void Property(std::uint64_t& at, std::uint64_t end, std::vector<std::pair<char, std::uint64_t>>& values) const {
        if (at >= end) throw refuse_("a property runs past its record at offset " + std::to_string(at));
        const char type = bytes_[at++];
        std::uint64_t size = 0;
        switch (type) {
        case 'C': size = 1; break;
        case 'Y': size = 2; break;
        case 'I':
        case 'F': size = 4; break;
        case 'D':
        case 'L': size = 8; break;
        case 'R':
        // Strings and raw data carry their own length in 4 bytes. Word moves past it, so size
        // counts only what follows.
        case 'S': size = Word(at, end, 4); break;
        // This type has no length of its own and takes the rest of the record's properties; a
        // further property after it is refused.
        case 'b': size = end - at; break;
        case 'c':
        case 'f':
        case 'd':
        case 'i':
        case 'l': {
            const std::uint64_t count = Word(at, end, 4);
            const std::uint64_t encoding = Word(at, end, 4);
            size = Word(at, end, 4);
            // Three raw values of type 'd' must come with a size of 3 * 8 = 24. With encoding 1
            // the size is independent of the count and only has to fit the record. The product
            // cannot overflow here, as count came from 4 bytes.
            const std::uint64_t stride = type == 'c' ? 1 : type == 'f' || type == 'i' ? 4 : 8;
            // assimp sizes an array's room in 32 bits.
            if (count * stride > UINT32_MAX || (encoding == 0 && count * stride != size) || encoding > 1) {
                throw refuse_("an array of " + std::to_string(count) + " values in " + std::to_string(size) +
                              " bytes at offset " + std::to_string(at));
            }
            break;
        }
        default:
            throw refuse_("a property of an unknown type at offset " + std::to_string(at - 1));
        }
        // Has to come before the copy below, which reads 8 bytes for an 'L'.
        if (end - at < size) throw refuse_("a property runs past its record at offset " + std::to_string(at));
        std::uint64_t value = 0;
        if (type == 'L') std::memcpy(&value, bytes_.data() + at, 8);
        // Other types are entered too, with value 0, so that a property keeps its position in the
        // list.
        values.emplace_back(type, value);
        at += size;
    }

    // Reads one record and its children, leaving at on the record's end. Gives false for a zero
    // end offset, having used up just that number; each call therefore moves at forward, which is
    // what ends the loops that call it.
    bool Record(std::uint64_t& at, std::uint64_t end, int depth, Connections& connections, bool inConnections) {
        const unsigned word = wide_ ? 8 : 4;
        const std::uint64_t recordEnd = Word(at, end, word);
        if (recordEnd == 0) return false;
        // Offsets in the file count from its start, so they compare directly with at. A child is
        // held to its parent's room, not just to the file.
        if (recordEnd > end || recordEnd < at) {
            throw refuse_("a record ends at offset " + std::to_string(recordEnd) + ", outside its room");
        }
        const std::uint64_t count = Word(at, end, word);
        const std::uint64_t length = Word(at, end, word);
        const std::uint64_t nameLength = Word(at, end, 1);
        if (end - at < nameLength) throw refuse_("a record's name runs past its room at offset " + std::to_string(at));
        const std::string_view name(bytes_.data() + at, nameLength);
        at += nameLength;
        if (end - at < length) {
            throw refuse_("a record's properties run past its room at offset " + std::to_string(at));
        }
        const std::uint64_t propertiesEnd = at + length;
        std::vector<std::pair<char, std::uint64_t>> values;
        // A false, huge count cannot run long: each property uses at least its type byte, and
        // Property throws once propertiesEnd is reached.
        for (std::uint64_t i = 0; i < count; ++i) Property(at, propertiesEnd, values);
        if (at != propertiesEnd) throw refuse_("a record's properties end before their length at offset " +
                                               std::to_string(at));
        // The first value, the kind of connection, is not looked at. The second is the child and
        // the third the parent, which is the key of the map.
        if (inConnections && name == "C" && values.size() >= 3 && values[1].first == 'L' && values[2].first == 'L') {
            connections[values[2].second].push_back(values[1].second);
        }
        if (at < recordEnd) {
            // The closing block is as long as an empty record's header: three numbers and a byte
            // for the name's length, 3 * 4 + 1 = 13 or 3 * 8 + 1 = 25. In the narrow form, a
            // record whose properties end at 41 and whose end is 54 has room for that block and no
            // children.
            const std::uint64_t closing = wide_ ? 25 : 13;
            if (recordEnd - at < closing) throw refuse_("a record's children lack their end at offset " +
                                                        std::to_string(at));
            if (depth + 1 >= kDeepest) throw refuse_("records nested deeper than 256 levels");
            const std::uint64_t childrenEnd = recordEnd - closing;
            const bool connectionsHere = depth == 0 && name == "Connections";
            while (at < childrenEnd) Record(at, childrenEnd, depth + 1, connections, connectionsHere);
            at += closing;
        }
        // Also catches a header or properties that ran past recordEnd, since those were checked
        // only against the surrounding room.
        if (at != recordEnd) throw refuse_("a record ends at offset " + std::to_string(at) + ", not at " +
                                           std::to_string(recordEnd));
        return true;
    }

    const std::vector<char>& bytes_;
    const Refusal& refuse_;
    bool wide_ = false;
};

// The text form, split into tokens as assimp's tokenizer splits it (up to
// the first zero byte, which ends the text for assimp): keys (a word and a
// colon), data (words, numbers, quoted text), brackets and commas.
enum class Token { Key, Data, Open, Close, Comma };

// The tokens are views into bytes, which must stay alive and unchanged while they are used.
std::vector<std::pair<Token, std::string_view>> TextTokens(const std::vector<char>& bytes) {
    std::vector<std::pair<Token, std::string_view>> tokens;
    const char* const text = bytes.data();
    const std::size_t size = std::strlen(text);  // the caller ends the bytes with a zero
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; };
    std::size_t begin = std::string::npos;
    std::size_t last = 0;
    bool comment = false, quoted = false, pending = false;
    const auto emit = [&](Token type) {
        // Does nothing when no token has begun, so the cases below may call it freely. Quoted text
        // keeps its quotes.
        if (begin != std::string::npos) tokens.emplace_back(type, std::string_view(text + begin, last + 1 - begin));
        begin = std::string::npos;
    };
    for (std::size_t at = 0; at < size; ++at) {
        const char c = text[at];
        // The line break ends the comment and then goes on to the switch, where it counts as a
        // blank.
        if (c == '\r' || c == '\n' || c == '\f') comment = false;
        if (comment) continue;
        // Inside quotes, brackets, commas, colons and semicolons are plain text and must not
        // change the nesting.
        if (quoted) {
            if (c == '"') {
                quoted = false;
                last = at;
                emit(Token::Data);
                pending = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            if (begin == std::string::npos) begin = at;
            quoted = true;
            continue;
        case ';': emit(Token::Data); comment = true; continue;
        case '{': emit(Token::Data); tokens.emplace_back(Token::Open, std::string_view(text + at, 1)); continue;
        case '}': emit(Token::Data); tokens.emplace_back(Token::Close, std::string_view(text + at, 1)); continue;
        case ',':
            if (pending) emit(Token::Data);
            tokens.emplace_back(Token::Comma, std::string_view(text + at, 1));
            continue;
        case ':':
            if (pending) emit(Token::Key);
            continue;
        default: break;
        }
        if (space(c)) {
            // (A colon after a blank is no key's for assimp: it refuses it.)
            emit(Token::Data);
            pending = false;
        } else {
            last = at;
            if (begin == std::string::npos) begin = at;
            pending = true;
        }
    }
    return tokens;
}

// Reads digits up to the first other character; a quoted token starts with its quote and gives 0.
std::uint64_t TextId(std::string_view token) {
    std::uint64_t id = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') break;
        id = id * 10 + static_cast<unsigned>(c - '0');
    }
    return id;
}

void TextWalk(const std::vector<char>& bytes, const Refusal& refuse, Connections& connections) {
    const std::vector<std::pair<Token, std::string_view>> tokens = TextTokens(bytes);
    int depth = 0;
    std::string_view topKey;     // the last key at the top level
    bool inConnections = false;  // inside the brackets of a top-level Connections
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& [type, text] = tokens[i];
        if (type == Token::Key && depth == 0) topKey = text;
        if (type == Token::Open) {
            // 255 open brackets pass and the 256th is refused.
            if (++depth >= kDeepest) throw refuse("brackets nested deeper than 256 levels");
            if (depth == 1) inConnections = topKey == "Connections";
        } else if (type == Token::Close) {
            // A closing bracket too many is ignored, so depth never goes negative.
            if (depth > 0) --depth;
            if (depth == 0) inConnections = false;
        } else if (type == Token::Key && inConnections && depth == 1 && text == "C") {
            // Its values: the kind, the child, the parent.
            std::vector<std::string_view> values;
            // The values run up to the next key or bracket, with the commas between them skipped.
            // For C: "OO",5,7 they are "OO", 5 and 7, and object 7 gains the child 5.
            for (std::size_t k = i + 1; k < tokens.size() && tokens[k].first != Token::Key &&
                                        tokens[k].first != Token::Open && tokens[k].first != Token::Close;
                 ++k) {
                if (tokens[k].first == Token::Data) values.push_back(tokens[k].second);
            }
            if (values.size() >= 3) connections[TextId(values[2])].push_back(TextId(values[1]));
        }
    }
}

// Refuses objects connected in a cycle, or in a chain deeper than assimp
// should follow by recursion.
void CheckChains(const Connections& connections, const Refusal& refuse) {
    enum class Mark { Open, Done };
    std::map<std::uint64_t, std::pair<Mark, int>> seen;  // the mark, and the depth below a finished object
    for (const auto& [top, unused] : connections) {
        if (seen.count(top) != 0) continue;
        // A depth-first walk with its own stack: recursing here would use up the call stack on the
        // very chains it is meant to refuse.
        std::vector<std::pair<std::uint64_t, std::size_t>> stack{{top, 0}};  // an object and its next child
        seen[top] = {Mark::Open, 0};
        while (!stack.empty()) {
            // These refer into the stack, so they must not be used after the emplace_back or
            // pop_back below.
            auto& [object, next] = stack.back();
            const auto children = connections.find(object);
            if (children == connections.end() || next == children->second.size()) {
                int below = 0;
                if (children != connections.end()) {
                    // Each child is finished by now, so its depth is final. With 1 above 2 above
                    // 3, object 3 gets 0, object 2 gets 1 and object 1 gets 2.
                    for (const std::uint64_t child : children->second) below = std::max(below, seen[child].second + 1);
                }
                if (below >= kDeepest) throw refuse("objects connected in a chain deeper than 256 levels");
                seen[object] = {Mark::Done, below};
                stack.pop_back();
                continue;
            }
            const std::uint64_t child = children->second[next++];
            const auto found = seen.find(child);
            if (found == seen.end()) {
                seen[child] = {Mark::Open, 0};
                stack.emplace_back(child, 0);
            } else if (found->second.first == Mark::Open) {
                // An open object is still on the stack, hence an ancestor of this one or the
                // object itself. A finished child needs no second walk, so an object may have
                // several parents.
                throw refuse("objects connected in a cycle (object " + std::to_string(child) + ")");
            }
        }
    }
}

}  // namespace

void CheckFbxStructure(const std::string& path) {
    const Refusal refuse(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Connections connections;
    static constexpr char kBinary[] = "Kaydara FBX Binary";
    // The size test covers the version that BinaryWalk reads, and the subtraction leaves out the
    // literal's closing zero. Anything shorter or with another start is taken as text.
    if (bytes.size() >= 27 && std::memcmp(bytes.data(), kBinary, sizeof kBinary - 1) == 0) {
        BinaryWalk(bytes, refuse).Run(connections);
    } else {
        // TextTokens finds the end with strlen, so the zero must be there first; an empty file
        // then simply has no tokens.
        bytes.push_back('\0');
        TextWalk(bytes, refuse, connections);
    }
    CheckChains(connections, refuse);
}
