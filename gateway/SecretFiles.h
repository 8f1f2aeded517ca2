#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "gateway/GatewayConfig.h"
#include "gateway/HttpTls.h"

namespace korvel::gateway {

// What the files named by the config hold, read once when the gateway starts. Only the files of
// what is configured are read: the broker's CA file (that it can be read) and credentials with
// a broker, the password file with a database, the token, certificate and key files with a
// status server. The key file is refused when every user may read it.
struct Secrets {
    QString brokerUser;
    QString brokerPassword;
    QByteArray databasePassword;     // empty: libpq's own password file
    QByteArray httpToken;            // empty: no token asked
    std::optional<HttpTls> httpTls;  // none: plain HTTP
};

// The database's password from the password file `file` (empty: none, libpq's own password
// file); nothing with "FILE: why" in *error.
std::optional<QByteArray> readDatabasePassword(const QString& file, QString* error);

// Reads them through the pure parsers; nothing with "FILE: why" in *error when a file cannot be
// read or is not what it should be.
std::optional<Secrets> readSecretFiles(const GatewayConfig& config, QString* error);

}  // namespace korvel::gateway
