#pragma once

#include <QObject>
#include <QString>

#include "gateway/GatewayConfig.h"
#include "gateway/ListSource.h"

namespace korvel::gateway {

// The source a bus's `cards` setting names: a PostgresListSource for postgres:NAME (on the
// config's database, its password from the config's password file), else a FileListSource.
// Not started.
ListSource* makeCardSource(const QString& setting, const GatewayConfig& config, QObject* parent);

}  // namespace korvel::gateway
