/*
 * Builds the status server's small replies: plain-text answers, the login form with an optional
 * note, the 401 and 429 refusals, and the page's files read from Qt resources. Each returns an
 * HttpReply for a caller to write. loginForm fills the %NOTE% mark of one fixed template, and
 * tooManyGuesses uses either it or textReply, adding Retry-After to both.
 */
#include "gateway/HttpPages.h"

#include <QFile>
#include <QRegularExpression>

namespace korvel::gateway {

namespace {

const char kLoginPage[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>korvel-gateway: sign in</title>
<style>body{font-family:sans-serif;max-width:24em;margin:2em auto;padding:0 1em}
input{font-size:1em;width:100%;box-sizing:border-box;margin:.3em 0;padding:.4em}
.note{color:#a00}</style></head>
<body><h1>korvel-gateway</h1>%NOTE%
<form method="post" action="/login">
<label for="token">Token</label>
<input id="token" name="token" type="password" autocomplete="current-password" autofocus required>
<input type="submit" value="Sign in">
</form></body></html>
)";

// The first suffix that ends the path picks the type, so "/app.js" is text/javascript; an unknown
// suffix is served as application/octet-stream.
QByteArray typeOf(const QString& path) {
    static const QList<QPair<QString, QByteArray>> types{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    };
    for (const auto& [suffix, type] : types)
        if (path.endsWith(suffix)) return type;
    return "application/octet-stream";
}

}  // namespace

HttpReply textReply(int status, const QByteArray& text) {
    HttpReply r;
    r.status = status;
    // Adds a final newline only when one is missing: "ok" becomes "ok\n".
    r.body = text.endsWith('\n') ? text : text + '\n';
    return r;
}

namespace {

// The login form with a line above it (a sentence of our own, never an outside text).
HttpReply loginForm(int status, const QByteArray& note) {
    HttpReply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    // An empty note leaves nothing where %NOTE% stood; otherwise the note is inserted as it is,
    // inside a paragraph of class note.
    r.body = QByteArray(kLoginPage)
                 .replace("%NOTE%", note.isEmpty() ? note : "<p class=\"note\">" + note + "</p>");
    return r;
}

}  // namespace

HttpReply loginPage(bool wrong) {
    return loginForm(wrong ? 401 : 200, wrong ? "That token is wrong." : "");
}

HttpReply tooManyGuesses(qint64 waitSeconds, bool html) {
    const QByteArray seconds = QByteArray::number(waitSeconds);
    // A wait of 42 s gives "Retry-After: 42" and the same number in the sentence, for the form and
    // the text alike.
    HttpReply r = html
                      ? loginForm(429, "Too many wrong tokens from this address: try again in " +
                                           seconds + " s.")
                      : textReply(429,
                                  "429 too many requests: too many wrong tokens from this address; "
                                  "try again in " +
                                      seconds + " s");
    r.headers << qMakePair(QByteArray("Retry-After"), seconds);
    return r;
}

HttpReply unauthorized(bool html) {
    HttpReply r;
    r.status = 401;
    // The WWW-Authenticate header goes with both forms of the 401; only the body and its type
    // differ.
    r.headers << qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"korvel\""));
    if (!html) {
        r.body =
            "401 unauthorized: this gateway wants its token (Authorization: Bearer TOKEN, "
            "or sign in at /login)\n";
        return r;
    }
    r.contentType = "text/html; charset=utf-8";
    r.body =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>korvel-gateway</title></head><body><p>This gateway wants its token: "
        "<a href=\"/login\">sign in</a>.</p></body></html>\n";
    return r;
}

std::optional<HttpReply> pageFile(const QString& path) {
    // Each segment must start with a letter, digit, '_' or '-', so no segment may begin with a
    // dot, and "/a/" fails because of its empty last segment. The ".." test also refuses names
    // like "/a..b".
    static const QRegularExpression safe(QStringLiteral("^(/[A-Za-z0-9_-][A-Za-z0-9._-]*)+$"));
    const QString name = path == QLatin1String("/") ? QStringLiteral("/index.html") : path;
    if (!safe.match(name).hasMatch() || name.contains(QLatin1String(".."))) return std::nullopt;
    // "/app.js" opens ":/gateway/page/app.js". A missing file, like a refused name, yields
    // nothing.
    QFile file(QStringLiteral(":/gateway/page") + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    HttpReply r;
    r.contentType = typeOf(name);
    r.body = file.readAll();
    // The page's files are all it runs: no inline script or style, nothing from elsewhere.
    r.headers << qMakePair(QByteArray("Content-Security-Policy"),
                           QByteArray("default-src 'self'; frame-ancestors 'none'"));
    return r;
}

}  // namespace korvel::gateway
