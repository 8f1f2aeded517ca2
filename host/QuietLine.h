#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "link/port/SerialPort.h"

namespace korvel::host {

// A host listens before it talks: after opening a port, and after a reply that was not a clean
// frame, a terminal may still be sending (to a host that died, or the rest of a garbled reply).
// A request sent into that transmission is lost or answered out of turn, so the host first waits
// until the line has been quiet for a few character times. Bytes that arrive meanwhile are left
// to the link, which drops them before its next request.
class QuietLine : public QObject {
    Q_OBJECT
public:
    explicit QuietLine(link::SerialPort& port, QObject* parent = nullptr);

    // The quiet that ends a terminal's transmission at `baud`: ten character times (10 bits
    // each), at least 5 ms, so that a terminal's turnaround between queued replies is bridged.
    static int gapMs(int baud);
    // The quiet after opening a port: also a terminal's turnaround, in which a reply to a host
    // that ran before may not have begun yet (50 ms), or gapMs when that is longer.
    static int openGapMs(int baud);

    // Runs the event loop until no byte has arrived for `gapMs`, for at most `limitMs`. True when
    // the line fell quiet, false when bytes kept coming until the limit (or cancel()). A closed
    // port is quiet.
    bool wait(int gapMs, int limitMs);
    // Ends a running wait at once.
    void cancel();
    // Whether a byte arrived during the last wait.
    bool sawBytes() const { return m_sawBytes; }

private:
    void onData();
    void onGap();

    link::SerialPort& m_port;
    QEventLoop m_loop;
    QTimer m_gap;
    QTimer m_limit;
    QElapsedTimer m_sinceByte;
    int m_gapMs = 0;
    bool m_sawBytes = false;
};

}  // namespace korvel::host
