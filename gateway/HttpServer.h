#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

#include "gateway/HttpAddress.h"
#include "gateway/HttpPages.h"

class QWebSocket;

namespace korvel::gateway {

class Status;

// The gateway's status server: /metrics (Prometheus text), /healthz, /api/status (JSON), /live
// (a WebSocket that pushes the status, every event and record), /login, and the page at / with
// its files from the resources under :/gateway/page. With a token every endpoint but /login wants
// it (a Bearer header or the cookie /login sets) and answers 401 without it; /live is closed
// before any data. Lives on the gateway's thread.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `token`: empty for none (loopback only; the gateway checks the rule before).
    HttpServer(Status& status, QByteArray token, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on `address`. False with *error when it cannot.
    bool start(const HttpAddress& address, QString* error);
    qsizetype liveClients() const { return m_clients.size(); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    bool authorized(const Headers& headers) const;
    HttpReply login(const QHttpServerRequest& request) const;
    std::optional<HttpReply> endpoint(const QString& path) const;
    std::optional<HttpReply> liveRefusal(const QHttpServerRequest& request) const;
    void onWebSocket();
    void accept(QWebSocket* socket);
    void pushStatus();
    void broadcast(const QByteArray& message);

    Status& m_status;
    QByteArray m_token;
    QList<QWebSocket*> m_clients;
    bool m_pushPending = false;
};

}  // namespace korvel::gateway
