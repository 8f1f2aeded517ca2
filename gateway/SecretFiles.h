#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

// What the files named by the config hold, read once when the gateway starts. Only the files of
// what is configured are read: the broker's CA file (that it can be read) and credentials with
// a broker, the password file with a database, the token file with a status server.
struct Secrets {
    QString brokerUser;
    QString brokerPassword;
    QByteArray databasePassword;  // empty: libpq's own password file
    QByteArray httpToken;         // empty: no token asked
};

// Reads them through the pure parsers; nothing with "FILE: why" in *error when a file cannot be
// read or is not what it should be.
std::optional<Secrets> readSecretFiles(const GatewayConfig& config, QString* error);

}  // namespace korvel::gateway
