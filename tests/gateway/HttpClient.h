#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>

// The gateway's status server seen from a test: a request and its answer, a metrics sample, a
// terminal of /api/status.
namespace korvel::gwtest {

struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request through QNetworkAccessManager, waited for on its signal. An https URL is trusted
// when its certificate chains to one of `authorities`.
inline Answer requestUrl(const QUrl& url, const QByteArray& method,
                         const QList<QPair<QByteArray, QByteArray>>& headers = {},
                         const QByteArray& body = {},
                         const QList<QSslCertificate>& authorities = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(authorities);
        r.setSslConfiguration(tls);
    }
    for (const auto& [name, value] : headers) r.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(r, method, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) done.wait(10000);
    Answer a;
    a.error = reply->error();
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    delete reply;
    return a;
}

inline Answer request(quint16 port, const QByteArray& method, const QString& path,
                      const QList<QPair<QByteArray, QByteArray>>& headers = {},
                      const QByteArray& body = {}) {
    return requestUrl(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)), method,
                      headers, body);
}

inline Answer get(quint16 port, const QString& path,
                  const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    return request(port, "GET", path, headers);
}

// The value of the sample `name{labels}` in a metrics text, or -1 when it is missing.
inline double sample(const QByteArray& text, const QByteArray& series) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}

// The terminal `address` of bus `bus` in an /api/status or /live status object.
inline QJsonObject terminalOf(const QJsonObject& status, const QString& bus, int address) {
    for (const QJsonValue b : status["buses"].toArray())
        if (b["name"].toString() == bus)
            for (const QJsonValue t : b["terminals"].toArray())
                if (t["address"].toInt() == address) return t.toObject();
    return {};
}

}  // namespace korvel::gwtest
