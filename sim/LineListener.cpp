#include "sim/LineListener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace korvel::sim {

namespace {

// Reads errno when it is called, so it must run before anything else can change errno.
QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// "ADDRESS:PORT" of a socket address, an IPv6 address in brackets.
QString endpointOf(const sockaddr* sa, socklen_t length) {
    // With NI_NUMERICHOST and NI_NUMERICSERV, getnameinfo does no reverse lookups; a failed
    // conversion yields "?".
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(sa, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return QStringLiteral("?");
    const QString h = QString::fromLatin1(host);
    // A colon here can only come from an IPv6 address; for example, ::1 with port 5000 becomes
    // [::1]:5000.
    return (h.contains(u':') ? u'[' + h + u']' : h) + u':' + QString::fromLatin1(port);
}

}  // namespace

LineListener::LineListener(QObject* parent) : QObject(parent) {}

LineListener::~LineListener() {
    // The notifier is deleted before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
}

bool LineListener::listen(const QString& host, quint16 port, QString* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (rc != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    // The first address the name gives, as the console connecting to the same name tries first.
    const addrinfo* a = found;
    m_fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    const int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind the same port while old connections linger; the
    // backlog of 4 bounds how many clients queue while one is attached.
    const bool ok = m_fd >= 0 &&
                    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(m_fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(m_fd, 4) == 0;
    if (!ok) {
        if (error) *error = errnoText(qPrintable(host + u':' + QString::number(port)));
        freeaddrinfo(found);
        // Resetting to -1 keeps the destructor from closing the descriptor again.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the socket rather than built from the arguments, so port 0 reports the port
    // the system chose.
    m_address = QStringLiteral("tcp://") + endpointOf(reinterpret_cast<sockaddr*>(&bound), length);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineListener::onReadable);
    return true;
}

void LineListener::resume() {
    if (m_notifier) m_notifier->setEnabled(true);
}

void LineListener::onReadable() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // the client gave up before we took it, or a signal: wait for the next
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The notifier is turned off before the signal is emitted, so a handler that calls resume at
    // once turns it back on rather than being overridden.
    m_notifier->setEnabled(false);
    // Ownership of fd passes with the signal, and nothing here closes it.
    emit clientArrived(fd, endpointOf(reinterpret_cast<sockaddr*>(&peer), length));
}

}  // namespace korvel::sim
