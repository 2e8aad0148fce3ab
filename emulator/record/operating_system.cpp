/*
 * Wraps what Windows and POSIX do differently for loading the mod library, looking into it,
 * finding the executable and making scratch files. OpenModLibrary fills the file-wide handle that
 * the export and address queries rely on; until it succeeds, they answer null, false or 0. On
 * POSIX it also records the image's base address, since the dlopen handle is not one, while on
 * Windows the module handle itself serves as the base.
 */
#include "operating_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace {

#ifdef _WIN32
HMODULE modLibrary = nullptr;

std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The system allocates the text, hence the LocalFree below; a code it has no text for, say
    // 1234, becomes "error 1234".
    std::string message = text != nullptr ? text : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}
#else
void* modLibrary = nullptr;
// Stays null when the library has neither export probed in OpenModLibrary; AddressInModLibrary
// then answers false for every address.
const void* modBase = nullptr;
#endif

}  // namespace

bool OpenModLibrary(const std::string& path, std::string& error) {
#ifdef _WIN32
    modLibrary = LoadLibraryA(path.c_str());
    if (modLibrary == nullptr) {
        error = SystemMessage(GetLastError());
        return false;
    }
    return true;
#else
    // A name without a folder would be searched on the library path; the
    // loader only ever loads the file it was given.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every function symbol here, so a missing one fails the load with a reason
    // rather than stopping the process at a later call.
    modLibrary = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (modLibrary == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
        return false;
    }
    Dl_info info{};
    // Either export will do: dladdr only needs some address inside the image to report where it
    // begins.
    void* anyExport = dlsym(modLibrary, "HVNModInfo");
    if (anyExport == nullptr) anyExport = dlsym(modLibrary, "Init");
    if (anyExport != nullptr && dladdr(anyExport, &info) != 0) modBase = info.dli_fbase;
    return true;
#endif
}

void* FindModExport(const char* name) {
    if (modLibrary == nullptr) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(modLibrary, name));
#else
    return dlsym(modLibrary, name);
#endif
}

bool AddressInModLibrary(const void* address) {
    if (modLibrary == nullptr || address == nullptr) return false;
#ifdef _WIN32
    HMODULE owner = nullptr;
    // Without UNCHANGED_REFCOUNT each query would add a reference to the module it finds.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &owner)) {
        return false;
    }
    return owner == modLibrary;
#else
    Dl_info info{};
    return modBase != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == modBase;
#endif
}

uintptr_t ModLibraryBase() {
#ifdef _WIN32
    return reinterpret_cast<uintptr_t>(modLibrary);
#else
    return reinterpret_cast<uintptr_t>(modBase);
#endif
}

std::string ExecutableFolder() {
#ifdef _WIN32
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
#else
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no ending 0 and returns -1 on failure, so the length decides; a failure
    // leaves an empty path, and the folder becomes ".".
    std::string file(path, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
    const std::size_t separator = file.find_last_of("/\\");
    return separator == std::string::npos ? "." : file.substr(0, separator);
}

std::FILE* OpenScratchFile() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    wchar_t name[MAX_PATH];
    // GetTempFileNameW given 0 also creates the file, which is why a failed open below has to
    // delete it.
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"kem", 0, name) == 0) return nullptr;
    // T: kept in memory where the system can, D: deleted at the close.
    std::FILE* file = _wfopen(name, L"w+bTD");
    if (file == nullptr) DeleteFileW(name);
    return file;
#else
    return std::tmpfile();
#endif
}
