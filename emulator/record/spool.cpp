/*
 * Keeps records in the order they were appended, each framed by its length, in a memory buffer
 * that is moved to a scratch file once it reaches bufferBytes_. ForEach replays the file first and
 * the buffer after it, so older records come first. Once the file cannot be made or written, the
 * buffer just keeps growing until Clear.
 */
#include "spool.h"

#include <cstdint>
#include <cstring>

#include "operating_system.h"

namespace {

void AppendFramed(std::string& out, std::string_view record) {
    // The prefix is four bytes in the machine's own order: "abc" takes seven bytes in all.
    const auto length = static_cast<uint32_t>(record.size());
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    out.append(prefix, sizeof prefix);
    out.append(record);
}

// Calls `each` with the records framed in `bytes`.
void ForEachFramed(std::string_view bytes, const std::function<void(std::string_view)>& each) {
    uint32_t length = 0;
    for (std::size_t at = 0; at + sizeof length <= bytes.size(); at += sizeof length + length) {
        std::memcpy(&length, bytes.data() + at, sizeof length);
        each(bytes.substr(at + sizeof length, length));
    }
}

}  // namespace

Spool::~Spool() { Clear(); }

void Spool::Append(std::string_view record) {
    AppendFramed(buffer_, record);
    ++count_;
    if (buffer_.size() >= bufferBytes_ && !noFile_) MoveBufferToFile();
}

void Spool::MoveBufferToFile() {
    if (file_ == nullptr) file_ = OpenScratchFile();
    if (file_ == nullptr || std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size() ||
        std::fflush(file_) != 0) {
        // The records written whole stay in the file; these, and all that follow, in memory.
        noFile_ = true;
        return;
    }
    // Counted only after a complete write and flush, so ForEach stops before the remains of a
    // failed one.
    fileBytes_ += buffer_.size();
    buffer_.clear();
}

// The views passed to `each` last only for that call. False means the file failed; the buffered
// records are still delivered.
bool Spool::ForEach(const std::function<void(std::string_view)>& each) const {
    bool whole = true;
    if (file_ != nullptr) {
        std::rewind(file_);
        // Read in blocks; a record that spans two blocks is put together first.
        std::string pending;
        char block[64 * 1024];
        std::size_t left = fileBytes_;
        while (left > 0) {
            const std::size_t want = left < sizeof block ? left : sizeof block;
            if (std::fread(block, 1, want, file_) != want) {
                whole = false;
                break;
            }
            left -= want;
            pending.append(block, want);
            std::size_t used = 0;
            uint32_t length = 0;
            while (used + sizeof length <= pending.size()) {
                std::memcpy(&length, pending.data() + used, sizeof length);
                // With 10 bytes pending and a length of 8, only 6 follow the prefix: the frame
                // waits for the next block.
                if (pending.size() - used - sizeof length < length) break;
                each(std::string_view(pending).substr(used + sizeof length, length));
                used += sizeof length + length;
            }
            pending.erase(0, used);
        }
        // Back to the end, so that the next buffer is written after the existing records.
        if (std::fseek(file_, 0, SEEK_END) != 0) whole = false;
    }
    ForEachFramed(buffer_, each);
    return whole;
}

void Spool::Clear() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    noFile_ = false;
    fileBytes_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    count_ = 0;
}
