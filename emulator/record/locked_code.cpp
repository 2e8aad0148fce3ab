#include "locked_code.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_codes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// mov eax, routine; jmp eax: seven bytes that reach any address, padded with int3.
constexpr std::size_t kEntrySize = 16;

void MakeEntry(const void* routine, uint8_t (&code)[kEntrySize]) {
    std::memset(code, 0xCC, sizeof code);
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine));
    code[0] = 0xB8;
    std::memcpy(code + 1, &address, 4);
    code[5] = 0xFF;
    code[6] = 0xE0;
}

[[noreturn]] void CannotLock(const std::string& reason) {
    std::fprintf(stderr, "kartemu: --lock-code: cannot map read-only code: %s\n", reason.c_str());
    std::exit(kExitBadInput);
}

}  // namespace

const void* LockedEntry(const void* routine) {
    uint8_t code[kEntrySize];
    MakeEntry(routine, code);
#ifdef _WIN32
    char folder[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "kem", 0, path) == 0) {
        CannotLock("no temporary file");
    }
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    DWORD written = 0;
    const bool wrote = file != INVALID_HANDLE_VALUE && WriteFile(file, code, sizeof code, &written, nullptr) &&
                       written == sizeof code;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!wrote) CannotLock("cannot write " + std::string(path));
    // Opened for reading and running only, mapped execute-read: no view of it may be made writable.
    file = CreateFileA(path, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE mapping = file != INVALID_HANDLE_VALUE
                         ? CreateFileMappingA(file, nullptr, PAGE_EXECUTE_READ, 0, 0, nullptr)
                         : nullptr;
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, 0) : nullptr;
    if (view == nullptr) CannotLock("cannot map " + std::string(path));
    // The handles stay open for the life of the process, and the file with them.
    return view;
#else
    char path[] = "/tmp/kartemu-locked-XXXXXX";
    const int writable = mkstemp(path);
    if (writable < 0 || write(writable, code, sizeof code) != static_cast<ssize_t>(sizeof code)) {
        CannotLock(std::string("cannot write ") + path);
    }
    close(writable);
    // Opened read-only and mapped shared: mprotect refuses PROT_WRITE for good.
    const int readable = open(path, O_RDONLY);
    unlink(path);
    void* view = readable >= 0 ? mmap(nullptr, sizeof code, PROT_READ | PROT_EXEC, MAP_SHARED, readable, 0)
                               : MAP_FAILED;
    if (readable >= 0) close(readable);
    if (view == MAP_FAILED) CannotLock(std::string("cannot map ") + path);
    return view;
#endif
}
