/*
 * Turns user text into lists of bus addresses and terminal line speeds. Both parsers split on
 * commas and read each trimmed item with the same strict decimal reader. They stop at the first
 * bad item and put a message in *error when error is given.
 */
#include "host/AddressList.h"

#include "link/codec/FrameCodec.h"
#include "link/codec/LineSettings.h"

namespace korvel::host {

namespace {

// A decimal number of at most 6 digits, nothing else; -1 otherwise.
int decimal(QStringView text) {
    // Six digits keep the value at or below 999999, so the sum below cannot overflow an int. An
    // empty item, such as the one after a trailing comma, fails.
    if (text.isEmpty() || text.size() > 6) return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QList<int> failed(QString* error, const QString& message) {
    if (error) *error = message;
    return {};
}

}  // namespace

QList<int> parseAddressList(const QString& text, QString* error) {
    // Indexed by address, so duplicates and overlapping ranges collapse and the output comes out
    // ascending: "9,5-7,6" yields 5,6,7,9.
    QList<bool> chosen(link::kMaxAddress + 1, false);
    const QStringList items = text.split(u',');
    for (const QString& raw : items) {
        const QStringView item = QStringView(raw).trimmed();
        const qsizetype dash = item.indexOf(u'-');
        const int first = decimal(dash < 0 ? item : item.left(dash));
        // A single number is a range of one; "5-" or "-5" leaves one side empty and fails.
        const int last = dash < 0 ? first : decimal(item.mid(dash + 1));
        if (first < 0 || last < 0)
            return failed(
                error,
                QStringLiteral("\"%1\" is not an address or a range of them").arg(item.toString()));
        if (!link::isBusAddress(first) || !link::isBusAddress(last))
            return failed(error,
                          QStringLiteral("\"%1\": bus addresses are 5..254").arg(item.toString()));
        if (last < first)
            return failed(error,
                          QStringLiteral("\"%1\": the range runs backwards").arg(item.toString()));
        for (int a = first; a <= last; ++a) chosen[a] = true;
    }
    QList<int> out;
    for (int a = link::kMinAddress; a <= link::kMaxAddress; ++a)
        if (chosen[a]) out << a;
    return out;
}

QList<int> parseBaudList(const QString& text, QString* error) {
    if (text.trimmed() == u"all") return link::terminalSpeeds();
    QList<int> out;
    for (const QString& raw : text.split(u',')) {
        const QString item = raw.trimmed();
        const int baud = decimal(item);
        if (!link::terminalSpeeds().contains(baud))
            return failed(error, QStringLiteral("\"%1\" is not a terminal line speed (%2 or all)")
                                     .arg(item, link::terminalSpeedText()));
        // Repeats are dropped, keeping the order in which speeds first appear.
        if (!out.contains(baud)) out << baud;
    }
    return out;
}

}  // namespace korvel::host
