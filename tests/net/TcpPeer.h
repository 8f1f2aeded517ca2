#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace korvel::testsupport {

// The far end of a network port in tests: a TCP server on 127.0.0.1 at a free port that takes
// one client at a time, records every byte received and lets the test answer or hang up.
class TcpPeer : public QObject {
    Q_OBJECT
public:
    explicit TcpPeer(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    // "SCHEME://127.0.0.1:PORT".
    QString url(const char* scheme) const;
    bool connected() const { return m_client && m_client->state() == QTcpSocket::ConnectedState; }
    const QByteArray& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    void send(const QByteArray& bytes);
    // Hangs up on the client at once.
    void drop();
    // Closes the connection once what was sent has gone out.
    void hangUp();
    // Called with each chunk as it arrives (after it is recorded).
    std::function<void(const QByteArray& chunk)> onData;

signals:
    void clientConnected();
    void dataReceived();

private:
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    QByteArray m_received;
};

}  // namespace korvel::testsupport
