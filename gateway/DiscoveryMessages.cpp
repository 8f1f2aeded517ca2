#include "gateway/DiscoveryMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvel::gateway {

QList<QPair<QByteArray, QByteArray>> discoveryMessages(const QString& gateway, const QString& bus,
                                                       int address) {
    const QString id = QStringLiteral("korvel_%1_%2_%3").arg(gateway, bus).arg(address);
    const QString base = QStringLiteral("korvel/%1/%2/%3/").arg(gateway, bus).arg(address);
    const QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name", QStringLiteral("Korvel terminal %1/%2").arg(bus).arg(address)},
        {"via_device", QStringLiteral("korvel_%1").arg(gateway)},
    };
    const QJsonObject tag{
        {"topic", base + QStringLiteral("event")},
        // Keypad events on the same topic render empty, and an empty tag is ignored.
        {"value_template",
         QStringLiteral("{% if value_json.kind == 'card' %}{{ value_json.body }}{% endif %}")},
        {"device", device},
    };
    const QJsonObject keypad{
        {"automation_type", "trigger"},
        {"topic", base + QStringLiteral("event")},
        {"value_template", "{{ value_json.kind }}"},
        {"payload", "keypad"},
        {"type", "action"},
        {"subtype", "keypad"},
        {"device", device},
    };
    const QJsonObject availability{
        {"name", "Availability"},
        {"unique_id", id + QStringLiteral("_availability")},
        {"state_topic", base + QStringLiteral("availability")},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        {"device", device},
    };
    auto json = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    const QByteArray node = id.toUtf8();
    return {
        {"homeassistant/tag/" + node + "/card/config", json(tag)},
        {"homeassistant/device_automation/" + node + "/keypad/config", json(keypad)},
        {"homeassistant/binary_sensor/" + node + "/availability/config", json(availability)},
    };
}

}  // namespace korvel::gateway
