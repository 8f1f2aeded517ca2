#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace korvel::gateway {

// The compact JSON of a response on korvel/<name>/response: "transaction" first, written as the
// request wrote it (so a long number keeps every digit), then the members of `rest`. Pure.
QByteArray responseJson(const QByteArray& transaction, const QJsonObject& rest);

}  // namespace korvel::gateway
