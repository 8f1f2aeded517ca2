/*
 * Chooses where a bus's card list comes from: a setting that centralListName turns into a list
 * name is read from PostgreSQL, with the config's database and password file; any other setting is
 * taken as a file path. Both functions make this same choice, so a watched source and a one-off
 * read of one setting read the same list.
 */
#include "gateway/CardSource.h"

#include "gateway/PlanCommand.h"
#include "gateway/PostgresListSource.h"

namespace korvel::gateway {

ListSource* makeCardSource(const QString& setting, const GatewayConfig& config, QObject* parent) {
    const std::optional<QString> list = centralListName(setting);
    if (!list) return new FileListSource(setting, parent);
    return new PostgresListSource({config.postgres, config.postgresPasswordFile, *list}, parent);
}

std::optional<QByteArray> readCardSourceOnce(const QString& setting, const GatewayConfig& config,
                                             QString* error) {
    const std::optional<QString> list = centralListName(setting);
    if (!list) return readSmallFile(setting, error);
    return PostgresListSource::readOnce({config.postgres, config.postgresPasswordFile, *list},
                                        error);
}

}  // namespace korvel::gateway
