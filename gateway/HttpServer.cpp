#include "gateway/HttpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include "gateway/HttpAuth.h"
#include "gateway/HttpPages.h"
#include "gateway/ItemJson.h"
#include "gateway/Metrics.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"

namespace korvel::gateway {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// More live pages than a site's screens would need; each costs one snapshot per push.
constexpr int kMaxLiveClients = 64;
// A page that stops reading is closed before its queue holds more than this.
constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
constexpr qint64 kMsPerSecond = 1000;

QByteArray header(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool wantsHtml(const QHttpServerRequest& request) {
    return header(request.headers(), "accept").contains("text/html");
}

// The reply; to a HEAD request the same status and headers without the body.
void write(QHttpServerResponder responder, const HttpReply& r, bool withBody = true) {
    responder.writeStatusLine(StatusCode(r.status));
    responder.writeHeader("Content-Type", r.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : r.headers) responder.writeHeader(name, value);
    responder.writeBody(withBody ? r.body : QByteArray());
}

bool isUpgrade(const QHttpServerRequest& request) {
    return header(request.headers(), "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// An address for the log: an IPv4 one as such, also when the socket holds it mapped into IPv6.
QString shown(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

HttpReply jsonReply(const QJsonObject& object) {
    HttpReply r;
    r.contentType = "application/json";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    return r;
}

}  // namespace

HttpServer::HttpServer(Status& status, QByteArray token, QObject* parent)
    : QAbstractHttpServer(parent),
      m_status(status),
      m_token(std::move(token)),
      // Which wrong tokens an address repeats is kept as hashes with a seed of this run.
      m_throttle(size_t(QRandomGenerator::system()->generate64())) {
    m_clock.start();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpServer::onWebSocket);
    connect(&m_status, &Status::changed, this, [this](bool urgent) {
        if (m_clients.isEmpty()) return;
        if (!urgent) return pushStatus();
        // Several changes of one moment (a port lost: every terminal offline) make one push.
        if (m_pushPending) return;
        m_pushPending = true;
        QTimer::singleShot(0, this, [this] { pushStatus(); });
    });
    connect(&m_status, &Status::eventAdded, this, [this](const StoredItem& item) {
        if (!m_clients.isEmpty()) broadcast(liveMessage("event", itemObject(item, ItemView::Live)));
    });
    connect(&m_status, &Status::recordAdded, this, [this](const StoredItem& item) {
        if (!m_clients.isEmpty())
            broadcast(liveMessage("record", itemObject(item, ItemView::Live)));
    });
}

HttpServer::~HttpServer() = default;

bool HttpServer::start(const HttpAddress& address, const QSslConfiguration* tls, QString* error) {
    QTcpServer* server = nullptr;
    if (tls) {
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(*tls);
        server = ssl;
    } else {
        server = new QTcpServer(this);
    }
    m_tls = tls != nullptr;
    // "::" is every interface, IPv4 too, as on the rest of the system.
    const QHostAddress host = address.host == QLatin1String("::") ? QHostAddress(QHostAddress::Any)
                                                                  : QHostAddress(address.host);
    if (!server->listen(host, address.port)) {
        *error = QStringLiteral("http: cannot listen on %1:%2: %3")
                     .arg(address.host)
                     .arg(address.port)
                     .arg(server->errorString());
        delete server;
        return false;
    }
    bind(server);
    return true;
}

// The token check of a request offering `offered`: nothing when it may go on; else 401 without a
// token or with a wrong one, 429 while its address is held back for guessing.
std::optional<HttpReply> HttpServer::tokenRefusal(const QHttpServerRequest& request,
                                                  const QByteArray& offered, bool html) {
    if (m_token.isEmpty()) return std::nullopt;
    if (offered.isEmpty()) return unauthorized(html);
    const QHostAddress from = request.remoteAddress();
    const qint64 now = m_clock.elapsed();
    auto seconds = [](qint64 ms) { return (ms + kMsPerSecond - 1) / kMsPerSecond; };
    if (const qint64 wait = m_throttle.waitMs(from, now); wait > 0)
        return tooManyGuesses(seconds(wait), html);
    if (sameSecret(offered, m_token)) {
        m_throttle.rightToken(from);
        return std::nullopt;
    }
    if (const qint64 wait = m_throttle.wrongToken(from, offered, now); wait > 0)
        emit note(QStringLiteral("http: too many wrong tokens from %1: its tokens are refused for "
                                 "%2 s")
                      .arg(shown(from))
                      .arg(seconds(wait)));
    return unauthorized(html);
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    // A WebSocket handshake is taken over by the WebSocket server when this returns true having
    // written nothing; false leads to missingHandler(), which refuses it, and a closed connection.
    if (isUpgrade(request)) return path == QLatin1String("/live") && !liveRefusal(request);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    auto send = [&](const HttpReply& r) { write(makeResponder(request, socket), r, !head); };
    if (path == QLatin1String("/login")) {
        send(login(request));
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get && !head) {
        HttpReply r = textReply(405, "405 method not allowed: only GET and HEAD here");
        r.headers << qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD"));
        send(r);
        return true;
    }
    if (const auto refusal =
            tokenRefusal(request, offeredToken(request.headers()), wantsHtml(request))) {
        send(*refusal);
        return true;
    }
    if (const auto reply = endpoint(path)) {
        send(*reply);
        return true;
    }
    return false;
}

// The answer of a GET (or HEAD) that passed the token check; nothing for a path that is none.
std::optional<HttpReply> HttpServer::endpoint(const QString& path) const {
    if (path == QLatin1String("/metrics")) {
        HttpReply r;
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        r.body = metricsText(m_status.snapshot(), sampleThisProcess());
        return r;
    }
    if (path == QLatin1String("/healthz")) {
        const QStringList problems = m_status.snapshot().problems;
        return problems.isEmpty() ? textReply(200, "ok")
                                  : textReply(503, problems.join(u'\n').toUtf8());
    }
    if (path == QLatin1String("/api/status")) return jsonReply(statusJson(m_status.snapshot()));
    if (path == QLatin1String("/live"))
        return textReply(426, "426 upgrade required: /live is a WebSocket");
    return pageFile(path);
}

// Why a handshake for /live is refused (401, 429 or 403), or nothing when it may go on. Asked
// again for the same handshake when it is refused: a wrong token repeated is no new guess.
std::optional<HttpReply> HttpServer::liveRefusal(const QHttpServerRequest& request) {
    if (auto refusal = tokenRefusal(request, offeredToken(request.headers()), false))
        return refusal;
    // Another site's page may not read the feed (a browser sends its Origin).
    if (!sameOrigin(header(request.headers(), "origin"), header(request.headers(), "host"), m_tls))
        return textReply(403, "403 forbidden: /live from a page of another origin");
    return std::nullopt;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto refusal = isUpgrade(request) && request.url().path() == QLatin1String("/live")
                             ? liveRefusal(request)
                             : std::nullopt;
    write(makeResponder(request, socket), refusal ? *refusal : textReply(404, "404 not found"),
          request.method() != QHttpServerRequest::Method::Head);
}

HttpReply HttpServer::login(const QHttpServerRequest& request) {
    const auto method = request.method();
    if (method == QHttpServerRequest::Method::Post && !m_token.isEmpty()) {
        if (const auto refusal = tokenRefusal(request, formField(request.body(), "token"), true))
            return refusal->status == 401 ? loginPage(true) : *refusal;
        HttpReply r = textReply(303, "303 see other: /");
        r.headers << qMakePair(QByteArray("Location"), QByteArray("/"));
        // Over TLS the browser sends the cookie back over TLS only.
        r.headers << qMakePair(QByteArray("Set-Cookie"), "korvel_token=" + m_token +
                                                             "; Path=/; HttpOnly; SameSite=Strict" +
                                                             (m_tls ? "; Secure" : ""));
        return r;
    }
    if (method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Post)
        return loginPage(false);
    return textReply(405, "405 method not allowed: GET or POST here");
}

void HttpServer::onWebSocket() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // handleRequest() has let only authorized handshakes for /live through.
        if (m_clients.size() >= kMaxLiveClients) {
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("busy"));
        } else {
            accept(socket);
        }
    }
}

void HttpServer::accept(QWebSocket* socket) {
    m_clients << socket;
    connect(socket, &QWebSocket::disconnected, this,
            [this, socket] { m_clients.removeAll(socket); });
    socket->sendTextMessage(
        QString::fromUtf8(liveMessage("status", statusJson(m_status.snapshot()))));
}

void HttpServer::pushStatus() {
    m_pushPending = false;
    if (!m_clients.isEmpty()) broadcast(liveMessage("status", statusJson(m_status.snapshot())));
}

void HttpServer::broadcast(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    const QList<QWebSocket*> clients = m_clients;  // abort() takes one out of m_clients
    for (QWebSocket* socket : clients) {
        if (socket->bytesToWrite() > kMaxQueuedBytes) {
            emit note(QStringLiteral("http: the /live page at %1 stopped reading: closed with %2 "
                                     "bytes waiting for it")
                          .arg(shown(socket->peerAddress()))
                          .arg(socket->bytesToWrite()));
            socket->abort();
            continue;
        }
        socket->sendTextMessage(text);
    }
}

}  // namespace korvel::gateway
