#include "gateway/HttpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include "gateway/HttpPages.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"

namespace korvel::gateway {

namespace {

using Status_ = QHttpServerResponder::StatusCode;

QByteArray header(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool wantsHtml(const QHttpServerRequest& request) {
    return header(request.headers(), "accept").contains("text/html");
}

void write(QHttpServerResponder responder, const HttpReply& r) {
    responder.writeStatusLine(Status_(r.status));
    responder.writeHeader("Content-Type", r.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : r.headers) responder.writeHeader(name, value);
    responder.writeBody(r.body);
}

bool isUpgrade(const QHttpServerRequest& request) {
    return header(request.headers(), "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

HttpReply jsonReply(const QJsonObject& object) {
    HttpReply r;
    r.contentType = "application/json";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    return r;
}

}  // namespace

HttpServer::HttpServer(Status& status, QByteArray token, QObject* parent)
    : QAbstractHttpServer(parent), m_status(status), m_token(std::move(token)) {
}

HttpServer::~HttpServer() = default;

bool HttpServer::start(const HttpAddress& address, QString* error) {
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress(address.host), address.port)) {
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

bool HttpServer::authorized(const Headers& headers) const {
    return m_token.isEmpty() || sameSecret(offeredToken(headers), m_token);
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    // A WebSocket handshake is taken over by the WebSocket server when this returns true having
    // written nothing; false leads to missingHandler(), which refuses it, and a closed connection.
    if (isUpgrade(request)) return false;
    auto send = [&](const HttpReply& r) { write(makeResponder(request, socket), r); };
    if (path == QLatin1String("/login")) {
        send(login(request));
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        HttpReply r = textReply(405, "405 method not allowed: only GET here");
        r.headers << qMakePair(QByteArray("Allow"), QByteArray("GET"));
        send(r);
        return true;
    }
    if (!authorized(request.headers())) {
        send(unauthorized(wantsHtml(request)));
        return true;
    }
    if (path == QLatin1String("/api/status")) {
        send(jsonReply(statusJson(m_status.snapshot())));
        return true;
    }
    if (const auto file = pageFile(path)) {
        send(*file);
        return true;
    }
    return false;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    write(makeResponder(request, socket), textReply(404, "404 not found"));
}

HttpReply HttpServer::login(const QHttpServerRequest& request) const {
    const auto method = request.method();
    if (method == QHttpServerRequest::Method::Post && !m_token.isEmpty()) {
        if (!sameSecret(formField(request.body(), "token"), m_token)) return loginPage(true);
        HttpReply r = textReply(303, "303 see other: /");
        r.headers << qMakePair(QByteArray("Location"), QByteArray("/"));
        r.headers << qMakePair(QByteArray("Set-Cookie"),
                               "korvel_token=" + m_token + "; Path=/; HttpOnly; SameSite=Strict");
        return r;
    }
    if (method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Post)
        return loginPage(false);
    return textReply(405, "405 method not allowed: GET or POST here");
}

}  // namespace korvel::gateway
