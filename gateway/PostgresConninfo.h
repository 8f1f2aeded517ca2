#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

}  // namespace korvel::gateway
