#include "assets/chunk_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/name_sort.h"
#include "assets/reader_helpers.h"

namespace model_reading {
namespace {

// Reads the chunk list from its bytes in memory.  Lists of "LABL", "ANIM" and
// "MORF" run to their terminators, past their own chunk if need be, and every
// string to its 0 byte or the end of the file; a name position at or past the
// end of the file names the empty string.
//
// The work stays linear: each string's end is found once (strings that share
// bytes share the search), and the names are views into the chunk list's own
// bytes.  Only lists that read the same entries over and over, which is what
// many chunks sharing one list do, could read more: all lists together read at
// most as many 4-byte entries as the chunk list has bytes, and are cut there.
class ChunkListReader {
public:
    ChunkListReader(ModelFile& model, uint32_t start, ModelReadReport* report)
        : model_(model), bytes_(model.chunkList.data()), start_(start),
          end_(start + static_cast<uint32_t>(model.chunkList.size())),
          budget_(model.chunkList.size() + 64), report_(report) {}

    void Read() {
        ReadChunks();
        MakeLabelMaps();
    }

private:
    void ReadChunks();
    void Warn(uint64_t offset, const std::string& expected) {
        if (report_ != nullptr) report_->problems.push_back({static_cast<uint32_t>(offset), expected, false});
    }
    const uint8_t* At(uint64_t offset) const { return bytes_ + (offset - start_); }
    // A list entry of `width` bytes at `offset`; false when the list ends here.
    bool Entry(uint64_t offset, uint32_t width, const char* what);
    std::string_view String(uint64_t position);
    size_t PairCount(uint64_t chunkData) const;
    bool Labels(uint64_t chunkData);
    void MakeLabelMaps();
    bool Names(uint64_t chunkData, std::vector<std::string_view>& out);

    ModelFile& model_;
    const uint8_t* bytes_;  // file bytes [start_, end_)
    uint32_t start_;
    uint32_t end_;
    uint64_t budget_;  // list entries left to read
    // Where a string search has gone: from a start to its 0 byte (or the end
    // of the file), each covering a run of bytes searched once.  While every
    // string starts past the runs searched before, as the strings of a list
    // mostly do, the runs are kept in order in `ordered_`; the first string
    // that does not moves them into `searched_`, which takes any order.
    std::vector<std::pair<uint32_t, uint32_t>> ordered_;
    std::map<uint32_t, uint32_t> searched_;
    bool inOrder_ = true;
    // Every label pair read, in file order, as {address, name}.
    std::vector<std::pair<uintptr_t, std::string_view>> labels_;
    bool addressesInOrder_ = true;  // each pair's address above the one before
    std::vector<NameKey> nameKeys_;  // one for each label pair, for the name sort
    ModelReadReport* report_;
};

bool ChunkListReader::Entry(uint64_t offset, uint32_t width, const char* what) {
    if (end_ - offset < width) {
        Warn(offset, std::string(what) + " before the end of the file; the chunk list ends here");
        return false;
    }
    if (budget_ == 0) {
        if (report_ != nullptr) report_->listsCut = true;
        Warn(offset, "lists that do not read the chunk list over and over; the chunk list ends here");
        return false;
    }
    --budget_;
    return true;
}

std::string_view ChunkListReader::String(uint64_t position) {
    if (position >= end_) return {};
    const auto begin = static_cast<uint32_t>(position);
    uint32_t zero;
    if (inOrder_) {
        if (ordered_.empty() || ordered_.back().second < begin) {
            const void* found = std::memchr(At(begin), 0, end_ - begin);
            zero = found == nullptr ? end_
                                    : begin + static_cast<uint32_t>(static_cast<const uint8_t*>(found) - At(begin));
            ordered_.emplace_back(begin, zero);
            return {reinterpret_cast<const char*>(At(begin)), zero - begin};
        }
        const auto after = std::upper_bound(ordered_.begin(), ordered_.end(), std::pair(begin, UINT32_MAX));
        if (after != ordered_.begin() && std::prev(after)->second >= begin) {
            zero = std::prev(after)->second;  // inside a run searched before
            return {reinterpret_cast<const char*>(At(begin)), zero - begin};
        }
        inOrder_ = false;
        for (const auto& run : ordered_) searched_.emplace_hint(searched_.end(), run);
        ordered_ = {};
    }
    auto next = searched_.upper_bound(begin);
    if (next != searched_.begin() && std::prev(next)->second >= begin) {
        zero = std::prev(next)->second;  // inside a run searched before
    } else {
        const uint32_t limit = next == searched_.end() ? end_ : next->first;
        const void* found = std::memchr(At(begin), 0, limit - begin);
        if (found != nullptr) {
            zero = begin + static_cast<uint32_t>(static_cast<const uint8_t*>(found) - At(begin));
        } else if (next != searched_.end()) {
            zero = next->second;  // the string runs into a run searched before
            next = searched_.erase(next);
        } else {
            zero = end_;
        }
        searched_.emplace_hint(next, begin, zero);
    }
    return {reinterpret_cast<const char*>(At(begin)), zero - begin};
}

// Room for `more` entries after those of `list`, growing as push_back would
// when many lists come one after another.
template <class List>
void Reserve(List& list, size_t more) {
    if (list.capacity() - list.size() < more) list.reserve(std::max(list.size() + more, 2 * list.capacity()));
}

// The label pairs from `chunkData` on as Labels will read them, for a list
// that holds no more than that.
size_t ChunkListReader::PairCount(uint64_t chunkData) const {
    const uint64_t limit = std::min<uint64_t>(budget_, (end_ - chunkData) / 8);
    size_t pairs = 0;
    for (uint64_t pair = chunkData; pairs < limit; pair += 8, ++pairs) {
        if (Load32(At(pair)) == kListEnd && Load32(At(pair + 4)) == kListEnd) break;
    }
    return pairs;
}

bool ChunkListReader::Labels(uint64_t chunkData) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(model_.buffers.front().data());
    const size_t pairs = PairCount(chunkData);
    Reserve(labels_, pairs);
    Reserve(nameKeys_, pairs);
    if (inOrder_) Reserve(ordered_, pairs);
    const uint8_t* end = At(end_);
    for (uint64_t pair = chunkData;; pair += 8) {
        if (!Entry(pair, 8, "a label pair or the end pair 0xFFFFFFFF, 0xFFFFFFFF")) return false;
        const uint32_t labelOffset = Load32(At(pair));
        const uint32_t position = Load32(At(pair + 4));
        if (labelOffset == kListEnd && position == kListEnd) return true;
        const std::string_view name = String(chunkData + position);
        // Always converted, 0 included; the address is only a key here.
        const uintptr_t address = base + labelOffset - kModelHeaderSize;
        if (!labels_.empty() && labels_.back().first >= address) addressesInOrder_ = false;
        NameKey& key = nameKeys_.emplace_back();
        SetKey(key, name, 0, end);
        key.pair = static_cast<uint32_t>(labels_.size());
        labels_.emplace_back(address, name);
    }
}

// The label maps from every pair of every list, in file order: each map in
// key order, the last pair of a key counting.  Labels mostly come in address
// order, and then the pairs are the address map as they are; the names are
// sorted once.
void ChunkListReader::MakeLabelMaps() {
    SortNames(nameKeys_, labels_, At(end_));
    std::vector<std::pair<std::string_view, uintptr_t>> byName;
    byName.reserve(nameKeys_.size());
    for (const NameKey& key : nameKeys_) {
        if ((key.pair & kAlikeFollows) == 0) byName.emplace_back(labels_[key.pair].second, labels_[key.pair].first);
    }
    nameKeys_ = {};
    model_.labelsByName = SortedMap<std::string_view, uintptr_t>(std::move(byName));

    if (!addressesInOrder_) {
        std::stable_sort(labels_.begin(), labels_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t kept = 0;
        for (size_t i = 0; i < labels_.size(); ++i) {
            if (i + 1 < labels_.size() && labels_[i + 1].first == labels_[i].first) continue;
            labels_[kept++] = labels_[i];
        }
        labels_.resize(kept);
    }
    model_.labelsByAddress = SortedMap<uintptr_t, std::string_view>(std::move(labels_));
}

bool ChunkListReader::Names(uint64_t chunkData, std::vector<std::string_view>& out) {
    for (uint64_t field = chunkData;; field += 4) {
        if (!Entry(field, 4, "a name position or the end mark 0xFFFFFFFF")) return false;
        const uint32_t position = Load32(At(field));
        if (position == kListEnd) return true;
        out.push_back(String(chunkData + position));
    }
}

void ChunkListReader::ReadChunks() {
    uint64_t chunk = start_;
    while (chunk < end_) {
        if (end_ - chunk < 4) {
            Warn(chunk, "a 4-byte chunk code or the end of the file; the chunk list ends here");
            return;
        }
        const uint32_t code = Load32(At(chunk));
        if (code == ChunkCode("END\0")) return;
        if (end_ - chunk < 8) {
            Warn(chunk + 4, "a 4-byte chunk size; the chunk list ends here");
            return;
        }
        const uint32_t size = Load32(At(chunk + 4));
        const uint64_t data = chunk + 8;
        if (report_ != nullptr) report_->chunks.push_back({code, static_cast<uint32_t>(chunk), size});

        bool read = true;
        switch (code) {
        case ChunkCode("LABL"): read = Labels(data); break;
        case ChunkCode("ANIM"): read = Names(data, model_.animations); break;
        case ChunkCode("MORF"): read = Names(data, model_.morphs); break;
        case ChunkCode("AUTH"): model_.author = String(data); break;
        case ChunkCode("TOOL"): model_.tool = String(data); break;
        case ChunkCode("DESC"): model_.description = String(data); break;
        default: {
            // A chunk cut by the end of the file keeps the bytes the file has.
            const auto kept = static_cast<uint32_t>(size < end_ - data ? size : end_ - data);
            if (kept < size) Warn(chunk + 4, "chunk data of " + Hex(size) + " bytes inside the file, found " + Hex(kept));
            const uint8_t* bytes = At(data);
            model_.buffers.emplace_back(bytes, bytes + kept);
            model_.metadata[code] = {kept, model_.buffers.back().data()};
            break;
        }
        }
        if (!read) return;
        chunk = data + size;
    }
}

}  // namespace

void ReadChunkList(ModelFile& model, uint32_t start, ModelReadReport* report) {
    ChunkListReader(model, start, report).Read();
}

}  // namespace model_reading
