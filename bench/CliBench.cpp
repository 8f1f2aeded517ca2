/*
 * Times korvel the way a script would run it, against a korvel-sim pty. run() starts the
 * simulator, discards one warm-up `check`, times kStarts more, and then hands the port to
 * compareCheck for the side-by-side rounds before the batch repetitions. Every timing goes through
 * spawnOnce, which measures from the spawn to the exit and turns a failed spawn or a nonzero exit
 * into -1, so callers look for negatives before taking medians. The raw client and korvel use the
 * same pty in turns, never at once, so the raw client is closed before each korvel batch runs. The
 * figures go into the Report as rows, notes and named results.
 */
#include "bench/CliBench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/RawClient.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"

// The process environment, passed unchanged to every spawned program so that PATH reaches it.
extern char** environ;

namespace korvel::bench {

namespace {

// The number of timed `korvel check` runs after the uncounted warm-up; their median is the
// start-up figure.
constexpr int kStarts = 21;
// Rounds of the side-by-side check: korvel, the pyserial script, the raw client, in turns.
constexpr int kCheckRounds = 20;

// The program of that name on the PATH, or empty.
std::string onPath(const char* name) {
    // Falls back to /usr/bin:/bin when PATH is unset.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Tries one ':'-separated directory at a time and returns the first dir/name that access()
    // finds executable. For PATH "/a:/b" and name "x": from=0 gives to=2 and tries "/a/x"; from=3
    // gives to=5 (no more ':') and tries "/b/x"; from=6 is past the size of 5, so the loop ends.
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}

}  // namespace

// Runs the korvel binary from the setup's binDir and returns a result in spawnOnce's convention.
double CliBench::runOnce(const std::vector<std::string>& args) {
    return spawnOnce(m_setup.binDir + "/korvel", args);
}

double CliBench::spawnOnce(const std::string& program, const std::vector<std::string>& args) {
    // posix_spawn takes a mutable, null-terminated argv; the strings come from program and args,
    // which live until this function returns.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output is sent to /dev/null so that the child's printing does not reach the bench's own
    // streams.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The clock starts before posix_spawn, so the process creation, the program's start-up and its
    // exit all fall inside the figure.
    const double t0 = wallUs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the spawn itself fails, this returns -1 at once without waiting.
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = (wallUs() - t0) / 1000;
    // A child that was killed by a signal or exited nonzero also gives -1, so a failing run shows
    // up as a negative entry and not as a plausible time.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

bool CliBench::run(Report& report) {
    SimProcess sim;
    std::string error;
    if (!sim.start(m_setup.simProgram(), {}, &error)) {
        std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
        return false;
    }
    const std::vector<std::string> check = {"--port", sim.path(), "check"};
    // The first start fills the page cache; it is not counted.
    if (runOnce(check) < 0) {
        std::fprintf(stderr, "korvel-bench: korvel check failed against %s\n", sim.path().c_str());
        return false;
    }
    std::vector<double> starts;
    // Failures are stored as -1 here and checked only after the batches, just before the median is
    // taken.
    for (int i = 0; i < kStarts; ++i) starts.push_back(runOnce(check));
    compareCheck(sim.path(), report);

    char dir[] = "/tmp/korvel-bench-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    const std::string one = std::string(dir) + "/one.txt";
    const std::string many = std::string(dir) + "/many.txt";
    std::ofstream(one) << "check\n";
    // Long enough that the jitter of a process start, shared out over the lines, stays small.
    const int lines = std::max(200, m_setup.transactions);
    {
        std::ofstream out(many);
        for (int i = 0; i < lines; ++i) out << "check\n";
    }
    // In turns, so both see the same state of the machine: the raw client's round trips (it
    // closes the line again, since korvel takes the device for itself), a one-line batch for the
    // start-up and a long batch.
    std::vector<double> perRequestUs, rawUs, ratios;
    for (int r = 0; r < m_setup.repetitions; ++r) {
        double rawMean = 0;
        {
            RawClient raw;
            if (!raw.open(sim.path(), &error)) {
                std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
                return false;
            }
            const std::string request = kontrolRequest();
            const auto once = [&] { return raw.transact(request) == 'o'; };
            // Warm-up round trips, run outside the measured batch.
            runBatch(200, once);
            // Wall time over transactions, as the batch's figure is.
            rawMean = 1e6 / runBatch(lines, once).txPerSecond;
        }
        // The one-line batch holds korvel's start-up and exit plus one request, so subtracting it
        // from the long batch leaves lines - 1 requests.
        const double startup = runOnce({"--port", sim.path(), "batch", one});
        const double whole = runOnce({"--port", sim.path(), "batch", many});
        if (startup < 0 || whole < 0) return false;
        // The difference in ms times 1000 gives µs per request. With lines = 200, whole = 450 ms
        // and startup = 12 ms: (450 - 12) * 1000 / 199 ≈ 2201 µs.
        const double perRequest = (whole - startup) * 1000 / (lines - 1);
        perRequestUs.push_back(perRequest);
        rawUs.push_back(rawMean);
        // The ratio is taken per repetition, so both sides of the quotient come from the same
        // moment; the median of the ratios is reported, not the ratio of the medians.
        ratios.push_back(perRequest / rawMean);
    }
    ::unlink(one.c_str());
    ::unlink(many.c_str());
    ::rmdir(dir);

    // A single failed timed start voids the whole bench, even after the batches have run.
    for (double s : starts)
        if (s < 0) return false;
    const double checkMs = median(starts);
    const double ratio = median(ratios);
    const std::string s = "cli";
    // The pass limits: a start-up under 20 ms, and a batch request costing at most 1.3 raw round
    // trips.
    report.row(s, "korvel check, spawn to exit", checkMs, "ms", "< 20", checkMs < 20);
    report.row(s, "one request inside batch", median(perRequestUs), "us");
    report.row(s, "raw client round trip (wall / transactions)", median(rawUs), "us");
    report.row(s, "batch request / raw round trip", ratio, "x", "<= 1.3", ratio <= 1.3);
    report.note("cli: " + std::to_string(kStarts) + " starts; batch of " + std::to_string(lines) +
                " check lines minus a one-line batch, " + std::to_string(m_setup.repetitions) +
                " repetitions");
    report.result("cli_check_ms", checkMs);
    report.result("batch_request_ratio", ratio);
    return true;
}

// Picks an interpreter, then runs korvel, the pyserial script (when an interpreter was found) and
// the raw client in turns for kCheckRounds rounds, and reports medians and ratios. If any run
// fails, none of the rows or results are reported.
void CliBench::compareCheck(const std::string& port, Report& report) {
    const std::string script = KORVEL_BENCH_PYSERIAL_SCRIPT;
    const std::string raw = m_setup.binDir + "/korvel-check-raw";
    const std::vector<std::string> korvelArgs = {"--port", port, "check"};
    const std::vector<std::string> scriptArgs = {script, port};
    // The system's interpreter first: the Debian package puts pyserial there, whatever python3
    // comes first on the PATH.
    std::string python;
    // A candidate is accepted only if running the script with it exits 0, so an interpreter
    // without pyserial is passed over; once one is chosen, the other is not tried. This trial run
    // is not counted.
    for (const std::string& candidate : {std::string("/usr/bin/python3"), onPath("python3")})
        if (python.empty() && !candidate.empty() && spawnOnce(candidate, scriptArgs) >= 0)
            python = candidate;
    const bool withPython = !python.empty();
    if (!withPython)
        report.note(
            "cli: python3 with pyserial (Debian python3-serial) is missing: no "
            "cli_check_vs_pyserial");
    std::vector<double> own, pyserial, floor;
    for (int r = 0; r < kCheckRounds; ++r) {
        own.push_back(runOnce(korvelArgs));
        if (withPython) pyserial.push_back(spawnOnce(python, scriptArgs));
        floor.push_back(spawnOnce(raw, {port}));
    }
    // The pyserial list stays empty when there is no interpreter, so only runs that really
    // happened are checked.
    for (const auto* runs : {&own, &pyserial, &floor})
        for (double ms : *runs)
            if (ms < 0) {
                report.note("cli: a side-by-side check run failed: no check ratios");
                return;
            }
    const std::string s = "cli";
    const double ownMs = median(own), floorMs = median(floor);
    report.row(s, "korvel check, in turns with the references", ownMs, "ms");
    report.row(s, "raw C client check (korvel-check-raw)", floorMs, "ms");
    // Uses the raw C client doing the same request as the reference for korvel's check time.
    report.row(s, "korvel check / raw C client", ownMs / floorMs, "x");
    report.result("cli_check_vs_raw", ownMs / floorMs);
    if (withPython) {
        const double pyMs = median(pyserial);
        report.row(s, "pyserial script check (bench/check_pyserial.py)", pyMs, "ms");
        // Passes when korvel takes at most half the script's time.
        report.row(s, "korvel check / pyserial script", ownMs / pyMs, "x", "<= 0.5",
                   ownMs / pyMs <= 0.5);
        report.result("cli_check_vs_pyserial", ownMs / pyMs);
    }
    report.note("cli: the side-by-side check: " + std::to_string(kCheckRounds) +
                " rounds of korvel, the pyserial script and the raw client in turns, medians");
}

}  // namespace korvel::bench
