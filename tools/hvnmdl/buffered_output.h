// The output of `hvnmdl info`, gathered in one block and written in large
// pieces.  Numbers, hex and escapes are formatted straight into the block:
// nothing is built or allocated per field, so a file of millions of nodes
// costs no more memory than a small one.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace inspect {

class Output {
public:
    explicit Output(std::ostream& out) : out_(out), buffer_(new char[kSize]) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Put(char c) {
        if (used_ == kSize) Flush();
        buffer_[used_++] = c;
    }
    void Put(std::string_view text) {
        if (text.size() <= 16 && kSize - used_ >= 16) {  // keys and punctuation: no call to memcpy
            for (const char c : text) buffer_[used_++] = c;
            return;
        }
        while (!text.empty()) {
            if (used_ == kSize) Flush();
            const size_t n = std::min(text.size(), kSize - used_);
            std::memcpy(buffer_.get() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }
    // Room for `most` bytes (at most 64) at the end; Commit says how far they went.
    char* Room(size_t most) {
        if (kSize - used_ < most) Flush();
        return buffer_.get() + used_;
    }
    void Commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }

    // Numbers that fit 32 bits take the 32-bit division (most do).
    void Unsigned(uint64_t value) {
        char* at = Room(24);
        Commit(value <= UINT32_MAX ? std::to_chars(at, at + 24, static_cast<uint32_t>(value)).ptr
                                   : std::to_chars(at, at + 24, value).ptr);
    }
    void Signed(int64_t value) {
        char* at = Room(24);
        Commit(value >= INT32_MIN && value <= INT32_MAX ? std::to_chars(at, at + 24, static_cast<int32_t>(value)).ptr
                                                        : std::to_chars(at, at + 24, value).ptr);
    }
    // "0x" and at least `width` upper-case hex digits, as printf's "0x%0*llX".
    void Hex(uint64_t value, int width = 8) {
        int digits = 1;
        while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
        digits = std::max(digits, width);
        char* at = Room(static_cast<size_t>(digits) + 2);
        at[0] = '0';
        at[1] = 'x';
        for (int i = digits - 1; i >= 0; --i, value >>= 4) at[2 + i] = kUpperHex[value & 15];
        Commit(at + 2 + digits);
    }
    // The shortest digits that read back as the same float, as std::to_chars.
    void ShortFloat(float value) {
        char* at = Room(32);
        Commit(std::to_chars(at, at + 32, value).ptr);
    }
    // An ARGB colour as "#AARRGGBB".
    void Colour(uint32_t argb) {
        char* at = Room(9);
        at[0] = '#';
        for (int i = 7; i >= 0; --i, argb >>= 4) at[1 + i] = kUpperHex[argb & 15];
        Commit(at + 9);
    }
    void Flush() {
        if (used_ > 0) out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    static constexpr char kLowerHex[] = "0123456789abcdef";

private:
    static constexpr size_t kSize = 1 << 16;
    std::ostream& out_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

}  // namespace inspect
