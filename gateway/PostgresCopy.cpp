/*
 * Encodes values in the text form of COPY. field and byteaField are wrappers that fill a fresh
 * buffer through the append functions. appendRow joins fields that are already encoded.
 */
#include "gateway/PostgresCopy.h"

namespace korvel::gateway::postgres_copy {

QByteArray field(const QByteArray& value) {
    // A null array is NULL; an empty but non-null one is the empty text, an empty field between
    // tabs.
    if (value.isNull()) return QByteArrayLiteral("\\N");
    QByteArray out;
    out.reserve(value.size());
    appendText(out, value);
    return out;
}

QByteArray byteaField(const QByteArray& bytes) {
    QByteArray out;
    appendBytea(out, bytes);
    return out;
}

void appendRow(QByteArray& out, const QList<QByteArray>& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += '\t';
        out += fields[i];
    }
    out += '\n';
}

void appendText(QByteArray& out, QByteArrayView text) {
    // Runs without anything to escape (nearly every field) go in one append.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escaped = c == '\\'   ? "\\\\"
                              : c == '\t' ? "\\t"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                                          : nullptr;
        if (!escaped) continue;
        out.append(text.sliced(from, i - from));
        out.append(escaped, 2);
        from = i + 1;
    }
    out.append(text.sliced(from));
}

void appendNull(QByteArray& out) { out.append("\\N", 2); }

void appendBytea(QByteArray& out, QByteArrayView bytes) {
    // bytea's own input form is \x and hex digits; COPY wants its backslash doubled.
    static constexpr char kHex[] = "0123456789abcdef";
    const qsizetype at = out.size();
    // The buffer grows exactly: 3 for the doubled backslash and x, and 2 per byte, so bytes 0x0a
    // 0x1b take 7 and read \\x0a1b.
    out.resize(at + 3 + 2 * bytes.size());
    char* p = out.data() + at;
    *p++ = '\\';
    *p++ = '\\';
    *p++ = 'x';
    for (const char b : bytes) {
        *p++ = kHex[(uchar(b) >> 4) & 0xf];
        *p++ = kHex[uchar(b) & 0xf];
    }
}

}  // namespace korvel::gateway::postgres_copy
