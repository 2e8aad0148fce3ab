// Writing an output file so that it is never seen half written: the bytes go
// to a new file in the output's folder, which is renamed over the old one
// only once it is whole and every write, flush and close has succeeded.  A
// failure leaves the old file as it was and says why in the user's terms (the
// folder does not exist, the disk is full, no right to write there).
//
//   AtomicOutput out;
//   std::string error;
//   if (!out.Open(path, error)) { report error; }
//   out.Write(bytes, size);             // as often as needed
//   if (!out.Commit(error)) { report error; the old file is as it was }
//
// Or in one call: WriteFileAtomically(path, bytes, size, error).
//
// Paths are UTF-8 on Windows (as the programs read their command lines) and
// the bytes as they are elsewhere.  Standard library and operating-system
// calls only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class AtomicOutput {
public:
    AtomicOutput() = default;
    // An output neither committed nor abandoned is abandoned.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the new file beside `path`.  False, with one line in `error`
    // that names the path and the cause, when it cannot: `path` is a folder,
    // its folder does not exist, there is no right to write in it.  A link is
    // followed, so that the file it names is replaced and the link stays.  A
    // device (/dev/null, NUL) is written straight, as it cannot be replaced.
    bool Open(const std::string& path, std::string& error);

    bool IsOpen() const { return open_; }

    // Appends bytes.  False once a write has failed; Commit then names why.
    bool Write(const void* bytes, std::size_t count);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }

    // Hands what is buffered to the system (for a reader of the new file, or
    // for a process that may end without Commit).  False as Write.
    bool Flush();

    // The new file while the output is open (the output's own path for a
    // device): a caller that checks what it wrote reads it there.
    const std::string& WrittenPath() const { return written_; }

    // Flushes, closes and renames the new file over the old.  False, with
    // the cause in `error`, when any of that fails: the new file is then
    // removed and the old file is as it was.
    bool Commit(std::string& error);

    // Removes the new file; the old file is as it was.
    void Abandon();

private:
    // What each system does its own way.
    bool WriteOut(const char* bytes, std::size_t count);
    void Close();
    bool SyncWritten();
    bool ReplaceTarget();
    bool TargetExists() const;
    void RemoveWritten() const;
    static int SystemFailure();
    std::string CauseText() const;

    bool open_ = false;
    bool direct_ = false;  // a device, written in place
    bool failed_ = false;
    int failure_ = 0;      // the system's code of the first failure
    std::string target_;   // the file to replace (a link's target)
    std::string written_;  // the new file
    std::string shown_;    // the path as the user gave it, for messages
    std::vector<char> buffer_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

// Writes `count` bytes as the whole new content of `path`, as AtomicOutput does.
bool WriteFileAtomically(const std::string& path, const void* bytes, std::size_t count, std::string& error);

// True when both paths name one existing file, through whatever names or
// links: the same device and inode, or on Windows the same volume serial and
// file index.
bool SameFile(const std::string& first, const std::string& second);

// "" unless `output` is the same file as `input`; then one line that names
// both and says that the input is kept: a program refuses to write its
// output over its own input.
std::string OutputIsInputProblem(const std::string& input, const std::string& output);
