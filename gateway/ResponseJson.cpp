/*
 * Writes a response's compact JSON with the transaction's raw text first, then the other members
 * of rest, less any transaction of their own, without their braces.
 */
#include "gateway/ResponseJson.h"

#include <QJsonDocument>

namespace korvel::gateway {

QByteArray responseJson(const QByteArray& transaction, const QJsonObject& rest) {
    QJsonObject members = rest;
    members.remove(QLatin1String("transaction"));
    const QByteArray body = QJsonDocument(members).toJson(QJsonDocument::Compact);  // {...}
    QByteArray out = "{\"transaction\":" + transaction;
    // sliced drops the outer braces: a body of {"a":1} becomes "a":1, which gives
    // {"transaction":7,"a":1}; with no other members the result is {"transaction":7}.
    if (!members.isEmpty()) out += ',' + body.sliced(1, body.size() - 2);
    return out + '}';
}

}  // namespace korvel::gateway
