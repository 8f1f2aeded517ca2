#include "cli/Reporter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "cli/CsvParser.h"
#include "cli/TextForms.h"
#include "link/codec/ReplyValidator.h"
#include "link/codec/TextCodec.h"

namespace korvel::cli {

namespace {

QString rfc3339(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString tagText(int tag) { return tag < 0 ? QString() : link::fromWire(QByteArray(1, char(tag))); }

QString rtt(double ms) { return QString::number(ms, 'f', 3); }

void put(FILE* f, const QByteArray& line) {
    clearProgressLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

QString outcomeName(protocol::Verdict verdict, int resultCode) {
    switch (verdict) {
        case protocol::Verdict::Sent:
        case protocol::Verdict::Accepted:
            return QStringLiteral("ok");
        case protocol::Verdict::Refused:
            return QStringLiteral("refused");
        case protocol::Verdict::LinkFailure:
            break;
    }
    return QString::fromLatin1(link::resultName(resultCode));
}

QByteArray Reporter::jsonLine(const RequestRecord& r) {
    QJsonObject o{
        {"time", rfc3339(r.timeMs)},
        {"port", r.port},
        {"address", r.address},
        {"command", r.command},
        {"code", r.code},
        {"outcome", r.outcome},
        {"result_code", r.resultCode},
        {"tag", tagText(r.tag)},
        {"data", link::fromWire(r.data)},
        {"data_hex", QString::fromLatin1(r.data.toHex().toUpper())},
        {"rtt_ms", QString(rtt(r.rttMs)).toDouble()},
    };
    if (r.row > 0) {
        o.insert("row", r.row);
        o.insert("key", r.key);
    }
    if (r.decoded)
        o.insert("decoded", r.decoded->number ? QJsonValue(r.decoded->text.toLongLong())
                                              : QJsonValue(r.decoded->text));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray Reporter::csvHeader() {
    return "time,port,address,command,code,outcome,result_code,tag,data,data_hex,rtt_ms,decoded";
}

QByteArray Reporter::csvRecord(const RequestRecord& r) {
    return csvLine({rfc3339(r.timeMs), r.port, QString::number(r.address), r.command,
                    QString::number(r.code), r.outcome, QString::number(r.resultCode),
                    tagText(r.tag), link::fromWire(r.data),
                    QString::fromLatin1(r.data.toHex().toUpper()), rtt(r.rttMs),
                    r.decoded ? r.decoded->text : QString()})
        .toUtf8();
}

void Reporter::request(const RequestRecord& r, const QString& label, bool textOnSuccess) {
    switch (m_format) {
        case Format::Json:
            put(m_out, jsonLine(r));
            return;
        case Format::Csv:
            begin();
            put(m_out, csvRecord(r));
            return;
        case Format::Text:
            text(r, label, textOnSuccess);
    }
}

void Reporter::begin() {
    if (m_format != Format::Csv || m_headerDone) return;
    put(m_out, csvHeader());
    m_headerDone = true;
}

void Reporter::text(const RequestRecord& r, const QString& label, bool textOnSuccess) {
    const QString name = label.isEmpty() ? r.command : label;
    if (r.accepted()) {
        if (!textOnSuccess) return;
        QString value = !r.decoded                   ? link::fromWire(r.data)
                        : r.decoded->shown.isEmpty() ? r.decoded->text
                                                     : r.decoded->shown;
        // --quiet hides a bare confirmation, never the data asked for.
        const bool confirmation = value.isEmpty() || (r.data.isEmpty() && value == u"ok");
        if (confirmation && m_quiet) return;
        value = value.isEmpty() ? QStringLiteral("ok") : escapeControls(value);
        put(m_out, (label.isEmpty() ? value : label + QStringLiteral(": ") + value).toUtf8());
        return;
    }
    if (m_quietRefusals && r.outcome == QLatin1String("refused")) return;
    QString why = r.outcome;
    if (r.outcome == QLatin1String("refused"))
        why += QStringLiteral(" (reply \"%1\")")
                   .arg(escapeControls(tagText(r.tag) + link::fromWire(r.data)));
    else
        why += QStringLiteral(" (%1)").arg(r.resultCode);
    error(name + QStringLiteral(": ") + why);
}

void Reporter::note(const QString& line) {
    if (!m_quiet) put(m_err, line.toUtf8());
}

void Reporter::error(const QString& line) {
    put(m_err, (QStringLiteral("korvel: ") + line).toUtf8());
}

}  // namespace korvel::cli
