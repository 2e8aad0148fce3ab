// Where the running main program lies and what its parts may hold, read from
// its own headers in memory: the one system-dependent step of the binding.
#include "platform/program_image.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <link.h>
#endif

#ifdef _WIN32

bool ReadMainProgramImage(ProgramImage& image) {
    image = ProgramImage{};
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    if (base == nullptr) return false;
    // The loader maps the headers whole; their own size field bounds the read.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    PeLayout layout;
    if (!ReadPeLayout(base, nt->OptionalHeader.SizeOfHeaders, layout, nullptr)) return false;
    ImageFromPeLayout(layout, image);
    image.loadAddress = reinterpret_cast<uintptr_t>(base);
    image.codeAddressBase = image.loadAddress;
    for (ImagePart& part : image.parts) {
        part.bytes = base + part.start;
        part.stored = part.size;
    }
    return true;
}

#else

namespace {

struct MainProgram {
    bool found = false;
    uintptr_t bias = 0;
    std::vector<ElfSegment> segments;
};

// The first object the dynamic linker lists is the main program.
int TakeFirst(dl_phdr_info* info, std::size_t, void* data) {
    auto* program = static_cast<MainProgram*>(data);
    program->found = true;
    program->bias = info->dlpi_addr;
    for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        ElfSegment segment;
        segment.type = header.p_type;
        segment.offset = static_cast<uint32_t>(header.p_offset);
        segment.vaddr = static_cast<uint32_t>(header.p_vaddr);
        segment.filesz = static_cast<uint32_t>(header.p_filesz);
        segment.memsz = static_cast<uint32_t>(header.p_memsz);
        segment.flags = header.p_flags;
        program->segments.push_back(segment);
    }
    return 1;
}

}  // namespace

bool ReadMainProgramImage(ProgramImage& image) {
    image = ProgramImage{};
    MainProgram program;
    dl_iterate_phdr(TakeFirst, &program);
    uint32_t base = 0;
    if (!program.found || !ImageFromElfSegments(program.segments, image, base)) return false;
    // A position-independent program is moved by its bias; a fixed one has none.
    image.loadAddress = program.bias + base;
    image.codeAddressBase = image.loadAddress;
    for (ImagePart& part : image.parts) {
        part.bytes = reinterpret_cast<const uint8_t*>(image.loadAddress + part.start);
        part.stored = part.size;
    }
    return true;
}

#endif
