/*
 * Small text helpers for command-line output: plural counts, escaped control characters and one
 * redrawable progress line on stderr. The file-local progressDrawn flag records whether a progress
 * line is on screen, so clearProgressLine erases only what drawProgressLine drew.
 */
#include "cli/TextForms.h"

#include <cstdio>

namespace korvel::cli {

namespace {
bool progressDrawn = false;
}  // namespace

QString plural(qint64 count, const char* noun, const char* many) {
    if (count == 1) return QStringLiteral("1 ") + QLatin1StringView(noun);
    // e.g. plural(3, "request") gives "3 requests", and plural(0, "entry", "entries") gives "0
    // entries".
    const QString word = many ? QString::fromLatin1(many) : QString::fromLatin1(noun) + u's';
    return QStringLiteral("%1 %2").arg(count).arg(word);
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

void drawProgressLine(const QString& text) {
    // "\r" returns to column 0 and "\033[K" erases to the end of the line, so a shorter text
    // leaves no tail of the previous one.
    std::fprintf(stderr, "\r\033[K%s", text.toUtf8().constData());
    std::fflush(stderr);
    progressDrawn = true;
}

void clearProgressLine() {
    if (!progressDrawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressDrawn = false;
}

}  // namespace korvel::cli
