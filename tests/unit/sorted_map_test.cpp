// The sorted map of a loaded model's labels: every lookup at, below, between
// and above the stored keys, as `hvnmdl info` makes one for each unlabelled node.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "assets/sorted_map.h"

TEST(SortedMap, LooksUpStoredKeysAndMissesEveryOther) {
    const SortedMap<int, std::string> map({{10, "ten"}, {20, "twenty"}, {30, "thirty"}});
    const struct {
        int key;
        const char* value;  // null: not stored
        int lowerBound;     // index of the first entry not less than the key
    } cases[] = {
        {9, nullptr, 0},  {10, "ten", 0},    {11, nullptr, 1},    {19, nullptr, 1}, {20, "twenty", 1},
        {21, nullptr, 2}, {29, nullptr, 2},  {30, "thirty", 2},   {31, nullptr, 3}, {-1000, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(map.lower_bound(c.key) - map.begin(), c.lowerBound);
        EXPECT_EQ(map.contains(c.key), c.value != nullptr);
        EXPECT_EQ(map.count(c.key), c.value != nullptr ? 1u : 0u);
        if (c.value != nullptr) {
            ASSERT_NE(map.find(c.key), map.end());
            EXPECT_EQ(map.find(c.key)->first, c.key);
            EXPECT_EQ(map.at(c.key), c.value);
        } else {
            EXPECT_EQ(map.find(c.key), map.end());
            EXPECT_THROW(map.at(c.key), std::out_of_range);
        }
    }
}

TEST(SortedMap, IteratesEveryEntryInKeyOrderAndAnEmptyMapHoldsNone) {
    const SortedMap<std::string_view, int> map({{"a", 1}, {"b", 2}, {"c", 3}});
    EXPECT_EQ(map.size(), 3u);
    EXPECT_FALSE(map.empty());
    std::string keys;
    for (const auto& [key, value] : map) keys += std::string(key) + std::to_string(value);
    EXPECT_EQ(keys, "a1b2c3");

    const SortedMap<int, int> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.find(0), none.end());
    EXPECT_FALSE(none.contains(0));
    EXPECT_THROW(none.at(0), std::out_of_range);
}
