/*
 * Each new connection replaces the current client, and the old socket is deleted later. Each chunk
 * read is recorded before onData and dataReceived see it. send, hangUp and drop act only on the
 * current client and do nothing before one connects.
 */
#include "tests/net/TcpPeer.h"

namespace korvel::testsupport {

TcpPeer::TcpPeer(QObject* parent) : QObject(parent) {
    if (!m_server.listen(QHostAddress::LocalHost, 0)) qFatal("TcpPeer: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            if (m_client) m_client->deleteLater();
            m_client = s;
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                const QByteArray chunk = s->readAll();
                m_received += chunk;
                if (onData) onData(chunk);
                emit dataReceived();
            });
            emit clientConnected();
        }
    });
}

QString TcpPeer::url(const char* scheme) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port());
}

void TcpPeer::send(const QByteArray& bytes) {
    if (!m_client) return;
    m_client->write(bytes);
    // flush writes what it can at once instead of waiting for a later event-loop pass.
    m_client->flush();
}

void TcpPeer::hangUp() {
    if (m_client) m_client->disconnectFromHost();
}

void TcpPeer::drop() {
    if (m_client) m_client->abort();
}

}  // namespace korvel::testsupport
