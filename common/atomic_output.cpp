/*
 * Writes an output file so that its old content stays until the new content is complete: bytes go
 * to a new file in the target's folder, which takes the target's name only at the commit. A caller
 * opens, writes as often as it likes and then commits; an output that is abandoned or destroyed
 * first has its new file removed. Devices are the exception and are written directly, with no new
 * file and no replacement. The two platform halves supply opening, writing, syncing and replacing,
 * and the shared part at the end drives them in order. The first failure is kept in failed_ and
 * failure_, stops later writes and is reported by the commit.
 */
#include "atomic_output.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#endif

namespace {

// Bytes are handed to the system in pieces of this size, or when the output
// is flushed or committed.
constexpr std::size_t kBufferBytes = 64 * 1024;

// A new file's name keeps the output's own name when it is short enough to
// leave room for the rest within every file system's limit of a name.
constexpr std::size_t kLongestKeptName = 200;

// Shared by every output of the process, so that two outputs for the same target get different new
// names; the process number separates them from those of other processes.
unsigned newFileCounter = 0;

constexpr char kNoRightToTheFile[] = "no right to write this file (it is read-only); the old file is kept as it was";

// The folder part of a path ("" when it has none) and its last name.
std::size_t NameStart(const std::string& path) {
    // The result is the index where the last name begins: 4 for "out/a.txt", 0 for "a.txt" and 1
    // for "/a.txt".
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\"
#else
        "/"
#endif
    );
    return slash == std::string::npos ? 0 : slash + 1;
}

// Drops the separator before the last name, except when it is the path's first character: "/a.txt"
// gives "the folder /", where cutting it would leave nothing to show.
std::string FolderShown(const std::string& path) {
    const std::size_t start = NameStart(path);
    if (start == 0) return "the current folder";
    return "the folder " + (start == 1 ? path.substr(0, 1) : path.substr(0, start - 1));
}

// "out/a.txt" in process 42 with the counter at 0 gives "out/.a.txt.42.0.part". Staying in the
// target's folder keeps both names on one file system, which the final rename needs. Each call
// moves the counter on, so a retry gets another name.
std::string NewFileName(const std::string& target, unsigned long process) {
    const std::size_t start = NameStart(target);
    const std::string name = target.substr(start);
    return target.substr(0, start) + "." + (name.size() <= kLongestKeptName ? name : std::string("output")) + "." +
           std::to_string(process) + "." + std::to_string(newFileCounter++) + ".part";
}

}  // namespace

#ifdef _WIN32

namespace {

// The length counts the terminating zero, because the input length is given as -1; the last resize
// takes it off again. Text that cannot be converted gives an empty string.
std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string Cause(DWORD code, const std::string& shown) {
    switch (code) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return FolderShown(shown) + " does not exist";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return "no right to write in " + FolderShown(shown) + " or to replace the file";
        case ERROR_WRITE_PROTECT: return FolderShown(shown) + " is on a disk that is read-only";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "the disk is full";
        default: break;
    }
    // The system's text ends in a full stop and a line break, which are trimmed because the caller
    // may go on with the sentence. With no text for the code, its number is shown.
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string cause(text, length);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.')) cause.pop_back();
    return cause.empty() ? "system error " + std::to_string(code) : cause;
}

int LastError() { return static_cast<int>(GetLastError()); }

// The identity of an existing file: its volume and its index there.
bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
    // Access 0 asks for the file's attributes only, so no right to read the content is needed. The
    // backup flag lets a folder be opened too.
    const HANDLE handle = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    return known;
}

}  // namespace

// An output still open from an earlier call is abandoned first. On success the handle is ready for
// writing and open_ is set; on failure nothing stays open and error holds the whole message.
bool AtomicOutput::Open(const std::string& path, std::string& error) {
    Abandon();
    shown_ = target_ = path;
    failed_ = false;
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (path.empty() || (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        error = path + ": is a folder (expected the name of a file to write)";
        return false;
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = path + ": cannot be written: " + kNoRightToTheFile;
        return false;
    }
    if (exists) {
        // Opened without read or write access, just to learn the type. Something that is not a
        // disk file, such as NUL, cannot be replaced by a rename and is written directly.
        const HANDLE probe = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        direct_ = probe != INVALID_HANDLE_VALUE && GetFileType(probe) != FILE_TYPE_DISK;
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (direct_) {
        written_ = path;
        handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        // CREATE_NEW fails on a name that exists, so no other file is overwritten. Only a taken
        // name is worth another try; any other error would meet the next name as well.
        for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            written_ = NewFileName(path, GetCurrentProcessId());
            // Readers welcome: a caller checks what it wrote before the commit.
            handle = CreateFileW(Wide(written_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = path + ": cannot be written: " + Cause(GetLastError(), path);
        // The next Open sets direct_ only when its target exists, so it must not stay true here.
        direct_ = false;
        return false;
    }
    handle_ = handle;
    open_ = true;
    return true;
}

bool AtomicOutput::WriteOut(const char* bytes, std::size_t count) {
    while (count > 0) {
        // WriteFile takes a 32-bit count, so large blocks go out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD want = count > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(count);
        DWORD wrote = 0;
        if (!WriteFile(handle_, bytes, want, &wrote, nullptr) || wrote == 0) {
            failure_ = LastError();
            return false;
        }
        bytes += wrote;
        count -= wrote;
    }
    return true;
}

void AtomicOutput::Close() {
    // Closing can itself fail, which counts as a failed output, but an earlier failure keeps its
    // place because it is the cause to report.
    if (handle_ != nullptr && !CloseHandle(handle_) && !failed_) {
        failed_ = true;
        failure_ = LastError();
    }
    handle_ = nullptr;
}

bool AtomicOutput::SyncWritten() { return FlushFileBuffers(handle_) != 0; }

bool AtomicOutput::ReplaceTarget() {
    // Without the replace flag the move would fail on an existing target; write-through makes the
    // call wait until the move is on the disk.
    return MoveFileExW(Wide(written_).c_str(), Wide(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           0;
}

bool AtomicOutput::TargetExists() const { return GetFileAttributesW(Wide(target_).c_str()) != INVALID_FILE_ATTRIBUTES; }

void AtomicOutput::RemoveWritten() const { DeleteFileW(Wide(written_).c_str()); }

// Has to be called straight after the failing call, since later system calls may overwrite the
// code.
int AtomicOutput::SystemFailure() { return LastError(); }

std::string AtomicOutput::CauseText() const { return Cause(static_cast<DWORD>(failure_), shown_); }

// A file that cannot be opened, such as an output that does not exist yet, counts as different.
bool SameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION one{}, other{};
    return Identity(first, one) && Identity(second, other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

#else

namespace {

std::string Cause(int code, const std::string& shown) {
    switch (code) {
        case ENOENT:
        case ENOTDIR: return FolderShown(shown) + " does not exist";
        case EACCES:
        case EPERM: return "no right to write in " + FolderShown(shown);
        case EROFS: return FolderShown(shown) + " is on a disk that is read-only";
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case EFBIG: return "the file would be larger than this program may write";
        default: return std::strerror(code);
    }
}

}  // namespace

bool AtomicOutput::Open(const std::string& path, std::string& error) {
    Abandon();
    shown_ = target_ = path;
    failed_ = false;
    // A link is replaced by nothing: the file it names is.
    struct stat status {};
    // The new file is then made beside the real file and renamed over it, so the link survives.
    // shown_ keeps the name the caller gave, for the messages.
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const bool exists = stat(target_.c_str(), &status) == 0;
    if (path.empty() || (exists && S_ISDIR(status.st_mode))) {
        error = path + ": is a folder (expected the name of a file to write)";
        return false;
    }
    // Character devices such as /dev/null pass and are written directly; pipes, sockets and block
    // devices are refused.
    if (exists && !S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) {
        error = path + ": is not a regular file (expected the name of a file to write)";
        return false;
    }
    // A file the user may not write is not replaced behind its back.
    if (exists && S_ISREG(status.st_mode) && access(target_.c_str(), W_OK) != 0 && errno == EACCES) {
        // The check is needed because a rename asks for rights on the folder and not on the file
        // it replaces. Other errors of access() fall through to the open below.
        error = path + ": cannot be written: " + kNoRightToTheFile;
        return false;
    }
    direct_ = exists && S_ISCHR(status.st_mode);
    int descriptor = -1;
    if (direct_) {
        written_ = target_;
        // O_NOCTTY keeps a terminal named as the output from becoming the process's controlling
        // terminal.
        descriptor = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } else {
        // The new file starts with the old one's permissions, or the usual
        // ones of a new file.
        const mode_t mode = exists ? (status.st_mode & 07777) : 0666;
        for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
            written_ = NewFileName(target_, static_cast<unsigned long>(getpid()));
            descriptor = open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
            if (descriptor < 0 && errno != EEXIST) break;
        }
        // The umask cuts the mode given to open(): with umask 022 an old file's 0666 would become
        // 0644. Setting it again restores the old bits, while a file that is new keeps the umask's
        // result.
        if (descriptor >= 0 && exists) fchmod(descriptor, mode);
    }
    if (descriptor < 0) {
        error = path + ": cannot be written: " + Cause(errno, path);
        direct_ = false;
        return false;
    }
    descriptor_ = descriptor;
    open_ = true;
    return true;
}

bool AtomicOutput::WriteOut(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t wrote = write(descriptor_, bytes, count > SSIZE_MAX ? SSIZE_MAX : count);
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk; going on would
            // loop without end.
            failure_ = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return true;
}

void AtomicOutput::Close() {
    if (descriptor_ >= 0 && close(descriptor_) != 0 && !failed_) {
        failed_ = true;
        failure_ = errno;
    }
    descriptor_ = -1;
}

bool AtomicOutput::SyncWritten() { return fsync(descriptor_) == 0; }

bool AtomicOutput::ReplaceTarget() { return rename(written_.c_str(), target_.c_str()) == 0; }

bool AtomicOutput::TargetExists() const {
    struct stat status {};
    return stat(target_.c_str(), &status) == 0;
}

void AtomicOutput::RemoveWritten() const { unlink(written_.c_str()); }

int AtomicOutput::SystemFailure() { return errno; }

std::string AtomicOutput::CauseText() const { return Cause(failure_, shown_); }

bool SameFile(const std::string& first, const std::string& second) {
    struct stat one {}, other {};
    return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

#endif

AtomicOutput::~AtomicOutput() { Abandon(); }

// Each step runs only if those before it succeeded. The data is synced before the rename, so that
// after a crash the target's name does not lead to content that never reached the disk. Either way
// the output ends closed, and a second commit reports that it was never opened.
bool AtomicOutput::Commit(std::string& error) {
    if (!open_) {
        error = shown_ + ": cannot be written: it was never opened";
        return false;
    }
    // The result can be ignored: a failure here, or in an earlier Write, is held in failed_.
    Flush();
    if (!failed_ && !direct_ && !SyncWritten()) {
        failed_ = true;
        failure_ = SystemFailure();
    }
    // Comes before the replacement because closing can still report a failure, and because Windows
    // does not move a file held open without delete sharing.
    Close();
    if (!failed_ && !direct_ && !ReplaceTarget()) {
        failed_ = true;
        failure_ = SystemFailure();
    }
    const bool whole = !failed_;
    if (!whole) {
        const bool existed = !direct_ && TargetExists();
        error = shown_ + ": cannot be written: " + CauseText() + (existed ? "; the old file is kept as it was" : "");
        if (!direct_) RemoveWritten();
    }
    open_ = direct_ = false;
    buffer_.clear();
    return whole;
}

// Does nothing when no output is open, so it can be called repeatedly. Bytes already sent to a
// device cannot be taken back.
void AtomicOutput::Abandon() {
    if (!open_) return;
    Close();
    if (!direct_) RemoveWritten();
    open_ = direct_ = false;
    buffer_.clear();
}

// True means the bytes were accepted, perhaps only into the buffer. With 60,000 bytes held, 10,000
// more would pass 65,536, so the 60,000 go out first and the 10,000 are buffered; a block of
// 100,000 is written without being copied. Flushing first keeps the bytes in order.
bool AtomicOutput::Write(const void* bytes, std::size_t count) {
    if (!open_ || failed_) return false;
    const char* from = static_cast<const char*>(bytes);
    if (buffer_.size() + count <= kBufferBytes) {
        buffer_.insert(buffer_.end(), from, from + count);
        return true;
    }
    if (!Flush()) return false;
    if (count < kBufferBytes) {
        buffer_.insert(buffer_.end(), from, from + count);
        return true;
    }
    failed_ = !WriteOut(from, count);
    return !failed_;
}

// Hands the bytes to the system without forcing them to the disk, which only the commit does. The
// buffer is emptied even on failure, as nothing more is written after one.
bool AtomicOutput::Flush() {
    if (!open_ || failed_) return false;
    if (!buffer_.empty()) failed_ = !WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

bool WriteFileAtomically(const std::string& path, const void* bytes, std::size_t count, std::string& error) {
    AtomicOutput output;
    if (!output.Open(path, error)) return false;
    // A failed write needs no check here, because Commit returns false for it and gives the cause.
    output.Write(bytes, count);
    return output.Commit(error);
}

// An empty result means there is no problem, which includes an output that does not exist yet. The
// message holds only if this is asked before the output is written.
std::string OutputIsInputProblem(const std::string& input, const std::string& output) {
    if (!SameFile(input, output)) return "";
    return output + ": is the input file " + input +
           " (the same file, perhaps through another name or a link); name another output file, the input is kept "
           "as it was";
}
