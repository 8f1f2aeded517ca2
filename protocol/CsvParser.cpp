/*
 * Turns CSV bytes into records tagged with the line each starts on, and turns field lists back
 * into CSV text. parseCsv drops a UTF-8 byte order mark and decodes the whole input as UTF-8. On a
 * decoding failure it decodes again line by line to find the first bad line. Otherwise a Reader
 * walks the decoded text one character at a time and stops at the first fault it records. csvField
 * and csvLine go the other way, quoting only the values that would otherwise read back
 * differently.
 */
#include "protocol/CsvParser.h"

#include <QStringDecoder>

namespace korvel::protocol {

namespace {

// The line number of the first byte that is not UTF-8.
int firstBadUtf8Line(QByteArrayView bytes) {
    // Lines are split at '\n' bytes, which is safe because a valid UTF-8 multibyte sequence never
    // contains byte 0x0A, so each line can be decoded on its own.
    int line = 1;
    qsizetype start = 0;
    // Running i up to size() treats the end of the input as one more line end, so a last line
    // without '\n' is still checked.
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n') continue;
        // A fresh decoder for each line keeps an incomplete sequence at the end of one line from
        // being joined with the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        [[maybe_unused]] const QString text = decoder.decode(bytes.sliced(start, i - start));
        if (decoder.hasError()) return line;
        ++line;
        start = i + 1;
    }
    return line - 1;
}

class Reader {
public:
    // m_text is only a reference, so the string must outlive the Reader; parseCsv keeps it alive
    // across the one run() call.
    explicit Reader(const QString& text) : m_text(text) {}

    // Reading stops at the end of the text or at the first fault. Records read before the fault
    // stay in the table beside the error.
    CsvTable run() {
        while (m_at < m_text.size() && m_table.ok()) record();
        return m_table;
    }

private:
    QChar peek(qsizetype ahead = 0) const {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : QChar();
    }
    bool atLineEnd() const { return peek() == u'\n' || peek() == u'\r'; }
    // Consumes one line end (CRLF, LF or a lone CR).
    void lineEnd() {
        // Taking '\r' and then '\n' consumes CRLF as a single line end, and a lone CR or LF also
        // ends a line, each counting one line.
        if (peek() == u'\r') ++m_at;
        if (peek() == u'\n') ++m_at;
        ++m_line;
    }
    void fail(const QString& why, int line) {
        m_table.error = why;
        m_table.errorLine = line;
    }

    // The record keeps the line it starts on, even when a quoted field inside it runs over later
    // lines.
    void record() {
        CsvRecord r{m_line, {}};
        // Only an empty line is blank; a line holding a space is a record with one field " ".
        if (atLineEnd()) {  // a blank line
            lineEnd();
            return;
        }
        for (;;) {
            QString value;
            if (!field(value)) return;
            r.fields << value;
            // A trailing comma leads to one more empty field: "a,\n" reads as ["a", ""].
            if (peek() == u',') {
                ++m_at;
                continue;
            }
            // At the end of the text there is no line end to consume, and m_line stays put.
            if (m_at < m_text.size()) lineEnd();
            break;
        }
        m_table.records << r;
    }

    bool field(QString& value) {
        if (peek() != u'"') {
            while (m_at < m_text.size() && peek() != u',' && !atLineEnd()) {
                if (peek() == u'"') {
                    fail(QStringLiteral("a quote inside an unquoted field"), m_line);
                    return false;
                }
                value += m_text[m_at++];
            }
            return true;
        }
        // An unclosed quote is reported on the line where it opened, not on the last line of the
        // file.
        const int opened = m_line;
        ++m_at;
        for (;;) {
            if (m_at >= m_text.size()) {
                fail(QStringLiteral("a quoted field is not closed"), opened);
                return false;
            }
            const QChar c = m_text[m_at++];
            if (c == u'"') {
                // A doubled quote inside quotes stands for one quote: "a""b" reads as a"b.
                if (peek() == u'"') {
                    value += u'"';
                    ++m_at;
                    continue;
                }
                // After a closing quote only a comma, a line end or the end of text may follow, so
                // "ab"c fails.
                if (m_at < m_text.size() && peek() != u',' && !atLineEnd()) {
                    fail(QStringLiteral("text after a closing quote"), m_line);
                    return false;
                }
                return true;
            }
            // A line break inside quotes is part of the value; CRLF counts as one line.
            if (c == u'\n' || (c == u'\r' && peek() != u'\n')) ++m_line;
            value += c;
        }
    }

    const QString& m_text;
    qsizetype m_at = 0;
    int m_line = 1;
    CsvTable m_table;
};

}  // namespace

CsvTable parseCsv(QByteArrayView bytes) {
    // Dropping the mark before decoding keeps it from becoming a U+FEFF at the start of the first
    // field.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        CsvTable table;
        table.error = QStringLiteral("not UTF-8 text");
        // The per-line pass names the line; the message itself stays the same for any bad byte.
        table.errorLine = firstBadUtf8Line(bytes);
        return table;
    }
    return Reader(text).run();
}

QString csvField(const QString& value) {
    const bool quote = value.contains(u',') || value.contains(u'"') || value.contains(u'\n') ||
                       value.contains(u'\r') || value.startsWith(u' ') || value.endsWith(u' ') ||
                       value.startsWith(QChar(0xFEFF));
    if (!quote) return value;
    QString doubled = value;
    // Inner quotes are doubled before wrapping: a"b is written as "a""b".
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString csvLine(const QStringList& fields) {
    // A lone empty field written bare would read back as a blank line.
    if (fields == QStringList{QString()}) return QStringLiteral("\"\"");
    QStringList out;
    for (const QString& f : fields) out << csvField(f);
    return out.join(u',');
}

}  // namespace korvel::protocol
