/*
 * Parses a program held in memory as PE or ELF, chosen by its leading bytes, into one
 * ExecutableFile. Both parsers follow the same path: they build the image's parts, attach the
 * stored bytes to each, list the rvas that hold relocated addresses and collect symbols as rvas.
 * Parts point into file.data, so the bytes have to be in that vector before a parser runs.
 * LoadZeroFill comes last, because it copies from those pointers and then redirects them to
 * buffers in file.loaded. Inner functions give a bare reason, and ReadExecutableData puts the path
 * in front of it.
 */
#include "executable_file.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <new>
#include <utility>

#include "regular_file.h"

#include "platform/platform.h"

namespace {

// Neither this nor Read32 checks bounds, so callers establish them first. Joining single bytes
// makes the result independent of the host's byte order and of alignment.
uint16_t Read16(const std::vector<uint8_t>& data, std::size_t at) {
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}
uint32_t Read32(const std::vector<uint8_t>& data, std::size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}
// Written as a subtraction after the first comparison, so that at + length can never wrap. With
// 100 bytes, at 96 and length 8 fails because only 4 remain.
bool Fits(const std::vector<uint8_t>& data, uint64_t at, uint64_t length) {
    return at <= data.size() && length <= data.size() - at;
}

std::string Demangled(const std::string& name) {
    // Names without the C++ prefix are returned as they are. A name that the demangler rejects is
    // kept in its mangled form too.
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && text != nullptr ? text : name;
    // __cxa_demangle allocates the text with malloc, so it is released with free, after the copy
    // into result. On failure the pointer is null, which free accepts.
    std::free(text);
    return result;
}

// A part's stored bytes: those of the file range [offset, offset + count).
void SetBytes(ImagePart& part, const std::vector<uint8_t>& data, uint64_t offset, uint64_t count) {
    if (offset >= data.size()) return;
    // The shortest of the three limits wins: with a 1000-byte file, offset 900, count 300 and a
    // part of 4096 bytes, 100 bytes count as stored.
    count = std::min<uint64_t>({count, data.size() - offset, part.size});
    part.bytes = data.data() + offset;
    part.stored = static_cast<uint32_t>(count);
}

bool ReadPe(ExecutableFile& file, std::string& error) {
    const std::vector<uint8_t>& data = file.data;
    PeLayout layout;
    const char* reason = nullptr;
    if (!ReadPeLayout(data.data(), data.size(), layout, &reason)) {
        error = reason;
        return false;
    }
    file.isPe = true;
    file.preferredBase = layout.imageBase;
    ImageFromPeLayout(layout, file.image);
    for (ImagePart& part : file.image.parts) {
        for (const PeSection& section : layout.sections) {
            if (section.virtualAddress == part.start) {
                // Raw data is padded to the file alignment, so anything past virtualSize is not
                // section content. With rawSize 0x600 and virtualSize 0x4F0, 0x4F0 bytes are used.
                SetBytes(part, data, section.rawOffset, std::min(section.rawSize, section.virtualSize));
            }
        }
    }

    // Base relocations: blocks of a page rva, the block size and 16-bit entries.
    auto fileOffset = [&](uint32_t rva, uint64_t& offset) {
        // The limit is rawSize, as an rva in a section's zero fill has no place in the file. For a
        // section at rva 0x3000 with raw offset 0x1800, rva 0x3010 gives 0x1810.
        for (const PeSection& section : layout.sections) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
                offset = uint64_t{section.rawOffset} + (rva - section.virtualAddress);
                return true;
            }
        }
        return false;
    };
    uint64_t at = 0;
    if (layout.relocationsRva != 0 && fileOffset(layout.relocationsRva, at)) {
        const uint64_t end = at + layout.relocationsSize;
        while (at + 8 <= end && Fits(data, at, 8)) {
            const uint32_t page = Read32(data, at);
            const uint32_t size = Read32(data, at + 4);
            // A block size counts its own 8-byte header. Stopping below 8 also keeps a zero size
            // from repeating the same block forever.
            if (size < 8 || !Fits(data, at, size)) break;
            for (uint64_t entry = at + 8; entry + 2 <= at + size; entry += 2) {
                const uint16_t value = Read16(data, entry);
                // The top four bits are the type and the low twelve the offset in the page. Type 3
                // is a full 32-bit address; padding entries of type 0 are passed over. Page 0x1000
                // with entry 0x3004 gives rva 0x1004.
                if ((value >> 12) == 3) file.image.relocated.push_back(page + (value & 0x0fff));
            }
            at += size;
        }
    }
    std::sort(file.image.relocated.begin(), file.image.relocated.end());

    // The COFF symbol table the linker leaves in, followed by its string table.
    const std::size_t pe = Read32(data, 60);
    // Here pe is the offset of the PE signature, and the COFF fields follow its four bytes. These
    // reads have no check of their own and rely on ReadPeLayout having accepted the headers.
    const uint32_t table = Read32(data, pe + 12);
    const uint32_t count = Read32(data, pe + 16);
    // A program without a symbol table is still read successfully, with no symbols. Each entry
    // takes 18 bytes, and the product is formed in 64 bits so that a large count cannot wrap.
    if (table == 0 || !Fits(data, table, uint64_t{count} * 18)) return true;
    const uint64_t strings = table + uint64_t{count} * 18;
    for (uint32_t index = 0; index < count; ++index) {
        const std::size_t symbol = table + std::size_t{index} * 18;
        std::string name;
        // Four zero bytes mean that the next four give an offset into the string table. That
        // offset counts from the table's start, including its own size field.
        if (Read32(data, symbol) == 0) {
            const uint64_t offset = strings + Read32(data, symbol + 4);
            if (offset < data.size()) {
                const auto* text = reinterpret_cast<const char*>(data.data() + offset);
                name.assign(text, strnlen(text, data.size() - offset));
            }
        } else {
            const auto* text = reinterpret_cast<const char*>(data.data() + symbol);
            // A name of exactly eight characters has no terminator, hence the bounded length.
            name.assign(text, strnlen(text, 8));
        }
        const uint32_t value = Read32(data, symbol + 8);
        const auto section = static_cast<int16_t>(Read16(data, symbol + 12));
        const uint8_t aux = data[symbol + 17];
        // Auxiliary records take up whole entries after their symbol and must not be read as
        // symbols. A symbol at index 5 with one such record is followed by index 7. This has to
        // come before the continue below.
        index += aux;
        // Section numbers count from 1. Zero and negative values mark undefined, absolute and
        // debugging symbols, which have no rva.
        if (section <= 0 || static_cast<std::size_t>(section) > layout.sections.size()) continue;
        // 32-bit x86 names carry a leading underscore.
        if (!name.empty() && name[0] == '_') name.erase(0, 1);
        // The underscore has to be gone by now: __Z3foov becomes _Z3foov, which demangles to
        // foo(). The value is relative to the section, so 0x20 in a section at 0x1000 gives rva
        // 0x1020.
        file.symbols.push_back({Demangled(name), layout.sections[section - 1].virtualAddress + value});
    }
    return true;
}

bool ReadElf(ExecutableFile& file, std::string& error) {
    const std::vector<uint8_t>& data = file.data;
    // 52 bytes is the whole 32-bit ELF header, so this one test covers the later reads of its
    // fixed fields.
    if (data.size() < 52 || data[4] != 1 || data[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return false;
    }
    if (Read16(data, 18) != 3) {
        error = "not an x86 program";
        return false;
    }
    const uint32_t phoff = Read32(data, 28);
    const uint32_t phentsize = Read16(data, 42);
    const uint32_t phnum = Read16(data, 44);
    // Entries may be larger than the 32 bytes used here, so the loop steps by the size the header
    // declares.
    if (phentsize < 32 || !Fits(data, phoff, uint64_t{phentsize} * phnum)) {
        error = "program headers cut short";
        return false;
    }
    std::vector<ElfSegment> segments;
    for (uint32_t index = 0; index < phnum; ++index) {
        const std::size_t at = phoff + std::size_t{index} * phentsize;
        ElfSegment segment;
        segment.type = Read32(data, at);
        segment.offset = Read32(data, at + 4);
        segment.vaddr = Read32(data, at + 8);
        segment.filesz = Read32(data, at + 16);
        segment.memsz = Read32(data, at + 20);
        segment.flags = Read32(data, at + 24);
        segments.push_back(segment);
    }
    uint32_t base = 0;
    if (!ImageFromElfSegments(segments, file.image, base)) {
        error = "no loaded segment, loaded segments that overlap, or one that reaches past the 32-bit address space";
        return false;
    }
    file.preferredBase = base;
    for (ImagePart& part : file.image.parts) {
        for (const ElfSegment& segment : segments) {
            // Part starts are relative to base while segments hold absolute addresses, so base is
            // added before comparing.
            const uint32_t vaddr = part.start + base;
            if (segment.type != 1 || vaddr < segment.vaddr || vaddr - segment.vaddr >= segment.memsz) continue;
            // A part can begin partway into a segment. If it starts 0x100 in and filesz is 0x300,
            // it gets 0x200 bytes from 0x100 past the segment's offset. A part that begins beyond
            // filesz is all zero fill and gets no bytes.
            const uint32_t into = vaddr - segment.vaddr;
            if (into < segment.filesz) SetBytes(part, data, uint64_t{segment.offset} + into, segment.filesz - into);
        }
    }
    // A fixed-address program keeps no relocations: the four bytes of code
    // that hold an address inside the program are taken for one, as they
    // change when the program's layout does.
    if (base != 0) {
        for (const ImagePart& part : file.image.parts) {
            if ((part.access & kImageExecute) == 0 || part.bytes == nullptr) continue;
            // Each byte position is tried, since an address inside an x86 instruction need not be
            // aligned. With base 0x8048000 and an image size of 0x5000, the value 0x804A010
            // qualifies and 0x1000 does not.
            for (uint32_t at = 0; at + 4 <= part.stored; ++at) {
                const uint32_t value = static_cast<uint32_t>(part.bytes[at]) | static_cast<uint32_t>(part.bytes[at + 1]) << 8 |
                                       static_cast<uint32_t>(part.bytes[at + 2]) << 16 |
                                       static_cast<uint32_t>(part.bytes[at + 3]) << 24;
                if (value >= base && value - base < file.image.imageSize) file.image.relocated.push_back(part.start + at);
            }
        }
    }

    // The symbol table and the string table it links to.
    const uint32_t shoff = Read32(data, 32);
    const uint32_t shentsize = Read16(data, 46);
    const uint32_t shnum = Read16(data, 48);
    if (shoff == 0 || shentsize < 40 || !Fits(data, shoff, uint64_t{shentsize} * shnum)) return true;
    auto header = [&](uint32_t index) { return shoff + std::size_t{index} * shentsize; };
    for (uint32_t index = 0; index < shnum; ++index) {
        if (Read32(data, header(index) + 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t offset = Read32(data, header(index) + 16);
        const uint32_t size = Read32(data, header(index) + 20);
        const uint32_t link = Read32(data, header(index) + 24);
        if (link >= shnum || !Fits(data, offset, size)) continue;
        const uint32_t stringsAt = Read32(data, header(link) + 16);
        const uint32_t stringsSize = Read32(data, header(link) + 20);
        if (!Fits(data, stringsAt, stringsSize)) continue;
        for (uint32_t symbol = offset; symbol + 16 <= offset + size; symbol += 16) {
            const uint32_t name = Read32(data, symbol);
            const uint32_t value = Read32(data, symbol + 4);
            const uint16_t section = Read16(data, symbol + 14);
            // Section 0 means the symbol is defined elsewhere. A value below base would wrap in
            // the subtraction that makes it an rva.
            if (section == 0 || name >= stringsSize || value < base) continue;
            const auto* text = reinterpret_cast<const char*>(data.data() + stringsAt + name);
            file.symbols.push_back({Demangled(std::string(text, strnlen(text, stringsSize - name))), value - base});
        }
    }
    return true;
}

// An executable part the file stores short is searched as the loader maps
// it, with its zero fill.
bool LoadZeroFill(ExecutableFile& file, std::string& error) {
    uint64_t total = 0;
    for (ImagePart& part : file.image.parts) {
        if ((part.access & kImageExecute) == 0 || part.stored >= part.size) continue;
        total += part.size;
        // The running total counts whole part sizes and is tested before allocating, so a huge
        // declared size is refused without reserving memory for it.
        if (total > kLargestLoadedCode) {
            error = "its executable parts' zero fill would take more than " + MebibyteText(kLargestLoadedCode);
            return false;
        }
        try {
            // Growing the outer vector moves the inner ones, which keep their buffers, so pointers
            // already given to earlier parts stay valid.
            std::vector<uint8_t>& loaded = file.loaded.emplace_back(part.size, uint8_t{0});
            // The copy needs the old bytes and stored values, so both are replaced only
            // afterwards.
            if (part.stored > 0) std::memcpy(loaded.data(), part.bytes, part.stored);
            part.bytes = loaded.data();
            part.stored = part.size;
        } catch (const std::bad_alloc&) {
            error = "not enough memory for its executable parts' zero fill (" + MebibyteText(part.size) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string MebibyteText(uint64_t bytes) {
    // Adding half a mebibyte rounds to the nearest tenth. For 1572864 bytes, tenths is 15 and the
    // text is "1.5 MiB".
    const uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

bool ExecutableFile::Relocated(uint32_t rva) const { return ImageRelocates(image, rva); }

bool ReadExecutableFile(const std::string& path, ExecutableFile& file, std::string& error) {
    file = ExecutableFile{};
    file.path = path;
    // Only a regular file, opened without blocking: a FIFO would stop the checker.
    bool notRegular = false;
    RegularFile stream;
    if (!OpenForReading(path.c_str(), stream, &notRegular)) {
#ifndef _WIN32
        // A 32-bit program cannot open a file past 2 GiB at all; say so.
        std::error_code failed;
        const auto size = std::filesystem::file_size(path, failed);
        if (!failed && size > kLargestProgramFile) {
            error = path + ": " + MebibyteText(size) + " is more than a game file can be (" +
                    MebibyteText(kLargestProgramFile) + " at most)";
            return false;
        }
#endif
        error = path + (notRegular ? ": not a regular file" : ": cannot be opened");
        return false;
    }
    if (stream.Size() > kLargestProgramFile) {
        error = path + ": " + MebibyteText(stream.Size()) + " is more than a game file can be (" +
                MebibyteText(kLargestProgramFile) + " at most)";
        return false;
    }
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(stream.Size()));
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory to read its " + MebibyteText(stream.Size());
        return false;
    }
    // A short count is a failure too, so a file that shrinks after its size was taken is not
    // parsed with a tail of zeros.
    if (stream.ReadAt(0, data.data(), data.size()) != static_cast<int64_t>(data.size())) {
        error = path + ": reading failed before the end of the file";
        return false;
    }
    return ReadExecutableData(path, std::move(data), file, error);
}

bool ReadExecutableData(const std::string& path, std::vector<uint8_t> data, ExecutableFile& file,
                        std::string& error) {
    file = ExecutableFile{};
    file.path = path;
    // The bytes move in before parsing because the parts will hold pointers into this vector;
    // changing its size later would leave them dangling.
    file.data = std::move(data);
    std::string reason;
    bool read = false;
    if (file.data.size() >= 2 && file.data[0] == 'M' && file.data[1] == 'Z') {
        read = ReadPe(file, reason);
    } else if (file.data.size() >= 4 && std::memcmp(file.data.data(), "\x7f" "ELF", 4) == 0) {
        // The signature literal is split after \x7f because E is a hex digit and would otherwise
        // be taken into the escape.
        read = ReadElf(file, reason);
    } else {
        reason = "neither a PE nor an ELF program";
    }
    if (read) read = LoadZeroFill(file, reason);
    file.image.codeAddressBase = file.preferredBase;
    if (!read) error = path + ": " + reason;
    return read;
}
