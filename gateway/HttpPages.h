#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace korvel::gateway {

// One HTTP answer, before it is written.
struct HttpReply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // more than the type and the length
};

// The small pages of the status server, none with a file from elsewhere.
// The login form; `wrong`: say the last token was wrong (401).
HttpReply loginPage(bool wrong);
// 429 for a token from an address held back for guessing, with Retry-After: the login form
// saying so for a browser, plain text otherwise.
HttpReply tooManyGuesses(qint64 waitSeconds, bool html);
// 401 for a request without the token: a link to /login for a browser, plain text otherwise.
HttpReply unauthorized(bool html);
// A file of the page from the resources (:/gateway/page/...); "/" is index.html. Nothing for a
// path outside the page's files.
std::optional<HttpReply> pageFile(const QString& path);
// A plain-text answer.
HttpReply textReply(int status, const QByteArray& text);

}  // namespace korvel::gateway
