#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <optional>

#include "gateway/HttpAddress.h"
#include "gateway/HttpPages.h"
#include "gateway/LoginThrottle.h"

class QSslConfiguration;
class QWebSocket;

namespace korvel::gateway {

class Status;

// The gateway's status server: /metrics (Prometheus text), /healthz, /api/status (JSON), /live
// (a WebSocket that pushes the status, every event and record), /login, and the page at / with
// its files from the resources under :/gateway/page. With a token every endpoint but /login wants
// it (a Bearer header or the cookie /login sets) and answers 401 without it; /live is closed
// before any data. An address that keeps guessing the token is held back (LoginThrottle): 429
// with Retry-After. With TLS it speaks nothing else on its port, and its cookie is Secure. Lives
// on the gateway's thread.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `token`: empty for none (loopback only; the gateway checks the rule before).
    HttpServer(Status& status, QByteArray token, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on `address`, over TLS with `tls` (nullptr: plain HTTP). False with *error when it
    // cannot.
    bool start(const HttpAddress& address, const QSslConfiguration* tls, QString* error);
    qsizetype liveClients() const { return m_clients.size(); }

signals:
    // A line for the gateway's log: an address held back, a page dropped for not reading.
    void note(const QString& line);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    std::optional<HttpReply> tokenRefusal(const QHttpServerRequest& request,
                                          const QByteArray& offered, bool html);
    HttpReply login(const QHttpServerRequest& request);
    std::optional<HttpReply> endpoint(const QString& path) const;
    std::optional<HttpReply> liveRefusal(const QHttpServerRequest& request);
    void onWebSocket();
    void accept(QWebSocket* socket);
    void pushStatus();
    void broadcast(const QByteArray& message);

    Status& m_status;
    QByteArray m_token;
    bool m_tls = false;
    LoginThrottle m_throttle;
    QElapsedTimer m_clock;  // the throttle's time
    QList<QWebSocket*> m_clients;
    bool m_pushPending = false;
};

}  // namespace korvel::gateway
