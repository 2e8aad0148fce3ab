/* kartmod_bench_run REPORT_FD PROGRAM [ARGUMENT...]: runs the program, waits
 * for it and writes to REPORT_FD one line, "STATUS PEAK_KIB USER_US SYSTEM_US"
 * (the wait status, the largest resident set and the CPU times the kernel
 * counted for that process alone); its own exit status is 0 when the line was
 * written.
 *
 * The benchmark program starts every process it measures through this small
 * one.  The kernel's peak of a process holds the resident set of the image
 * the program replaced, and a process the benchmark started directly would
 * replace a copy of the benchmark itself (posix_spawn shares its memory until
 * the program runs), so its peak would be the benchmark's when that is the
 * larger.  Started from here, the replaced image is this program's, a few
 * hundred KiB, as under /usr/bin/time.
 *
 * SIGTERM stops the program (SIGKILL) and still reports it. */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static volatile sig_atomic_t child = 0;

static void Stop(int signal_number) {
    (void)signal_number;
    if (child > 0) kill((pid_t)child, SIGKILL);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kartmod_bench_run REPORT_FD PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const int report = atoi(argv[1]);

    /* SIGTERM waits until the child's id is known; the child gets the
     * signal mask and dispositions of a fresh process. */
    sigset_t term, none;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigemptyset(&none);
    struct sigaction stop = {0};
    stop.sa_handler = Stop;
    sigaction(SIGTERM, &stop, NULL);
    sigprocmask(SIG_BLOCK, &term, NULL);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &term);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, report);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[2], &actions, &attributes, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return 1;
    child = pid;
    sigprocmask(SIG_UNBLOCK, &term, NULL);

    int status = 0;
    struct rusage usage;
    pid_t waited;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return 1;

    char line[128];
    const int length = snprintf(line, sizeof line, "%d %ld %lld %lld\n", status, (long)usage.ru_maxrss,
                                (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec,
                                (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec);
    return write(report, line, (size_t)length) == length ? 0 : 1;
}
