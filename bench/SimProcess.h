#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::bench {

// korvel-sim as a child process: started with its options, its first output line taken as the
// pty path, control lines written to its input, stopped with SIGTERM by its process id.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts `program` with `args`; false with *error when it does not start or names no path
    // within a few seconds.
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);
    // Sends one control line and returns the `lines` answer lines (empty on a time-out).
    std::vector<std::string> control(const std::string& line, int lines = 1);
    // SIGTERM, then waits for the process; does nothing when it is not running.
    void stop();
    const std::string& path() const { return m_path; }

private:
    bool readLine(std::string* line, int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::string m_path;
};

}  // namespace korvel::bench
