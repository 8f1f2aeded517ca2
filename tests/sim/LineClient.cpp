/*
 * Opens a tty path as a raw, non-blocking descriptor, writes request frames to it and gathers
 * every byte that comes back. A socket notifier on the descriptor drives onReadable, which drains
 * it in reads of up to 1024 bytes and stamps each with the time since the last send; send restarts
 * that clock, so the timings belong to the latest request.
 */
#include "LineClient.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "link/codec/FrameCodec.h"

LineClient::LineClient(const QString& path, QObject* parent) : QObject(parent) {
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // On failure m_fd stays -1, so ok() is false and no notifier exists.
    if (m_fd < 0) return;
    termios t{};
    tcgetattr(m_fd, &t);
    cfmakeraw(&t);
    tcsetattr(m_fd, TCSANOW, &t);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineClient::onReadable);
    m_sinceSend.start();
}

LineClient::~LineClient() {
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
}

bool LineClient::setBaud(int baud) {
    const std::pair<int, speed_t> speeds[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return false;
    for (const auto& [b, s] : speeds)
        if (b == baud) return cfsetspeed(&t, s) == 0 && tcsetattr(m_fd, TCSANOW, &t) == 0;
    return false;
}

void LineClient::send(const QByteArray& bytes) {
    m_sinceSend.start();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A failed or zero-byte write drops the rest of the frame without a report.
        if (n <= 0) return;
        done += n;
    }
}

void LineClient::request(quint8 address, const QByteArray& payload) {
    send(korvel::link::composeRequest(address, payload));
}

void LineClient::onReadable() {
    char buf[1024];
    ssize_t n;
    while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
        m_received.append(buf, n);
        m_reads.append({m_sinceSend.elapsed(), QByteArray(buf, n)});
    }
}
