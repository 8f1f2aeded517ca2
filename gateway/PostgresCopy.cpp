#include "gateway/PostgresCopy.h"

namespace korvel::gateway::postgres_copy {

QByteArray field(const QByteArray& value) {
    if (value.isNull()) return QByteArrayLiteral("\\N");
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

QByteArray byteaField(const QByteArray& bytes) {
    // bytea's own input form is \x and hex digits; COPY wants its backslash doubled.
    return QByteArrayLiteral("\\\\x") + bytes.toHex();
}

void appendRow(QByteArray& out, const QList<QByteArray>& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += '\t';
        out += fields[i];
    }
    out += '\n';
}

}  // namespace korvel::gateway::postgres_copy
