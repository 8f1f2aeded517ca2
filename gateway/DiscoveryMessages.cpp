/*
 * Builds Home Assistant discovery topics and JSON payloads, and reads back whether a retained
 * payload is ours. Every identifier comes from the gateway name, with bus and address added for
 * terminals. Each terminal's device names the gateway device korvel_NAME as via_device, which is
 * what isOwnDiscovery checks. For gateway gw, bus bus1 and address 3, the id is korvel_gw_bus1_3
 * and the event topic is korvel/gw/bus1/3/event.
 */
#include "gateway/DiscoveryMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvel::gateway {

namespace {

constexpr char kManufacturer[] = "Korvel";
constexpr char kGatewayModel[] = "korvel-gateway";
// The gateway does not ask a terminal what it is: the kind it polls.
constexpr char kTerminalModel[] = "Contactless card terminal";

// The gateway's device id serves as its own identifier, as each terminal's via_device, and as the
// value isOwnDiscovery compares against.
QString gatewayDevice(const QString& gateway) { return QStringLiteral("korvel_") + gateway; }

// The compact form keeps each payload on one line, without indentation.
QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// An availability entry whose online and offline payloads are the same ones the binary sensors
// use.
QJsonObject availabilityOf(const QString& topic) {
    return {{"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

}  // namespace

QList<DiscoveryMessage> gatewayDiscovery(const QString& gateway, const QString& version) {
    const QString id = gatewayDevice(gateway);
    const QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name", QStringLiteral("Korvel gateway %1").arg(gateway)},
        {"manufacturer", kManufacturer},
        {"model", kGatewayModel},
        {"sw_version", version},
    };
    // Its own state is what it shows, so it has no availability of its own: after the last will
    // it reads disconnected rather than unavailable.
    const QJsonObject state{
        {"name", "State"},
        {"unique_id", id + QStringLiteral("_state")},
        {"state_topic", QStringLiteral("korvel/%1/state").arg(gateway)},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        {"device", device},
    };
    // For gateway gw, the topic is homeassistant/binary_sensor/korvel_gw/state/config, which has
    // the five levels kDiscoveryFilter matches.
    return {{"homeassistant/binary_sensor/" + id.toUtf8() + "/state/config", json(state)}};
}

QList<DiscoveryMessage> discoveryMessages(const QString& gateway, const QString& bus, int address,
                                          const QString& version) {
    // The integer goes through a second arg() so it fills %3 after the two strings fill %1 and %2.
    // For gw, bus1 and 3, this gives korvel_gw_bus1_3.
    const QString id = QStringLiteral("korvel_%1_%2_%3").arg(gateway, bus).arg(address);
    const QString base = QStringLiteral("korvel/%1/%2/%3/").arg(gateway, bus).arg(address);
    const QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name", QStringLiteral("Korvel terminal %1/%2").arg(bus).arg(address)},
        {"manufacturer", kManufacturer},
        {"model", kTerminalModel},
        {"sw_version", version},
        {"via_device", gatewayDevice(gateway)},
    };
    // The tag scanner reads the card body from the event JSON, and only when kind is card.
    const QJsonObject tag{
        {"topic", base + QStringLiteral("event")},
        // Keypad events on the same topic render empty, and an empty tag is ignored.
        {"value_template",
         QStringLiteral("{% if value_json.kind == 'card' %}{{ value_json.body }}{% endif %}")},
        {"device", device},
    };
    // The trigger renders the event's kind and fires only when that equals the payload "keypad",
    // so card events on the same topic do not fire it.
    const QJsonObject keypad{
        {"automation_type", "trigger"},
        {"topic", base + QStringLiteral("event")},
        {"value_template", "{{ value_json.kind }}"},
        {"payload", "keypad"},
        {"type", "action"},
        {"subtype", "keypad"},
        {"device", device},
    };
    // A terminal's retained "online" outlives a gateway that was killed; the gateway's state,
    // made offline by its last will, is what tells.
    const QJsonObject availability{
        {"name", "Availability"},
        {"unique_id", id + QStringLiteral("_availability")},
        {"state_topic", base + QStringLiteral("availability")},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        {"availability",
         QJsonArray{availabilityOf(QStringLiteral("korvel/%1/state").arg(gateway)),
                    availabilityOf(base + QStringLiteral("availability"))}},
        {"availability_mode", "all"},
        {"device", device},
    };
    // Each of the three topics puts the terminal's id at the node level and an object name below
    // it, matching kDiscoveryFilter.
    const QByteArray node = id.toUtf8();
    return {
        {"homeassistant/tag/" + node + "/card/config", json(tag)},
        {"homeassistant/device_automation/" + node + "/keypad/config", json(keypad)},
        {"homeassistant/binary_sensor/" + node + "/availability/config", json(availability)},
    };
}

bool isOwnDiscovery(const QString& gateway, const QByteArray& payload) {
    // A payload that is not JSON, or that has no device object, yields an empty object, so every
    // comparison below fails and the result is false.
    const QJsonObject device = QJsonDocument::fromJson(payload).object().value("device").toObject();
    const QString id = gatewayDevice(gateway);
    const QJsonValue identifiers = device.value("identifiers");
    // identifiers is accepted as a single string or as an array. The gateway's own config matches
    // through identifiers, and terminal configs match through via_device.
    return device.value("via_device").toString() == id || identifiers.toString() == id ||
           identifiers.toArray().contains(QJsonValue(id));
}

}  // namespace korvel::gateway
