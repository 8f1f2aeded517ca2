#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace korvel::host {

// SIGINT and SIGTERM turned into a Qt signal on the event loop (a self-pipe read by a socket
// notifier), so a job stops after its poll in flight instead of dying mid-transaction. One per
// process; the handlers go back to the defaults when it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // False when the pipe or the handlers could not be set up: then a signal ends the process at
    // once, as it would without this object, and error() says why.
    bool installed() const { return m_notifier != nullptr; }
    QString error() const { return m_error; }
    // The number of the last signal received, 0 before any: a job stopped by signal N exits 128+N.
    int lastSignal() const { return m_last; }

signals:
    // A stop was asked for; emitted on the event loop, once per signal received.
    void stopRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    QString m_error;
    int m_last = 0;
};

}  // namespace korvel::host
