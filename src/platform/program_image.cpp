#include "platform/program_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

uint16_t Read16(const uint8_t* data) { return static_cast<uint16_t>(data[0] | data[1] << 8); }
uint32_t Read32(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// PE section characteristics: may be executed, read, written.
constexpr uint32_t kPeExecute = 0x20000000;
constexpr uint32_t kPeRead = 0x40000000;
constexpr uint32_t kPeWrite = 0x80000000;

constexpr uint32_t kElfLoad = 1;
constexpr uint32_t kElfRelro = 0x6474e552;

void SortParts(ProgramImage& image) {
    std::sort(image.parts.begin(), image.parts.end(),
              [](const ImagePart& a, const ImagePart& b) { return a.start < b.start; });
}

}  // namespace

bool ImageRelocates(const ProgramImage& image, uint32_t rva) {
    // An address at r covers r to r + 3.
    const auto after = std::upper_bound(image.relocated.begin(), image.relocated.end(), rva);
    return after != image.relocated.begin() && rva - *std::prev(after) < 4;
}

std::string ImageAccessText(uint8_t access) {
    std::string text;
    if (access & kImageRead) text += "read";
    if (access & kImageWrite) text += text.empty() ? "write" : ", write";
    if (access & kImageExecute) text += text.empty() ? "execute" : ", execute";
    return text.empty() ? "no access" : text;
}

void RestrictImageAccess(ProgramImage& image, uint32_t start, uint32_t size, uint8_t keep) {
    const uint64_t end = uint64_t{start} + size;
    std::vector<ImagePart> parts;
    for (const ImagePart& part : image.parts) {
        const uint64_t partEnd = uint64_t{part.start} + part.size;
        if (partEnd <= start || part.start >= end || (part.access & ~keep) == 0) {
            parts.push_back(part);
            continue;
        }
        // Up to three pieces: before, inside (restricted) and after the range.
        const uint32_t cuts[4] = {part.start, static_cast<uint32_t>(std::max<uint64_t>(part.start, start)),
                                  static_cast<uint32_t>(std::min(partEnd, end)),
                                  static_cast<uint32_t>(partEnd)};
        for (int piece = 0; piece < 3; ++piece) {
            if (cuts[piece + 1] <= cuts[piece]) continue;
            ImagePart cut = part;
            const uint32_t skip = cuts[piece] - part.start;
            cut.start = cuts[piece];
            cut.size = cuts[piece + 1] - cuts[piece];
            if (part.bytes != nullptr) {
                cut.bytes = skip < part.stored ? part.bytes + skip : nullptr;
                cut.stored = skip < part.stored ? std::min(part.stored - skip, cut.size) : 0;
            }
            if (piece == 1) cut.access = static_cast<uint8_t>(part.access & keep);
            parts.push_back(cut);
        }
    }
    image.parts = std::move(parts);
    SortParts(image);
}

bool ReadPeLayout(const uint8_t* data, std::size_t length, PeLayout& layout, const char** error) {
    layout = PeLayout{};
    auto fail = [&](const char* reason) {
        if (error != nullptr) *error = reason;
        return false;
    };
    if (length < 64 || data[0] != 'M' || data[1] != 'Z') return fail("no MZ header");
    const uint32_t pe = Read32(data + 60);
    // Signature, file header (20 bytes), then the optional header.
    if (pe > length || length - pe < 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) {
        return fail("no PE header");
    }
    const uint8_t* file = data + pe + 4;
    if (Read16(file) != 0x014c) return fail("not a 32-bit x86 program");
    const uint32_t sectionCount = Read16(file + 2);
    layout.timestamp = Read32(file + 4);
    const uint32_t optionalSize = Read16(file + 16);
    const std::size_t optionalAt = pe + 24;
    if (optionalSize < 96 || optionalSize > length - optionalAt) return fail("optional header cut short");
    const uint8_t* optional = data + optionalAt;
    if (Read16(optional) != 0x010b) return fail("not a 32-bit PE optional header");
    layout.imageBase = Read32(optional + 28);
    layout.imageSize = Read32(optional + 56);
    layout.headersSize = Read32(optional + 60);
    const uint32_t directories = Read32(optional + 92);
    // Directory 5: base relocations.
    if (directories > 5 && optionalSize >= 96 + 6 * 8) {
        layout.relocationsRva = Read32(optional + 96 + 5 * 8);
        layout.relocationsSize = Read32(optional + 96 + 5 * 8 + 4);
    }
    const std::size_t tableAt = optionalAt + optionalSize;
    if (sectionCount * std::size_t{40} > length - tableAt) return fail("section table cut short");
    for (uint32_t index = 0; index < sectionCount; ++index) {
        const uint8_t* entry = data + tableAt + index * 40;
        PeSection section;
        section.virtualSize = Read32(entry + 8);
        section.virtualAddress = Read32(entry + 12);
        section.rawSize = Read32(entry + 16);
        section.rawOffset = Read32(entry + 20);
        section.characteristics = Read32(entry + 36);
        if (section.virtualSize == 0) section.virtualSize = section.rawSize;
        layout.sections.push_back(section);
    }
    // The loader maps sections in rising address order, none over another;
    // the image's parts are told apart by address on that ground.
    uint64_t end = 0;
    for (const PeSection& section : layout.sections) {
        if (section.virtualAddress >= layout.imageSize || section.virtualSize == 0) continue;
        if (section.virtualAddress < end) return fail("sections overlap or are out of address order");
        end = uint64_t{section.virtualAddress} + section.virtualSize;
    }
    return true;
}

void ImageFromPeLayout(const PeLayout& layout, ProgramImage& image) {
    image = ProgramImage{};
    image.imageSize = layout.imageSize;
    image.hasTimestamp = true;
    image.timestamp = layout.timestamp;
    for (const PeSection& section : layout.sections) {
        // A section reaching past the image is cut at its end.
        if (section.virtualAddress >= layout.imageSize || section.virtualSize == 0) continue;
        ImagePart part;
        part.start = section.virtualAddress;
        part.size = std::min(section.virtualSize, layout.imageSize - section.virtualAddress);
        if (section.characteristics & kPeRead) part.access |= kImageRead;
        if (section.characteristics & kPeWrite) part.access |= kImageWrite;
        if (section.characteristics & kPeExecute) part.access |= kImageExecute;
        image.parts.push_back(part);
    }
    SortParts(image);
}

bool ImageFromElfSegments(const std::vector<ElfSegment>& segments, ProgramImage& image, uint32_t& base) {
    image = ProgramImage{};
    const ElfSegment* first = nullptr;
    uint64_t end = 0;
    for (const ElfSegment& segment : segments) {
        if (segment.type != kElfLoad) continue;
        if (first == nullptr) first = &segment;
        // A segment reaching past the 32-bit address space cannot be loaded.
        if (uint64_t{segment.vaddr} + segment.memsz > UINT32_MAX) return false;
        end = std::max<uint64_t>(end, uint64_t{segment.vaddr} + segment.memsz);
    }
    if (first == nullptr || first->vaddr < first->offset) return false;
    base = first->vaddr - first->offset;
    image.imageSize = static_cast<uint32_t>(std::min<uint64_t>(end - base, UINT32_MAX));
    for (const ElfSegment& segment : segments) {
        if (segment.type != kElfLoad || segment.memsz == 0 || segment.vaddr < base) continue;
        ImagePart part;
        part.start = segment.vaddr - base;
        part.size = segment.memsz;
        if (segment.flags & 4) part.access |= kImageRead;
        if (segment.flags & 2) part.access |= kImageWrite;
        if (segment.flags & 1) part.access |= kImageExecute;
        image.parts.push_back(part);
    }
    SortParts(image);
    // Loaded segments never overlap in a program the loader takes.
    for (std::size_t index = 1; index < image.parts.size(); ++index) {
        const ImagePart& before = image.parts[index - 1];
        if (image.parts[index].start < uint64_t{before.start} + before.size) {
            image = ProgramImage{};
            return false;
        }
    }
    for (const ElfSegment& segment : segments) {
        if (segment.type == kElfRelro && segment.vaddr >= base) {
            RestrictImageAccess(image, segment.vaddr - base, segment.memsz, kImageRead | kImageExecute);
        }
    }
    return true;
}
