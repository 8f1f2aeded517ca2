#include "gateway/PostgresError.h"

#include <QByteArrayList>
#include <algorithm>

namespace korvel::gateway {

namespace {

constexpr qsizetype kStateLength = 5;

bool isStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// The place of "SEVERITY:  CODE: " 's code in `line`, or -1: five code characters after a
// colon and two spaces, followed by a colon and a space.
qsizetype stateAt(const QByteArray& line) {
    for (qsizetype i = line.indexOf(":  "); i >= 0; i = line.indexOf(":  ", i + 1)) {
        const qsizetype at = i + 3;
        if (at + kStateLength + 2 > line.size()) return -1;
        const QByteArray code = line.sliced(at, kStateLength);
        if (std::all_of(code.begin(), code.end(), isStateChar) &&
            line.sliced(at + kStateLength, 2) == ": ")
            return at;
    }
    return -1;
}

}  // namespace

PostgresError parsePostgresError(QByteArrayView verbose) {
    PostgresError e;
    QByteArray kept;
    for (const QByteArray& line : verbose.toByteArray().split('\n')) {
        // The source location of the server's error says nothing to an operator.
        if (line.startsWith("LOCATION:")) continue;
        QByteArray text = line;
        if (const qsizetype at = stateAt(line); at >= 0) {
            if (e.sqlState.isEmpty())
                e.sqlState = QString::fromLatin1(line.sliced(at, kStateLength));
            text.remove(at, kStateLength + 2);
        }
        kept += text + ' ';
    }
    e.message = QString::fromUtf8(kept).simplified();
    return e;
}

}  // namespace korvel::gateway
