// A map held as one array of its entries in key order, for a map that is built
// once and then only read, as a loaded model's labels are: the lookups and the
// order of std::map (find, at, count, iteration in increasing key order), in
// one allocation instead of one node per entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

template <class Key, class Value, class Compare = std::less<Key>>
class SortedMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;
    using const_iterator = const value_type*;
    using iterator = const_iterator;

    SortedMap() = default;
    // `entries` in strictly increasing key order: no two keys alike.
    explicit SortedMap(std::vector<value_type>&& entries) : entries_(std::move(entries)) {}

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }

    const_iterator begin() const noexcept { return entries_.data(); }
    const_iterator end() const noexcept { return entries_.data() + entries_.size(); }

    // The first entry whose key is not less than `key`.
    const_iterator lower_bound(const Key& key) const {
        return std::partition_point(begin(), end(), [&](const value_type& entry) { return Compare()(entry.first, key); });
    }
    const_iterator find(const Key& key) const {
        const const_iterator found = lower_bound(key);
        return found != end() && !Compare()(key, found->first) ? found : end();
    }
    bool contains(const Key& key) const { return find(key) != end(); }
    size_type count(const Key& key) const { return contains(key) ? 1 : 0; }
    const Value& at(const Key& key) const {
        const const_iterator found = find(key);
        if (found == end()) throw std::out_of_range("SortedMap::at: no such key");
        return found->second;
    }

private:
    std::vector<value_type> entries_;
};
