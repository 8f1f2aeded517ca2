#include "gateway/CardSource.h"

#include "gateway/PostgresListSource.h"

namespace korvel::gateway {

ListSource* makeCardSource(const QString& setting, const GatewayConfig& config, QObject* parent) {
    const std::optional<QString> list = centralListName(setting);
    if (!list) return new FileListSource(setting, parent);
    return new PostgresListSource({config.postgres, config.postgresPasswordFile, *list}, parent);
}

}  // namespace korvel::gateway
