#include "studio_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "command_line.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The names Windows gives to devices in every folder, whatever follows a dot.
bool DeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static constexpr std::array<const char*, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kFixed.begin(), kFixed.end(), stem) != kFixed.end()) return true;
    // COM0 to COM9 and LPT0 to LPT9, with the superscript digits Windows also takes.
    if (stem.size() >= 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
        const std::string digit = stem.substr(3);
        return (digit.size() == 1 && std::isdigit(static_cast<unsigned char>(digit[0]))) || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

// The path the system opens for `path`, every link followed: on Windows the
// one its handle has, which also sees through links that canonical() may not.
bool RealPath(const std::filesystem::path& path, std::filesystem::path& real) {
    std::error_code failed;
    real = std::filesystem::canonical(path, failed);
    if (failed) return false;
#ifdef _WIN32
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::wstring text(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= text.size()) return false;
    text.resize(length);
    if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
    // Windows compares names without regard to case.
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    real = text;
#endif
    return true;
}

bool Inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

}  // namespace

bool DecodePathSegment(const std::string& raw, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded.push_back(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return false;
        const int high = HexDigit(raw[i + 1]), low = HexDigit(raw[i + 2]);
        if (high < 0 || low < 0) return false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0' || c == '/' || c == '\\') return false;
        decoded.push_back(c);
        i += 2;
    }
    return true;
}

bool SafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        // Separators, drive and stream names, and what Windows refuses in a name.
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|') {
            return false;
        }
    }
    // Windows drops a name's trailing dots and spaces, so "index.html." is another name for "index.html".
    if (name.back() == '.' || name.back() == ' ') return false;
    return !DeviceName(name);
}

bool ServedFile(const std::filesystem::path& root, const std::string& raw, std::filesystem::path& file) {
    if (raw.find('?') != std::string::npos || raw.find('#') != std::string::npos) return false;
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string::npos) end = raw.size();
        const std::string segment = raw.substr(start, end - start);
        start = end + 1;
        if (segment.empty() && end == raw.size()) break;  // a trailing "/" names the folder
        std::string name;
        if (!DecodePathSegment(segment, name) || !SafeName(name)) return false;
        relative /= PathFromUtf8(name);
    }
    std::error_code failed;
    std::filesystem::path base, real;
    if (!RealPath(root, base)) return false;
    std::filesystem::path target = root / relative;
    if (std::filesystem::is_directory(target, failed)) target /= "index.html";
    // A link is followed only where it stays in the folder.
    if (!RealPath(target, real) || !Inside(base, real) || !std::filesystem::is_regular_file(real, failed)) return false;
    file = real;
    return true;
}
