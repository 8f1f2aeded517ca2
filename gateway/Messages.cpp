#include "gateway/Messages.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "host/LogCsv.h"
#include "link/TextCodec.h"

namespace korvel::gateway {

namespace {

// One CSV field, quoted as RFC 4180 asks when it holds a comma, quote, CR or LF.
QByteArray csvField(const QByteArray& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

}  // namespace

QString rfc3339Local(qint64 msSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray itemLeaf(const StoredItem& item) {
    return item.kind == "log" ? QByteArrayLiteral("log") : QByteArrayLiteral("event");
}

QByteArray itemJson(const StoredItem& item, const QString& gateway) {
    QJsonObject o{
        {"time", rfc3339Local(item.timeMs)}, {"gateway", gateway}, {"bus", item.bus},
        {"address", item.address},           {"seq", item.seq},
    };
    if (item.kind == "log") {
        o.insert("record", link::fromWire(item.record));
        o.insert("record_hex", hex(item.record));
    } else {
        o.insert("kind", QString::fromLatin1(item.kind));
        o.insert("body", link::fromWire(item.record));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray exportCsvHeader() {
    return QByteArrayLiteral("seq,received,bus,address,kind,record,record_hex,sinks\r\n");
}

QByteArray exportCsvRow(const StoredItem& item) {
    const QList<QByteArray> fields{
        QByteArray::number(item.seq),
        host::rfc3339Utc(item.timeMs),
        csvField(item.bus.toUtf8()),
        QByteArray::number(item.address),
        item.kind,
        csvField(link::fromWire(item.record).toUtf8()),
        hex(item.record).toLatin1(),
        csvField(item.state.toUtf8()),
    };
    return fields.join(',') + "\r\n";
}

QByteArray exportJsonRow(const StoredItem& item) {
    const QJsonObject o{
        {"seq", item.seq},
        {"received", QString::fromLatin1(host::rfc3339Utc(item.timeMs))},
        {"bus", item.bus},
        {"address", item.address},
        {"kind", QString::fromLatin1(item.kind)},
        {"record", link::fromWire(item.record)},
        {"record_hex", hex(item.record)},
        {"sinks", item.state},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace korvel::gateway
