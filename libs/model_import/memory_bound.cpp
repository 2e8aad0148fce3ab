#include "memory_bound.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KARTMOD_IMPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARTMOD_IMPORT_ASAN 1
#endif
#endif

#if defined(__linux__) && !defined(KARTMOD_IMPORT_ASAN)
#include <sys/resource.h>
#include <unistd.h>
#define KARTMOD_IMPORT_BOUND 1
#endif

namespace fs = std::filesystem;

namespace {

// A failed allocation anywhere in the import, the readers' own included:
// some of assimp's readers catch the std::bad_alloc and go on as if the file
// were of another format, so the failure is noted as it happens.
bool outOfMemory = false;

void NoteOutOfMemory() {
    outOfMemory = true;
    throw std::bad_alloc();
}

}  // namespace

bool ImportRanOutOfMemory() { return outOfMemory; }

std::runtime_error OutOfMemory(const std::string& path) {
    return std::runtime_error(path + ": the importer ran out of memory reading it (a damaged file can claim "
                                     "far more data than it holds)");
}

ImportMemoryBound::ImportMemoryBound(const std::string& path) {
    outOfMemory = false;
    handler_ = std::set_new_handler(NoteOutOfMemory);
#ifdef KARTMOD_IMPORT_BOUND
    std::error_code error;
    const uintmax_t size = fs::file_size(fs::u8path(path), error);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    if (error || !(statm >> pages) || getrlimit(RLIMIT_AS, &before_) != 0) return;
    const uint64_t wanted = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t{1} << 30) +
                            64 * static_cast<uint64_t>(size);
    if (wanted >= std::numeric_limits<rlim_t>::max()) return;
    // A bound the process has already (ulimit -v) that is as tight is kept;
    // the hard bound is at least the soft one, so it is never passed.
    if (before_.rlim_cur != RLIM_INFINITY && before_.rlim_cur <= wanted) return;
    rlimit bound = before_;
    bound.rlim_cur = static_cast<rlim_t>(wanted);
    bounded_ = setrlimit(RLIMIT_AS, &bound) == 0;
#else
    (void)path;
#endif
}

ImportMemoryBound::~ImportMemoryBound() {
    std::set_new_handler(handler_);
#ifdef KARTMOD_IMPORT_BOUND
    if (bounded_) setrlimit(RLIMIT_AS, &before_);
#endif
}
