#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>

namespace korvel::gateway {

// Checks a PostgreSQL connection string as libpq reads it (`host=... port=... dbname=...
// user=...` or `postgresql://user@host:port/db`). A password in it (`password=`, `user:pass@`,
// `?password=`, or the client key's `sslpassword=`) is refused: a password never sits on a command
// line or in the config, only in the password file or libpq's PGPASSFILE. Returns an error text, or
// empty when it is good; the text is never repeated in the error, since it may hold a password.
// Pure.
QString checkPostgresConninfo(const QString& conninfo);

// The password in the text of a database password file: its first line without the line end,
// as written (spaces too). Empty with *error (which never holds the text) when that line is
// empty or holds a NUL. Pure.
QByteArray passwordOfFile(QByteArrayView text, QString* error);

// The parameters every connection of the gateway opens with, for PQconnectdbParams and
// PQconnectStartParams (expand_dbname on): ours first, so the connection string's own values win
// (a connection time-out, keep-alives that find a dead peer in about 25 s, the application's
// name), then the connection string, then the password, none when it is empty. Pure.
class ConnectParams {
public:
    ConnectParams(QByteArray conninfo, QByteArray password, int connectTimeoutS);
    ConnectParams(const ConnectParams&) = delete;
    ConnectParams& operator=(const ConnectParams&) = delete;
    const char* const* keys() const { return kKeys.data(); }
    const char* const* values() const { return m_values.data(); }

private:
    static constexpr std::array<const char*, 8> kKeys = {
        "connect_timeout", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "fallback_application_name", "dbname",
        "password", nullptr};
    QByteArray m_conninfo, m_password, m_timeout;
    std::array<const char*, 8> m_values{};
};

}  // namespace korvel::gateway
