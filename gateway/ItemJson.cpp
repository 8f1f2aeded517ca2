#include "gateway/ItemJson.h"

#include <QDateTime>
#include <limits>

#include "gateway/ClockJudge.h"
#include "host/LogCsv.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

// The keys an item's JSON may hold.
enum Key : unsigned {
    Time = 1u << 0,      // received, RFC 3339 local
    Received = 1u << 1,  // received, RFC 3339 UTC
    Gateway = 1u << 2,
    Bus = 1u << 3,
    Address = 1u << 4,
    Kind = 1u << 5,
    Body = 1u << 6,  // the decoded text of an event
    Record = 1u << 7,
    RecordHex = 1u << 8,
    Seq = 1u << 9,
    Sinks = 1u << 10,
    ClockSuspect = 1u << 11,  // why the record's terminal time is not to be trusted, or null
};

// Which keys each view writes, for events and for log records.
struct ViewKeys {
    ItemView view;
    unsigned event;
    unsigned log;
};
constexpr ViewKeys kViews[] = {
    {ItemView::Mqtt, Time | Gateway | Bus | Address | Kind | Body | Seq,
     Time | Gateway | Bus | Address | Seq | Record | RecordHex | ClockSuspect},
    {ItemView::Export, Seq | Received | Bus | Address | Kind | Record | RecordHex | Sinks,
     Seq | Received | Bus | Address | Kind | Record | RecordHex | Sinks},
    {ItemView::Live, Time | Bus | Address | Kind | Body | Seq,
     Time | Bus | Address | Record | Seq | ClockSuspect},
    {ItemView::Terminal, Time | Kind | Body | Seq, Time | Record | Seq},
};

unsigned keysOf(ItemView view, ItemKind kind) {
    for (const ViewKeys& v : kViews)
        if (v.view == view) return isEvent(kind) ? v.event : v.log;
    return 0;
}

// One CSV field, quoted as RFC 4180 asks when it holds a comma, quote, CR or LF.
QByteArray csvField(const QByteArray& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

// The keys in the order QJsonObject keeps them (sorted), for the direct writer.
struct KeyName {
    Key key;
    const char* name;
};
constexpr KeyName kKeyOrder[] = {
    {Address, "address"},
    {Body, "body"},
    {Bus, "bus"},
    {ClockSuspect, "clock_suspect"},
    {Gateway, "gateway"},
    {Kind, "kind"},
    {Received, "received"},
    {Record, "record"},
    {RecordHex, "record_hex"},
    {Seq, "seq"},
    {Sinks, "sinks"},
    {Time, "time"},
};

char hexDigit(unsigned v) { return char(v < 10 ? '0' + v : 'a' + v - 10); }

// `text` as a quoted JSON string, escaped as QJsonDocument escapes it: the quote, the backslash
// and control characters; UTF-8 for the rest, a lone surrogate as \uXXXX.
void appendJsonString(QByteArray& out, QStringView text) {
    out += '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                out += char(u);
                continue;
            }
            out += '\\';
            switch (u) {
                case u'"':
                    out += '"';
                    break;
                case u'\\':
                    out += '\\';
                    break;
                case 0x8:
                    out += 'b';
                    break;
                case 0xc:
                    out += 'f';
                    break;
                case 0xa:
                    out += 'n';
                    break;
                case 0xd:
                    out += 'r';
                    break;
                case 0x9:
                    out += 't';
                    break;
                default:
                    out += "u00";
                    out += hexDigit(u >> 4);
                    out += hexDigit(u & 0xf);
            }
        } else if (u < 0x800) {
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += "\\u";
            for (const int shift : {12, 8, 4, 0}) out += hexDigit((u >> shift) & 0xf);
        }
    }
    out += '"';
}
void appendJsonString(QByteArray& out, QLatin1StringView text) {
    appendJsonString(out, QStringView(QString(text)));
}

}  // namespace

QString rfc3339Local(qint64 msSinceEpoch) {
    // Converting to local time is most of an item's cost, and a backlog holds many items of one
    // second: the text of the second is kept and only its milliseconds written (an offset
    // changes at whole seconds).
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cached;
    const qint64 second = msSinceEpoch >= 0 ? msSinceEpoch / 1000 : -((-msSinceEpoch + 999) / 1000);
    if (second != cachedSecond) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        cached = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
        cachedSecond = second;
    }
    QString text = cached;
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 0 || dot + 3 >= text.size()) return text;
    const int ms = int(msSinceEpoch - second * 1000);
    text[dot + 1] = QChar(u'0' + ms / 100);
    text[dot + 2] = QChar(u'0' + ms / 10 % 10);
    text[dot + 3] = QChar(u'0' + ms % 10);
    return text;
}

QByteArray itemLeaf(const StoredItem& item) {
    return isEvent(item.kind) ? QByteArrayLiteral("event") : QByteArrayLiteral("log");
}

QJsonObject itemObject(const StoredItem& item, ItemView view, const QString& gateway) {
    const unsigned keys = keysOf(view, item.kind);
    QJsonObject o;
    if (keys & Time) o.insert("time", rfc3339Local(item.timeMs));
    if (keys & Received) o.insert("received", QString::fromLatin1(host::rfc3339Utc(item.timeMs)));
    if (keys & Gateway) o.insert("gateway", gateway);
    if (keys & Bus) o.insert("bus", item.bus);
    if (keys & Address) o.insert("address", item.address);
    if (keys & Kind) o.insert("kind", QString::fromLatin1(itemKindName(item.kind)));
    if (keys & Body) o.insert("body", link::fromWire(item.record));
    if (keys & Record) o.insert("record", link::fromWire(item.record));
    if (keys & RecordHex) o.insert("record_hex", hex(item.record));
    if (keys & Seq) o.insert("seq", item.seq);
    if (keys & Sinks) o.insert("sinks", item.state);
    if (keys & ClockSuspect) {
        const auto why = recordClockSuspect(item.record, item.timeMs, installationZone());
        o.insert("clock_suspect", why ? QJsonValue(*why) : QJsonValue::Null);
    }
    return o;
}

QByteArray itemJson(const StoredItem& item, ItemView view, const QString& gateway) {
    // Written directly, byte for byte what QJsonDocument makes of itemObject (keys in its sorted
    // order, its escapes): this is every MQTT message's payload and every exported line.
    const unsigned keys = keysOf(view, item.kind);
    const QString text = keys & (Body | Record) ? link::fromWire(item.record) : QString();
    QByteArray out;
    out.reserve(160 + 3 * item.record.size());
    out += '{';
    for (const KeyName& k : kKeyOrder) {
        if (!(keys & k.key)) continue;
        if (out.size() > 1) out += ',';
        out += '"';
        out += k.name;
        out += "\":";
        switch (k.key) {
            case Address:
                out += QByteArray::number(item.address);
                break;
            case Body:
            case Record:
                appendJsonString(out, text);
                break;
            case Bus:
                appendJsonString(out, item.bus);
                break;
            case ClockSuspect: {
                const auto why = recordClockSuspect(item.record, item.timeMs, installationZone());
                if (why)
                    appendJsonString(out, *why);
                else
                    out += "null";
                break;
            }
            case Gateway:
                appendJsonString(out, gateway);
                break;
            case Kind:
                appendJsonString(out, QLatin1StringView(itemKindName(item.kind)));
                break;
            case Received:
                appendJsonString(out, QLatin1StringView(host::rfc3339Utc(item.timeMs)));
                break;
            case RecordHex:
                out += '"';
                out += item.record.toHex().toUpper();
                out += '"';
                break;
            case Seq:
                out += QByteArray::number(item.seq);
                break;
            case Sinks:
                appendJsonString(out, item.state);
                break;
            case Time:
                appendJsonString(out, rfc3339Local(item.timeMs));
                break;
        }
    }
    out += '}';
    return out;
}

QByteArray exportCsvHeader() {
    return QByteArrayLiteral("seq,received,bus,address,kind,record,record_hex,sinks\r\n");
}

QByteArray exportCsvRow(const StoredItem& item) {
    const QList<QByteArray> fields{
        QByteArray::number(item.seq), host::rfc3339Utc(item.timeMs),
        csvField(item.bus.toUtf8()),  QByteArray::number(item.address),
        itemKindName(item.kind),      csvField(link::fromWire(item.record).toUtf8()),
        hex(item.record).toLatin1(),  csvField(item.state.toUtf8()),
    };
    return fields.join(',') + "\r\n";
}

}  // namespace korvel::gateway
