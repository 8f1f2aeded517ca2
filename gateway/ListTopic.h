#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

// The topic of a terminal's list summary: korvel/GATEWAY/BUS/ADDRESS/LIST.
QByteArray listTopic(const QString& gateway, const QString& bus, int address, const QString& list);
// The list topics the config gives terminals: cards on every terminal that keeps a card list,
// its bus's or its group's; meals alike.
QSet<QByteArray> configuredListTopics(const QString& gateway, const QList<BusConfig>& buses);
// Whether `topic` has the shape of one of `gateway`'s list topics. Pure.
bool isListTopic(const QString& gateway, const QByteArray& topic);
// The filters of `gateway`'s list topics (korvel/GATEWAY/+/+/LIST), for the clearing.
QList<QByteArray> listTopicFilters(const QString& gateway);

}  // namespace korvel::gateway
