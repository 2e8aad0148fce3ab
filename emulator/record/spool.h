// Records a session keeps only to give them back in order (the dump's ended
// objects and finished races): appended one by one, read back in the order
// appended.  Past a small buffer they go to a scratch file, so that a session
// of many races takes no more memory than one of a few; a spool whose file
// cannot be made keeps them in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

class Spool {
public:
    // The records held in memory before they go to the file, in bytes.
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    explicit Spool(std::size_t bufferBytes = kBufferBytes) : bufferBytes_(bufferBytes) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void Append(std::string_view record);
    // Every record, in the order appended; `each` may not append to this spool.
    // False when the file could not be read back (records from there on are lost).
    bool ForEach(const std::function<void(std::string_view)>& each) const;
    std::size_t Count() const { return count_; }
    // True once records went to the scratch file.
    bool InFile() const { return file_ != nullptr; }
    void Clear();

private:
    void MoveBufferToFile();

    std::size_t bufferBytes_;
    std::string buffer_;  // each record as its 4-byte length, then its bytes
    std::FILE* file_ = nullptr;
    std::size_t fileBytes_ = 0;  // written to the file whole
    bool noFile_ = false;  // the file could not be made or written: memory only
    std::size_t count_ = 0;
};
