// Fuzz target for hvnmdl's importer.  The first byte picks the file's kind
// (the name's extension decides which reader runs), the rest is the file.  Any input must give a model source or an error, never a
// crash; a source must hold only triangles inside its meshes, fit the
// writer, and the file written from it must load in the mod's reader.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "fuzz_target.h"
#include "import_check.h"
#include "model_import.h"

#if defined(__SANITIZE_ADDRESS__)
#define KARTMOD_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARTMOD_FUZZ_ASAN 1
#endif
#endif

#ifdef KARTMOD_FUZZ_ASAN
#include <sanitizer/asan_interface.h>

// assimp reads PLY files through a 1 MiB line buffer it allocates and
// fills whole for every file (OBJ, which took 16 MiB there, is read by
// tinyobjloader now, and keeping blocks up to 16 MiB costs nothing more).  The
// AddressSanitizer allocator maps every block that large afresh and unmaps it
// when it leaves the quarantine, so each such input paid for thousands of page
// faults and the kernel clearing the pages, some ten times what filling warm
// memory costs.  Blocks of 1 to 16 MiB of this process are therefore kept
// when deleted and handed out again for a request of the same size, cleared
// as a fresh block is (clearing warm memory costs a tenth of mapping it).  A
// kept block is poisoned while it waits, so that any use of it after its delete is
// still reported (as a use of poisoned memory), and a block handed out again
// is addressable exactly over the size requested.  Every other allocation
// goes to the sanitizer's malloc and free, with all their checks; what is
// lost is only the report of memory taken with one form (new, new[],
// malloc) and given back with another, since all of them are malloc and
// free here.
namespace {

constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
// Larger blocks than 16 MiB are not kept: a block of
// hundreds of MiB a damaged file asks for would hold the address space of a
// 32-bit process for the rest of the round.
constexpr std::size_t kLargestKept = std::size_t{16} << 20;
// Larger requests still are refused, as hvnmdl's bound of its address space
// refuses them (a GiB beyond what it holds, and 64 bytes a byte of the file):
// counts in a damaged file make some of assimp's readers ask for a GiB
// or more, which in a long round's 32-bit address space the sanitizer's
// allocator cannot find, and which it reports as a finding.  No input of the
// sizes fuzzed needs more than 16 MiB in one block.
constexpr std::size_t kLargestGiven = std::size_t{256} << 20;

struct KeptBlock {
    void* start = nullptr;
    std::size_t size = 0;
    bool inUse = false;
};

std::mutex& KeptLock() {
    static std::mutex lock;
    return lock;
}
KeptBlock kept[8];
// The starts of the kept blocks, readable without the lock.  A delete of any
// other block, nearly every one, takes no lock: libFuzzer's signal handlers
// (an interrupt, a timeout's alarm) delete memory of their own, and the code
// they interrupt may hold the lock, which they would then wait for forever.
std::atomic<void*> keptStart[8];

// KARTMOD_FUZZ_KEEP_BLOCKS=0 turns the keeping off, to compare a finding with
// the sanitizer's own allocator.
bool Keeping() {
    static const bool keeping = [] {
        const char* value = std::getenv("KARTMOD_FUZZ_KEEP_BLOCKS");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    return keeping;
}

// A block handed out again holds what the allocator gives a fresh one: its
// first 4 KiB filled with 0xBE (the sanitizer's malloc_fill_byte, up to
// max_malloc_fill_size), the rest zeros as fresh pages.  A reader that takes
// more of a block than it wrote then sees what it would see in a fresh
// process, not the bytes of an earlier input.
void HandOutAsFresh(void* start, std::size_t size) {
    const std::size_t filled = size < 4096 ? size : 4096;
    std::memset(start, 0xBE, filled);
    std::memset(static_cast<char*>(start) + filled, 0, size - filled);
}

// The lock is never held across malloc or free: a report from them (a block
// too large for the address space) ends the process through libFuzzer's
// handler, which itself deletes memory.
void* NewBlock(std::size_t size) {
    if (size > kLargestGiven) return nullptr;
    if (size < kLargeBlock || size > kLargestKept || !Keeping()) return std::malloc(size == 0 ? 1 : size);
    {
        std::lock_guard<std::mutex> guard(KeptLock());
        for (KeptBlock& block : kept) {
            if (block.start != nullptr && !block.inUse && block.size == size) {
                ASAN_UNPOISON_MEMORY_REGION(block.start, size);
                block.inUse = true;
                HandOutAsFresh(block.start, size);
                return block.start;
            }
        }
    }
    void* start = std::malloc(size);
    if (start == nullptr) return nullptr;
    void* goesBack = nullptr;
    {
        std::lock_guard<std::mutex> guard(KeptLock());
        // An empty slot, else that of a waiting block of another size, which
        // goes back to the allocator.
        KeptBlock* slot = nullptr;
        for (KeptBlock& block : kept) {
            if (block.start == nullptr) {
                slot = &block;
                break;
            }
            if (!block.inUse && slot == nullptr) slot = &block;
        }
        if (slot != nullptr) {
            if (slot->start != nullptr) {
                ASAN_UNPOISON_MEMORY_REGION(slot->start, slot->size);
                goesBack = slot->start;
            }
            *slot = KeptBlock{start, size, true};
            keptStart[slot - kept].store(start);
        }
    }
    std::free(goesBack);
    return start;
}

void DeleteBlock(void* start) {
    if (start == nullptr) return;
    bool isKept = false;
    for (const std::atomic<void*>& keptAt : keptStart) isKept |= keptAt.load() == start;
    if (!isKept) {
        std::free(start);
        return;
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(KeptLock());
        for (KeptBlock& block : kept) {
            if (block.start != start) continue;
            if (block.inUse) {
                block.inUse = false;
                ASAN_POISON_MEMORY_REGION(start, block.size);
                return;
            }
            // A block deleted twice: it goes back to the allocator, and the
            // free below is then the second, which the sanitizer reports.
            ASAN_UNPOISON_MEMORY_REGION(start, block.size);
            block = KeptBlock{};
            keptStart[&block - kept].store(nullptr);
            again = true;
            break;
        }
    }
    if (again) std::free(start);
    std::free(start);
}

}  // namespace

// A request that fails calls the new handler, as the standard operator new
// does (the importer notes with it a failure assimp itself catches).
void* operator new(std::size_t size) {
    for (;;) {
        if (void* start = NewBlock(size)) return start;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* start) noexcept { DeleteBlock(start); }
void operator delete(void* start, std::size_t) noexcept { DeleteBlock(start); }
void operator delete(void* start, const std::nothrow_t&) noexcept { DeleteBlock(start); }
// The array forms too: assimp takes the room for a file's counted
// vertices with new[].
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete[](void* start) noexcept { DeleteBlock(start); }
void operator delete[](void* start, std::size_t) noexcept { DeleteBlock(start); }
void operator delete[](void* start, const std::nothrow_t&) noexcept { DeleteBlock(start); }
#endif  // KARTMOD_FUZZ_ASAN

namespace {

// Every format the importer lists, and two it refuses by name (the order
// keeps the seeds' first bytes naming the formats they were made for).
const char* const kExtensions[] = {".obj", ".gltf", ".glb", ".ply", ".stl", ".dae", ".fbx", ".3ds", ".off", ".x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t kinds = sizeof kExtensions / sizeof kExtensions[0];
    const char* extension = kExtensions[data[0] % kinds];
    const std::string path = WriteInputFile(data + 1, size - 1, std::string("import") + extension);
    return CheckImport(path, ImportOptions{}, "import-written.hvnmdl");
}
