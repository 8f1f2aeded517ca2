#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The console's end of a simulated line in tests: opens a tty path raw, writes request frames and
// records every byte that comes back, with the time of each read.
class LineClient : public QObject {
    Q_OBJECT
public:
    explicit LineClient(const QString& path, QObject* parent = nullptr);
    ~LineClient() override;

    bool ok() const { return m_fd >= 0; }
    // Sets the line speed of the client's end (both directions), as a serial program does.
    bool setBaud(int baud);
    void send(const QByteArray& bytes);
    void request(quint8 address, const QByteArray& payload);
    const QByteArray& received() const { return m_received; }
    void clear() { m_received.clear(), m_reads.clear(); }
    // Milliseconds since the last send at which each read happened, and the bytes it got.
    const QList<std::pair<qint64, QByteArray>>& reads() const { return m_reads; }

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_received;
    QList<std::pair<qint64, QByteArray>> m_reads;
    QElapsedTimer m_sinceSend;
};
