#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace korvel::gateway {

// Home Assistant MQTT discovery of one terminal: (topic, retained payload) for a tag scanner fed
// by its card events, a device trigger fired by its keypad codes, and a connectivity binary
// sensor from its availability. Pure.
QList<QPair<QByteArray, QByteArray>> discoveryMessages(const QString& gateway, const QString& bus,
                                                       int address);

}  // namespace korvel::gateway
