#pragma once

#include <QByteArrayView>
#include <QString>

namespace korvel::gateway {

// A server's error as libpq's verbose form writes it ("...failed: FATAL:  28P01: password
// authentication failed for user \"gateway\"\nLOCATION:  auth_failed, auth.c:335"): its
// SQLSTATE, and the message without the code and the source location, as one line.
struct PostgresError {
    QString sqlState;  // five characters; empty when the text carries none (a client-side error)
    QString message;

    // The server refused the login itself (SQLSTATE class 28): a wrong password, a user it does
    // not know. Not a database that does not exist, nor a server that is away.
    bool loginRefused() const { return sqlState.startsWith(QLatin1String("28")); }
};

// Reads libpq's verbose error text. Pure.
PostgresError parsePostgresError(QByteArrayView verbose);

}  // namespace korvel::gateway
