// The model reader when memory runs out: a file whose blocks cannot be had is
// one that cannot be read, never an exception into the host.  Its own program,
// as it replaces the allocator: allocations from a set size on fail, as a
// 32-bit game's address space does long before a file's size limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "assets/asset_catalogue.h"
#include "assets/model_file.h"
#include "model_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
std::size_t refusedFrom = SIZE_MAX;
}  // namespace

void* operator new(std::size_t size) {
    if (size >= refusedFrom) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr uint32_t kBig = 4 << 20;

// Allocations of `size` bytes and more fail while it lives.
struct RefusedAllocations {
    explicit RefusedAllocations(std::size_t size) { refusedFrom = size; }
    ~RefusedAllocations() { refusedFrom = SIZE_MAX; }
};

// A good Chunk file whose data area (or chunk list) is 4 MiB long.
ModelBytes BigFile(bool bigChunkList) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t root = file.Node();
    if (!bigChunkList) file.Zeros(kBig);
    file.EndData(root);
    file.Chunk("LABL", 8);
    file.U32(root);
    file.U32(file.Here() + 12);
    file.U32(kListEnd);
    file.U32(kListEnd);
    file.Text("root");
    if (bigChunkList) {
        file.Chunk("XTRA", kBig);
        file.Zeros(kBig);
    }
    file.End();
    return file;
}

void ExpectEmpty(const ModelFile& model) {
    EXPECT_EQ(model.format, ModelFormat::None);
    EXPECT_EQ(model.root, nullptr);
    EXPECT_TRUE(model.buffers.empty());
    EXPECT_TRUE(model.chunkList.empty());
    EXPECT_TRUE(model.labelsByName.empty());
    EXPECT_TRUE(model.metadata.empty());
}

TEST(AllocationFailure, AModelWhoseBlocksCannotBeHadIsOneThatCannotBeRead) {
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // A folder of this process's own: other test programs may run at once.
    const auto folder = TestFolder("allocation_failure_" + std::to_string(process));
    for (const bool bigChunkList : {false, true}) {
        SCOPED_TRACE(bigChunkList ? "the chunk list's block" : "the data area's block");
        const ModelBytes file = BigFile(bigChunkList);
        file.Write(folder / "asset" / "bg" / "big.hvnmdl");
        const std::string modFolder = folder.string();
        {
            RefusedAllocations refused(kBig / 2);
            ModelReadReport report;
            ExpectEmpty(ModelFile(std::span<const uint8_t>(file.bytes), &report));
            ASSERT_EQ(report.problems.size(), 1u);
            EXPECT_TRUE(report.problems[0].rejected);
            EXPECT_EQ(report.problems[0].expected, "memory for the file's blocks, which the process does not have");
            ExpectEmpty(ModelFile((folder / "asset" / "bg" / "big.hvnmdl").string().c_str()));
            EXPECT_EQ(LoadAssetModel(modFolder.c_str(), "bg", "big"), nullptr);
        }
        // With the memory there, the same file loads.
        const ModelFile model(std::span<const uint8_t>(file.bytes));
        EXPECT_NE(model.root, nullptr);
        EXPECT_EQ(model.labelsByName.size(), 1u);
        EXPECT_NE(LoadAssetModel(modFolder.c_str(), "bg", "big"), nullptr);
    }
}

}  // namespace
