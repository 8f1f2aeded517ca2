/*
 * Carries SIGINT and SIGTERM into the event loop through a socket pair. The handler writes each
 * signal number as one byte, and a notifier on the other end reads the bytes and emits
 * stopRequested once per byte. The descriptors are process-global, so a second instance installs
 * nothing and keeps an error.
 */
#include "host/StopSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace korvel::host {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    // The handler only calls write, and it restores errno so the interrupted code sees it
    // unchanged.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (g_pipe[0] >= 0) {
        m_error = QStringLiteral("another job of this process already catches the signals");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    setHandler(onSignal);
}

StopSignals::~StopSignals() {
    if (!m_notifier) return;
    // Default handlers come back before the pair is closed, so no later signal writes to a closed
    // descriptor.
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::onReadable() {
    char bytes[16];
    const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        m_last = bytes[i];
        emit stopRequested(m_last);
    }
}

}  // namespace korvel::host
