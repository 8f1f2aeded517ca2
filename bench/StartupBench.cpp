/*
 * Measures the console's start-up by spawning it with --exit-when-shown and its stdout on a pipe.
 * The time runs from just before posix_spawn until a complete output line containing "shown"
 * arrives. The number after "shown" is taken as the console's own peak memory, in kB. run()
 * discards one warm-up start, then reports the median time of five starts and the highest memory
 * figure among them.
 */
#include "bench/StartupBench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Stats.h"

extern char** environ;

namespace korvel::bench {

namespace {

constexpr int kStarts = 5;
// Each poll waits up to this long for more output before startOnce gives up.
constexpr int kGiveUpMs = 10000;

}  // namespace

bool StartupBench::startOnce(double* shownMs, double* rssMb) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = m_setup.consoleProgram();
    char flag[] = "--exit-when-shown";
    char* argv[] = {const_cast<char*>(program.c_str()), flag, nullptr};
    pid_t pid = -1;
    // The clock starts before posix_spawn, so the time includes spawning the process.
    const double t0 = wallUs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    std::string seen;
    *shownMs = -1;
    // The newline after "shown" must also be present, so the number that follows is complete
    // before it is parsed.
    const auto shownLine = [&seen] {
        const std::size_t at = seen.find("shown");
        return at != std::string::npos && seen.find('\n', at) != std::string::npos;
    };
    while (!shownLine()) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, kGiveUpMs) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, std::size_t(n));
    }
    // If the window was never shown, shownMs stays -1, the child gets SIGTERM, and the start
    // counts as failed.
    if (shownLine())
        *shownMs = (wallUs() - t0) / 1000;
    else
        ::kill(pid, SIGTERM);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The console's own figure: the child's rusage would include the peak of this process, from
    // which it was started.
    const std::size_t at = seen.find("shown");
    // atol skips leading blanks and reads the digits after the 5 letters of "shown": "shown 51200"
    // gives 51200 kB, which is 50 MB. Without a positive number, the figure falls back to the
    // child's ru_maxrss.
    const long kb = at == std::string::npos ? -1 : std::atol(seen.c_str() + at + 5);
    *rssMb = kb > 0 ? double(kb) / 1024 : double(usage.ru_maxrss) / 1024;
    // A start succeeds only if the window was shown and the console exited with status 0.
    return *shownMs >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartupBench::run(Report& report) {
    double ms = 0, rss = 0;
    // The first start fills the page cache and the font cache; it is not counted.
    if (!startOnce(&ms, &rss)) {
        std::fprintf(stderr, "korvel-bench: %s --exit-when-shown did not show its window\n",
                     m_setup.consoleProgram().c_str());
        return false;
    }
    std::vector<double> times;
    double peak = 0;
    for (int i = 0; i < kStarts; ++i) {
        if (!startOnce(&ms, &rss)) return false;
        times.push_back(ms);
        // Memory is the highest of the five counted starts, while time is their median.
        peak = std::max(peak, rss);
    }
    const double startup = median(times);
    const std::string s = "start-up";
    report.row(s, "process start to window shown (offscreen)", startup, "ms", "< 300",
               startup < 300);
    report.row(s, "peak resident memory", peak, "MB", "< 60", peak < 60);
    report.result("startup_ms", startup);
    report.result("rss_mb", peak);
    return true;
}

}  // namespace korvel::bench
