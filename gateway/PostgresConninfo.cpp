/*
 * Guards and builds what libpq gets. checkPostgresConninfo parses a connection string with libpq
 * and refuses a password in it. passwordOfFile takes a password from the first line of a file.
 * ConnectParams lays out parallel key and value arrays that point into byte arrays it owns.
 */
#include "gateway/PostgresConninfo.h"

#include <libpq-fe.h>

namespace korvel::gateway {

QString checkPostgresConninfo(const QString& conninfo) {
    if (conninfo.trimmed().isEmpty()) return QStringLiteral("empty");
    // An embedded NUL would cut the C string libpq reads, so libpq would check less text than was
    // given.
    if (conninfo.contains(QChar(0)))
        return QStringLiteral("not a connection string libpq can read");
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &parseError);
    if (!options) {
        // libpq's message may quote a piece of the text, which may be a password.
        PQfreemem(parseError);
        return QStringLiteral(
            "not a connection string libpq can read (\"host=H port=P dbname=D user=U\" or "
            "postgresql://USER@HOST:PORT/DB); the text is not repeated here");
    }
    bool password = false;
    // libpq's option array ends at a null keyword; val is set only for keywords the string gave,
    // URI forms included.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && (qstrcmp(o->keyword, "password") == 0 ||
                       qstrcmp(o->keyword, "sslpassword") == 0))  // the client key's
            password = true;
    PQconninfoFree(options);
    if (password)
        return QStringLiteral(
            "holds a password: a password is never given on the command line or in the config; "
            "put it in the file of postgres-password-file, or in libpq's PGPASSFILE");
    return {};
}

QByteArray passwordOfFile(QByteArrayView text, QString* error) {
    qsizetype end = text.indexOf('\n');
    if (end < 0) end = text.size();
    QByteArray line = text.first(end).toByteArray();
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line.contains('\0')) {
        *error = QStringLiteral("no password on its first line");
        return {};
    }
    return line;
}

// m_values points into m_timeout, m_conninfo and m_password, which are declared before it and so
// built first; copying is deleted so no copy keeps pointers into another object's arrays. The
// keep-alive values 10, 5 and 3 give 10 + 5 × 3 = 25 s to find a dead peer. An empty password
// leaves a null value in its place.
ConnectParams::ConnectParams(QByteArray conninfo, QByteArray password, int connectTimeoutS)
    : m_conninfo(std::move(conninfo)),
      m_password(std::move(password)),
      m_timeout(QByteArray::number(connectTimeoutS)),
      m_values{m_timeout.constData(),
               "10",
               "5",
               "3",
               "korvel-gateway",
               m_conninfo.constData(),
               m_password.isEmpty() ? nullptr : m_password.constData(),
               nullptr} {}

}  // namespace korvel::gateway
