#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

#include "gateway/GatewayConfig.h"
#include "gateway/ListSource.h"

namespace korvel::gateway {

// The source a bus's `cards` setting names: a PostgresListSource for postgres:NAME (on the
// config's database, its password from the config's password file), else a FileListSource.
// Not started.
ListSource* makeCardSource(const QString& setting, const GatewayConfig& config, QObject* parent);

// The list the setting names, read once and waited for, as its source reads it: the file (at
// most 16 MiB), or the list of the config's database (PostgresListSource::readOnce). Its CSV
// text, or nothing with "NAME: why" in *error.
std::optional<QByteArray> readCardSourceOnce(const QString& setting, const GatewayConfig& config,
                                             QString* error);

}  // namespace korvel::gateway
