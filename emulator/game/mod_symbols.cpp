/*
 * Turns an address in the loaded mod library into a routine name by parsing the library file on
 * disk. The first lookup reads the whole file, picks the ELF or PE reader by its leading bytes and
 * keeps the map of offsets to names for the rest of the run, so the library path must be set
 * before then. Offsets and sizes found in the file are checked against its length before use, so a
 * file cut short gives fewer names.
 */
#include "mod_symbols.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "host_state.h"
#include "operating_system.h"
#include "trace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Symbols = std::map<uint32_t, std::string>;  // offset from the library's base -> name

// Subtracting from the size avoids a sum that could wrap: in a file of 10 bytes, offset 6 passes
// and offset 7 fails. A failed read leaves value as it was.
bool Read32(const Bytes& file, std::size_t at, uint32_t& value) {
    if (at > file.size() || file.size() - at < 4) return false;
    std::memcpy(&value, file.data() + at, 4);
    return true;
}

// A read past the end gives 0, so a header cut short counts as having no sections.
uint16_t Read16(const Bytes& file, std::size_t at) {
    uint16_t value = 0;
    if (at <= file.size() && file.size() - at >= 2) std::memcpy(&value, file.data() + at, 2);
    return value;
}

std::string TextAt(const Bytes& file, std::size_t at, std::size_t most) {
    std::string text;
    while (at < file.size() && text.size() < most && file[at] != 0) text += static_cast<char>(file[at++]);
    return text;
}

// "OnCourseLoad" for "_Z12OnCourseLoadv"; names that are not mangled stay.
std::string Plain(std::string name) {
    if (name.rfind("_Z", 0) == 0) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status == 0 && demangled != nullptr) name = demangled;
        // The demangler's result comes from malloc, or is null on failure, which free accepts.
        std::free(demangled);
    }
    // A name that begins with '(', as in an anonymous namespace, becomes empty here;
    // ModRoutineName then shows the offset instead.
    const std::size_t parameters = name.find('(');
    return parameters == std::string::npos ? name : name.substr(0, parameters);
}

// ELF32: the function symbols of .symtab, else of .dynsym.
Symbols ElfSymbols(const Bytes& file) {
    Symbols symbols;
    uint32_t sectionTable = 0;
    if (!Read32(file, 32, sectionTable)) return symbols;
    const uint16_t entrySize = Read16(file, 46), count = Read16(file, 48);
    // The second table is tried only when the first gives no function, as in a stripped library.
    for (const uint32_t wanted : {2u, 11u}) {  // SHT_SYMTAB, SHT_DYNSYM
        for (uint16_t section = 0; section < count && symbols.empty(); ++section) {
            const std::size_t header = sectionTable + std::size_t{section} * entrySize;
            uint32_t type = 0, offset = 0, size = 0, link = 0, strings = 0;
            // The link field is the index of the section holding the names, whose file offset is
            // fetched last.
            if (!Read32(file, header + 4, type) || type != wanted || !Read32(file, header + 16, offset) ||
                !Read32(file, header + 20, size) || !Read32(file, header + 24, link) || link >= count ||
                !Read32(file, sectionTable + std::size_t{link} * entrySize + 16, strings)) {
                continue;
            }
            // Symbols take 16 bytes and a partial one at the end is left out: a size of 40 gives
            // two.
            for (std::size_t symbol = offset; symbol + 16 <= std::size_t{offset} + size; symbol += 16) {
                uint32_t name = 0, value = 0;
                if (!Read32(file, symbol, name) || !Read32(file, symbol + 4, value)) break;
                const bool function = symbol + 12 < file.size() && (file[symbol + 12] & 0xF) == 2;  // STT_FUNC
                // Value 0 marks a function the library only imports. When two symbols share an
                // address, emplace keeps the first.
                if (function && value != 0) symbols.emplace(value, Plain(TextAt(file, std::size_t{strings} + name, 512)));
            }
        }
        if (!symbols.empty()) break;
    }
    return symbols;
}

// PE: the COFF symbols of function type, placed by their section's address.
Symbols PeSymbols(const Bytes& file) {
    Symbols symbols;
    uint32_t pe = 0, table = 0, count = 0;
    if (!Read32(file, 0x3C, pe) || !Read32(file, pe + 12, table) || !Read32(file, pe + 16, count)) return symbols;
    const uint16_t sections = Read16(file, pe + 6), optional = Read16(file, pe + 20);
    const std::size_t sectionTable = std::size_t{pe} + 24 + optional;
    const std::size_t strings = std::size_t{table} + std::size_t{count} * 18;
    for (uint32_t index = 0; index < count; ++index) {
        const std::size_t symbol = std::size_t{table} + std::size_t{index} * 18;
        uint32_t first = 0, value = 0, sectionAddress = 0;
        if (!Read32(file, symbol, first) || !Read32(file, symbol + 8, value)) break;
        const uint16_t section = Read16(file, symbol + 12), type = Read16(file, symbol + 14);
        const uint8_t auxiliary = symbol + 17 < file.size() ? file[symbol + 17] : 0;
        // Section numbers start at 1, hence the subtraction below; the special negative ones read
        // as large unsigned numbers and fail the range test.
        if (type == 0x20 && section >= 1 && section <= sections &&
            Read32(file, sectionTable + (std::size_t{section} - 1) * 40 + 12, sectionAddress)) {
            uint32_t nameOffset = 0;
            // A name of up to 8 characters stands in the symbol itself; a longer one has four 0
            // bytes there, then its offset in the string table.
            std::string name = first == 0 && Read32(file, symbol + 4, nameOffset)
                                   ? TextAt(file, strings + nameOffset, 512)
                                   : TextAt(file, symbol, 8);
            // This must come before Plain: "__Z12OnCourseLoadv" has to lose one underscore to be
            // recognised as mangled.
            if (!name.empty() && name[0] == '_') name.erase(0, 1);  // the i386 C decoration
            symbols.emplace(sectionAddress + value, Plain(name));
        }
        // Auxiliary records fill symbol places of their own: a symbol at 5 with one of them is
        // followed by the symbol at 7.
        index += auxiliary;
    }
    return symbols;
}

const Symbols& LibrarySymbols() {
    static const Symbols symbols = [] {
        std::ifstream stream(host.loader.libraryPath, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        if (file.size() >= 4 && std::memcmp(file.data(), "\x7F" "ELF", 4) == 0) return ElfSymbols(file);
        if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return PeSymbols(file);
        return Symbols{};
    }();
    return symbols;
}

}  // namespace

std::string ModRoutineName(const void* address) {
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - ModLibraryBase());
    const auto known = LibrarySymbols().find(offset);
    if (known != LibrarySymbols().end() && !known->second.empty()) return known->second;
    char text[32];
    std::snprintf(text, sizeof text, "mod+0x%X", static_cast<unsigned>(offset));
    return text;
}
