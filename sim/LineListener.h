#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace korvel::sim {

// The simulator's line as a TCP server: listens on exactly the address it is given and hands
// over one client at a time. While a client is attached no other is accepted: a second
// connection waits in the system's queue (its bytes kept) until resume() after the first ends.
class LineListener : public QObject {
    Q_OBJECT
public:
    explicit LineListener(QObject* parent = nullptr);
    ~LineListener() override;

    // Listens on `host` (a name or numeric address, bound as named) and `port` (0: a free one).
    // False with *error on failure.
    bool listen(const QString& host, quint16 port, QString* error = nullptr);
    // "tcp://ADDRESS:PORT" of the bound socket, the port the system picked included.
    QString address() const { return m_address; }
    // Accepts the next client once the last one has gone.
    void resume();

signals:
    // A client connected: its non-blocking descriptor, now the caller's to close; `peer` says
    // who it is. No further client is accepted until resume().
    void clientArrived(int fd, const QString& peer);

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_address;
};

}  // namespace korvel::sim
