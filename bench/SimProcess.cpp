/*
 * Runs a child program with its stdin and stdout on pipes and talks to it in lines. start() spawns
 * it and takes its first output line as the path; control() writes one line and reads the
 * requested number of answer lines. readLine() keeps any bytes past a newline in m_pending for the
 * next call, so lines are never split or lost. stop() sends SIGTERM, reaps the child and closes
 * both pipe ends; the destructor calls it.
 */
#include "bench/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace korvel::bench {

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args,
                       std::string* error) {
    int toChild[2];
    int fromChild[2];
    // All four ends are close-on-exec; dup2 in the child makes non-close-on-exec copies on stdin
    // and stdout only.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps only the write end of the child's stdin and the read end of its stdout.
    // With the child's ends closed here, a read returns 0 once the child exits.
    m_in = toChild[1];
    m_out = fromChild[0];
    if (rc != 0) {
        // The pipes stay open until stop() or the destructor closes them.
        m_pid = -1;
        *error = "cannot start " + program;
        return false;
    }
    // An empty first line fails just as a missing one does.
    if (!readLine(&m_path, 5000) || m_path.empty()) {
        *error = program + " named no line";
        stop();
        return false;
    }
    return true;
}

std::vector<std::string> SimProcess::control(const std::string& line, int lines) {
    const std::string text = line + "\n";
    if (::write(m_in, text.data(), text.size()) != ssize_t(text.size())) return {};
    std::vector<std::string> answer;
    // Each answer line gets its own 5 s; if any one times out, the lines already read are dropped
    // and the result is empty.
    for (int i = 0; i < lines; ++i) {
        std::string l;
        if (!readLine(&l, 5000)) return {};
        answer.push_back(l);
    }
    return answer;
}

bool SimProcess::readLine(std::string* line, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto end = m_pending.find('\n'); end != std::string::npos) {
            *line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{m_out, POLLIN, 0};
        // The poll timeout is whatever remains of the deadline; running out, a poll error or a
        // timeout all end the read with false.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        char buf[512];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_pending.append(buf, size_t(n));
    }
}

// waitpid has no timeout, so this blocks until the child exits after SIGTERM.
void SimProcess::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
    m_in = m_out = -1;
}

}  // namespace korvel::bench
