#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "host/Backoff.h"
#include "link/port/SerialPort.h"

namespace korvel::host {

// Brings a vanished port back: tries open() on the same name after intervalMs, on a timer of the
// event loop (no busy loop), until it opens or the wait is cancelled. Each failed attempt
// doubles the wait before the next, up to maxIntervalMs (at or below intervalMs: every wait is
// intervalMs).
class PortReopener : public QObject {
    Q_OBJECT
public:
    explicit PortReopener(link::SerialPort& port, int intervalMs = 1000, int maxIntervalMs = 0,
                          QObject* parent = nullptr);

    // Runs the event loop until the port is open again (true) or cancel() (false).
    bool waitForPort();
    // Ends a running wait, and the next one before it starts; reset() allows waits again.
    void cancel();
    void reset() { m_cancelled = false; }
    // Open attempts of the last wait, and the error number of its last failed one.
    int attempts() const { return m_attempts; }
    int lastError() const { return m_lastError; }

signals:
    // An attempt failed with this error (the port's RuntimeError) and its words.
    void openFailed(int number, const QString& words);

private:
    void tryOpen();

    link::SerialPort& m_port;
    Backoff m_backoff;
    QTimer m_timer;
    QEventLoop m_loop;
    bool m_cancelled = false;
    int m_attempts = 0;
    int m_lastError = 0;
};

}  // namespace korvel::host
