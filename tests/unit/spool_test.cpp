// The emulator's spool gives back every record in the order appended, whether
// it kept them in memory or in its scratch file, and takes more after a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spool.h"

namespace {

std::vector<std::string> ReadBack(const Spool& spool, bool& whole) {
    std::vector<std::string> records;
    whole = spool.ForEach([&](std::string_view record) { records.emplace_back(record); });
    return records;
}

TEST(Spool, GivesBackEveryRecordInOrderFromMemoryAndFromItsFile) {
    // Empty records, zero bytes, and records longer than a block of the read.
    std::vector<std::string> records = {"", std::string("a\0b", 3), std::string(70000, 'x'), "last of the first"};
    for (int i = 0; i < 300; ++i) records.push_back("race " + std::to_string(i) + std::string(i % 7, '\xff'));
    records.push_back(std::string(200000, 'y'));
    records.push_back("");

    const struct {
        const char* name;
        std::size_t bufferBytes;
        bool inFile;
    } cases[] = {
        {"all in memory", 1 << 30, false},
        {"each record to the file", 1, true},
        {"a few records a move", 100, true},
        {"the default buffer", Spool::kBufferBytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spool spool(c.bufferBytes);
        const std::size_t half = records.size() / 2;
        for (std::size_t i = 0; i < half; ++i) spool.Append(records[i]);
        bool whole = false;
        // A read in the middle, then more records: they follow the first ones.
        EXPECT_EQ(ReadBack(spool, whole), std::vector<std::string>(records.begin(), records.begin() + half));
        EXPECT_TRUE(whole);
        for (std::size_t i = half; i < records.size(); ++i) spool.Append(records[i]);
        EXPECT_EQ(spool.Count(), records.size());
        EXPECT_EQ(spool.InFile(), c.inFile);
        EXPECT_EQ(ReadBack(spool, whole), records);
        EXPECT_TRUE(whole);
        EXPECT_EQ(ReadBack(spool, whole), records);

        spool.Clear();
        EXPECT_EQ(spool.Count(), 0u);
        EXPECT_TRUE(ReadBack(spool, whole).empty());
        spool.Append("again");
        EXPECT_EQ(ReadBack(spool, whole), std::vector<std::string>{"again"});
    }
}

}  // namespace
