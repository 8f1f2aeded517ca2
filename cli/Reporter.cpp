/*
 * Formats request records as JSON Lines, CSV or human text and writes them to the output stream,
 * with notes and errors going to the error stream. request() picks the form by format. CSV records
 * first pass through begin(), which writes the header once per Reporter. Every line goes through
 * put(), which first clears any progress line so that output never lands inside a drawn bar.
 */
#include "cli/Reporter.h"

#include <QJsonDocument>

#include "cli/CsvParser.h"
#include "cli/TextForms.h"
#include "link/codec/TextCodec.h"

namespace korvel::cli {

namespace {

// Flushing after each line lets a record appear at once, even when the stream is a pipe and would
// otherwise be buffered.
void put(FILE* f, const QByteArray& line) {
    clearProgressLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

QByteArray Reporter::jsonLine(const protocol::RequestRecord& r) {
    return QJsonDocument(protocol::recordObject(r)).toJson(QJsonDocument::Compact);
}

QByteArray Reporter::csvHeader() {
    return "time,port,address,command,code,outcome,result_code,tag,data,data_hex,rtt_ms,decoded";
}

QByteArray Reporter::csvRecord(const protocol::RequestRecord& r) {
    // The columns are in the same order as csvHeader. The reply data appears both as wire text and
    // as uppercase hex.
    return csvLine({r.timeText(), r.port, QString::number(r.address), r.command,
                    QString::number(r.code), r.outcome, QString::number(r.resultCode), r.tagText(),
                    link::fromWire(r.data), QString::fromLatin1(r.data.toHex().toUpper()),
                    r.rttText(), r.decoded ? r.decoded->text : QString()})
        .toUtf8();
}

void Reporter::request(const protocol::RequestRecord& r, const QString& label, bool textOnSuccess) {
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

void Reporter::text(const protocol::RequestRecord& r, const QString& label, bool textOnSuccess) {
    const QString name = label.isEmpty() ? r.command : label;
    if (r.accepted()) {
        if (!textOnSuccess) return;
        // Without a decoded value, the raw reply text is shown. With one, its shown text is used
        // if set, and otherwise its text.
        QString value = !r.decoded                   ? link::fromWire(r.data)
                        : r.decoded->shown.isEmpty() ? r.decoded->text
                                                     : r.decoded->shown;
        // --quiet hides a bare confirmation, never the data asked for.
        const bool confirmation = value.isEmpty() || (r.data.isEmpty() && value == u"ok");
        if (confirmation && m_quiet) return;
        // An empty value that is not hidden prints as "ok"; any other value is passed through
        // escapeControls.
        value = value.isEmpty() ? QStringLiteral("ok") : escapeControls(value);
        put(m_out, (label.isEmpty() ? value : label + QStringLiteral(": ") + value).toUtf8());
        return;
    }
    if (m_quietRefusals && r.outcome == QLatin1String("refused")) return;
    QString why = r.outcome;
    // A refusal shows the terminal's reply as its tag followed by its data. Any other failure
    // shows its numeric result code.
    if (r.outcome == QLatin1String("refused"))
        why += QStringLiteral(" (reply \"%1\")")
                   .arg(escapeControls(r.tagText() + link::fromWire(r.data)));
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
