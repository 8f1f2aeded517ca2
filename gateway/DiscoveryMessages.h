#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace korvel::gateway {

// A discovery config: its topic and its retained payload.
using DiscoveryMessage = QPair<QByteArray, QByteArray>;

// Every config of ours lies under this filter (homeassistant/COMPONENT/NODE/OBJECT/config).
inline constexpr char kDiscoveryFilter[] = "homeassistant/+/+/+/config";

// Home Assistant MQTT discovery of the gateway `gateway` itself: a connectivity binary sensor
// from korvel/NAME/state, of device korvel_NAME, which every terminal names as the device it is
// reached through. `version` is korvel-gateway's. Pure.
QList<DiscoveryMessage> gatewayDiscovery(const QString& gateway, const QString& version);

// Home Assistant MQTT discovery of one terminal: a tag scanner fed by its card events, a device
// trigger fired by its keypad codes, and a connectivity binary sensor from its availability,
// available only while both the gateway and the terminal are online. Pure.
QList<DiscoveryMessage> discoveryMessages(const QString& gateway, const QString& bus, int address,
                                          const QString& version);

// Whether a retained discovery payload was published by the gateway `gateway`: its device is the
// gateway's own or one reached through it. False for anything else, JSON or not. Pure.
bool isOwnDiscovery(const QString& gateway, const QByteArray& payload);

}  // namespace korvel::gateway
