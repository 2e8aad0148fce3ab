// The main program as the binding checks see it: where it lies, how big it is,
// and its parts with what each may hold.  Addresses are offsets from the
// program's load address (its "rva"): on Windows the image base, where the PE
// headers lie; on Linux the address at which the ELF file's first byte is
// mapped (the first loaded segment's address less its file offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ImageAccess : uint8_t {
    kImageRead = 1,
    kImageWrite = 2,
    kImageExecute = 4,
};

// One part of the program: a PE section, or a loaded ELF segment (with its
// part that turns read-only after relocation taken out of the writable rest).
struct ImagePart {
    uint32_t start = 0;  // rva of the first byte
    uint32_t size = 0;
    uint8_t access = 0;  // ImageAccess bits
    // The part's bytes as they stand: `bytes` holds the first `stored` of them;
    // the rest, up to `size`, read as zero (uninitialised data).  Null when the
    // part's bytes cannot be read.
    const uint8_t* bytes = nullptr;
    uint32_t stored = 0;
};

struct ProgramImage {
    uintptr_t loadAddress = 0;  // where rva 0 lies in this process; 0 for a file
    // Where rva 0 lies in the addresses the program's code holds: the load
    // address in the running program; the preferred one in a file.
    uintptr_t codeAddressBase = 0;
    uint32_t imageSize = 0;     // PE SizeOfImage; ELF: end of the last loaded segment
    bool hasTimestamp = false;  // only PE headers carry one
    uint32_t timestamp = 0;
    std::vector<ImagePart> parts;  // in rva order, not overlapping
    // The rvas of the 4-byte addresses the loader moves when the program does
    // not lie at its preferred address, sorted.  Known from a program file
    // (the makers' checker); the mod in the running game leaves it empty.
    std::vector<uint32_t> relocated;
};

// "read, execute".
std::string ImageAccessText(uint8_t access);

// Whether the byte at `rva` belongs to an address the loader moves.
bool ImageRelocates(const ProgramImage& image, uint32_t rva);

// Fills `image` from the running main program's own headers in memory (the PE
// headers on Windows, the program headers on Linux).  False when they cannot
// be read; `image` is then empty.
bool ReadMainProgramImage(ProgramImage& image);

// Takes the bytes [start, start + size) out of every part that overlaps it
// and puts them back with `access` restricted to `keep`: how the part of an
// ELF data segment that turns read-only after relocation is told apart.
void RestrictImageAccess(ProgramImage& image, uint32_t start, uint32_t size, uint8_t keep);

// ---------------------------------------------------------------- header readers
// Plain byte readers shared by the mod (over its own headers in memory) and
// the makers' checker (over a game file); neither calls the system.

struct PeSection {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;  // file offset of the stored bytes
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct PeLayout {
    uint32_t imageBase = 0;  // the preferred load address
    uint32_t imageSize = 0;
    uint32_t timestamp = 0;
    uint32_t headersSize = 0;
    uint32_t relocationsRva = 0;  // base relocation directory, 0 when none
    uint32_t relocationsSize = 0;
    std::vector<PeSection> sections;
};

// Reads a 32-bit x86 PE image's headers from `data` (the DOS header first).
// False, with the reason in `error`, when they are not those of one.
bool ReadPeLayout(const uint8_t* data, std::size_t length, PeLayout& layout, const char** error);

// A section's parts of the image, without bytes (the caller knows where they lie).
void ImageFromPeLayout(const PeLayout& layout, ProgramImage& image);

// One ELF program header, the fields the binding needs.
struct ElfSegment {
    uint32_t type = 0;  // 1 loaded, 0x6474e552 read-only after relocation
    uint32_t offset = 0;
    uint32_t vaddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 0;  // 1 execute, 2 write, 4 read
};

// The parts of the image from the program headers, addresses made relative to
// the first loaded segment's address less its file offset (`base`, out);
// `bytes` left null.  False when there is no loaded segment, loaded
// segments overlap, or one reaches past the 32-bit address space.
bool ImageFromElfSegments(const std::vector<ElfSegment>& segments, ProgramImage& image, uint32_t& base);
