#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

extern char** environ;

namespace {

// The descriptor on which kartmod_bench_run writes its report.
constexpr int kReportFd = 3;

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A started process: the program itself, or kartmod_bench_run measuring it.
struct Started {
    pid_t pid = -1;
    int report = -1;  // read end of the measuring process's report, or -1
};

// Starts the command with its standard output on `output` (/dev/null when
// -1) and its standard error on /dev/null; `measured`: through
// kartmod_bench_run, so that its peak memory and CPU time are its own.
Started Start(const std::vector<std::string>& command, int output, bool measured) {
    Started started;
    std::vector<std::string> line;
    int reportEnds[2] = {-1, -1};
    if (measured) {
        if (pipe2(reportEnds, O_CLOEXEC) != 0) return started;
        line = {Options().runner, std::to_string(kReportFd)};
    }
    line.insert(line.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& arg : line) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (measured) posix_spawn_file_actions_adddup2(&actions, reportEnds[1], kReportFd);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (measured) close(reportEnds[1]);
    if (failed != 0) {
        if (measured) close(reportEnds[0]);
        return started;
    }
    started.pid = pid;
    started.report = reportEnds[0];
    return started;
}

// Waits for the started process.  Measured: the program's exit status (or
// -1), CPU time and peak memory from the report; else only the exit status.
void Finish(const Started& started, ProgramRun& run) {
    int status = 0;
    const bool waited = waitpid(started.pid, &status, 0) == started.pid;
    if (started.report < 0) {
        if (waited) run.status = ExitStatus(status);
        return;
    }
    char line[128] = {};
    const ssize_t got = read(started.report, line, sizeof line - 1);
    close(started.report);
    int programStatus = 0;
    long peakKib = 0;
    long long userUs = 0, systemUs = 0;
    if (!waited || ExitStatus(status) != 0 || got <= 0 ||
        std::sscanf(line, "%d %ld %lld %lld", &programStatus, &peakKib, &userUs, &systemUs) != 4) {
        return;
    }
    run.status = ExitStatus(programStatus);
    run.peakMemoryBytes = static_cast<double>(peakKib) * 1024.0;
    run.cpuSeconds = static_cast<double>(userUs + systemUs) * 1e-6;
}

}  // namespace

int RunQuietly(const std::vector<std::string>& command, ProgramRun* run) {
    ProgramRun result;
    const Started started = Start(command, -1, run != nullptr);
    if (started.pid < 0) return -1;
    Finish(started, result);
    if (run != nullptr) *run = result;
    return result.status;
}

ProgramRun RunCounted(const std::vector<std::string>& command, double deadline) {
    ProgramRun run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
    const Started started = Start(command, pipeEnds[1], true);
    close(pipeEnds[1]);
    if (started.pid < 0) {
        close(pipeEnds[0]);
        return run;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
    constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd wait{pipeEnds[0], POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) == 0) {
            timedOut = true;
            kill(started.pid, SIGTERM);  // kartmod_bench_run stops the program and still reports it
            break;
        }
        const ssize_t got = read(pipeEnds[0], buffer.get(), kChunk);
        if (got <= 0) break;
        run.outputBytes += static_cast<double>(got);
    }
    close(pipeEnds[0]);
    Finish(started, run);
    if (timedOut) run.status = kTimedOut;
    return run;
}
