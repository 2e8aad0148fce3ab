/*
 * Replaces the global operator new and delete so that allocations are counted and a benchmark can
 * choose what happens to freed memory. The plain forms go through Allocate and Release, which
 * share a small table of kept blocks while recycling is on; the aligned forms are counted but
 * bypass the table. SetHeap switches modes through two flags and glibc's malloc settings, and
 * empties the table when recycling ends.
 */
#include "allocation_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so an operator new called from another file's static initialiser finds it
// ready. Relaxed order is enough, since the count guards no other data.
std::atomic<uint64_t> allocations{0};

// The kept blocks; the benchmarks allocate on one thread.
constexpr std::size_t kLargeBlock = 64 * 1024;
constexpr int kKeptBlocks = 32;
struct KeptBlock {
    void* block;
    std::size_t size;
};
KeptBlock kept[kKeptBlocks];
int keptCount = 0;
bool recycling = false;
bool fresh = false;

void* Reuse(std::size_t size) {
    int best = -1;
    for (int i = 0; i < keptCount; ++i) {
        // Picks the smallest block that fits and exceeds the request by at most a quarter: a
        // request of 100,000 bytes accepts kept blocks of 100,000 to 125,000. Without that bound a
        // small request could use up a block that a larger one needs.
        if (kept[i].size >= size && kept[i].size - size <= size / 4 &&
            (best < 0 || kept[i].size < kept[best].size)) {
            best = i;
        }
    }
    if (best < 0) return nullptr;
    void* block = kept[best].block;
    // The last entry fills the gap, so slots 0 to keptCount - 1 stay in use; their order carries
    // no meaning.
    kept[best] = kept[--keptCount];
    return block;
}

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (recycling && size >= kLargeBlock) {
        if (void* block = Reuse(size)) return block;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128. Zero stays zero
    // here, so the next line asks for one full unit instead.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
    throw std::bad_alloc();
}

void Release(void* p) {
    if (p == nullptr) return;
    if (recycling && keptCount < kKeptBlocks) {
        // The usable size can exceed the size asked for; storing it lets Reuse judge by what the
        // block really holds.
        const std::size_t size = malloc_usable_size(p);
        if (size >= kLargeBlock) {
            kept[keptCount++] = {p, size};
            return;
        }
    }
    std::free(p);
}

}  // namespace

uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

void SetHeap(Heap heap) {
    recycling = heap == Heap::Warm;
    // Comes before the trim below, so that pages freed here can be given back too.
    if (!recycling) {
        while (keptCount > 0) std::free(kept[--keptCount].block);
    }
    fresh = heap == Heap::Fresh;
    constexpr int kDefaultTrim = 128 * 1024;
    constexpr int kDefaultMmap = 128 * 1024;  // as main() fixes it
    switch (heap) {
        case Heap::Default:
            // Setting these also stops glibc from adjusting the mmap threshold by itself, so each
            // mode's values stay put.
            mallopt(M_TRIM_THRESHOLD, kDefaultTrim);
            mallopt(M_TOP_PAD, kDefaultTrim);
            mallopt(M_MMAP_THRESHOLD, kDefaultMmap);
            break;
        case Heap::Fresh:
            // glibc gives a freed block back only once the heap's free top
            // reaches M_TRIM_THRESHOLD, so without a page threshold the blocks
            // of a small file would reuse the pages of the load before.
            mallopt(M_TRIM_THRESHOLD, 0);
            mallopt(M_TOP_PAD, 0);
            mallopt(M_MMAP_THRESHOLD, 4096);
            malloc_trim(0);
            break;
        case Heap::Warm:
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            mallopt(M_TOP_PAD, kDefaultTrim);
            mallopt(M_MMAP_THRESHOLD, kDefaultMmap);
            break;
    }
}

void GiveBackFreePages() {
    if (fresh) malloc_trim(0);
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so a bad_alloc that got out would end the program.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}

// Aligned blocks come from aligned_alloc and go straight back to free.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
