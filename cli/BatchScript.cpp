#include "cli/BatchScript.h"

namespace korvel::cli {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

LineWords splitWords(QStringView line) {
    LineWords out;
    QString word;
    bool inWord = false;  // a word has begun, even an empty quoted one
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (isBlank(c)) {
            if (inWord) out.words << word;
            word.clear();
            inWord = false;
            continue;
        }
        if (c == u'#' && !inWord) break;
        inWord = true;
        if (c == u'\\') {
            if (++i < line.size()) word += line[i];
            continue;
        }
        if (c == u'\'' || c == u'"') {
            const qsizetype close = [&] {
                for (qsizetype j = i + 1; j < line.size(); ++j) {
                    if (line[j] == c) return j;
                    if (c == u'"' && line[j] == u'\\' && j + 1 < line.size() &&
                        (line[j + 1] == u'"' || line[j + 1] == u'\\'))
                        ++j;
                }
                return qsizetype(-1);
            }();
            if (close < 0) {
                out.words.clear();
                out.error = c == u'"' ? QStringLiteral("unclosed double quote")
                                      : QStringLiteral("unclosed single quote");
                return out;
            }
            for (qsizetype j = i + 1; j < close; ++j) {
                if (c == u'"' && line[j] == u'\\' && (line[j + 1] == u'"' || line[j + 1] == u'\\'))
                    ++j;
                word += line[j];
            }
            i = close;
        } else {
            word += c;
        }
    }
    if (inWord) out.words << word;
    return out;
}

BatchScript parseBatchScript(QStringView text) {
    BatchScript script;
    int number = 0;
    for (QStringView line : text.split(u'\n')) {
        ++number;
        const LineWords words = splitWords(line);
        if (!words.ok())
            script.errors << QStringLiteral("%1: %2").arg(number).arg(words.error);
        else if (!words.words.isEmpty())
            script.lines << BatchLine{number, words.words};
    }
    return script;
}

}  // namespace korvel::cli
