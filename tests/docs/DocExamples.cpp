/*
 * Reads shell examples out of Markdown text and compares a program's printed output with what a
 * document shows. examplesOf walks the text one line at a time, tracking whether it is inside a
 * fenced or an indented block. It applies the latest marker comment to the block that follows, and
 * turns each line whose first word after any assignments is a known program into a DocExample. The
 * block's other lines become the output of its last example. sameOutput passes both sides through
 * comparable before comparing them.
 */
#include "tests/docs/DocExamples.h"

#include <QRegularExpression>

#include "cli/BatchScript.h"

namespace korvel::doctest {

namespace {

// A word is a program when it is one of the four listed names, or any path under build/bin/,
// whatever follows that prefix.
bool isProgram(const QString& word) {
    static const QStringList programs = {"korvel", "korvel-sim", "korvel-console", "korvel-gateway"};
    return programs.contains(word) || word.startsWith(QLatin1String("build/bin/"));
}

bool isAssignment(const QString& word) {
    // Matches a leading upper-case NAME= word such as KORVEL_PORT=/dev/x; a lower-case a=b is not
    // an assignment and ends the scan of leading words.
    static const QRegularExpression assignment(QStringLiteral("^[A-Z_][A-Z0-9_]*="));
    return assignment.match(word).hasMatch();
}

// The marker of the next block: what it says, or nothing.
struct Marker {
    QString skip;
    int exit = -1;
    bool output = false;
};

// Returns false and leaves marker untouched for any line that is not an examples comment.
// Otherwise each ;-separated clause sets only its own field, and fields not named keep their
// values. Unknown clauses are ignored, and an exit clause whose rest is not a number sets exit to
// 0 through toInt.
bool readMarker(const QString& line, Marker* marker) {
    static const QRegularExpression pattern(
        QStringLiteral("^<!--\\s*examples:\\s*(.*?)\\s*-->$"));
    static const QRegularExpression clause(QStringLiteral("^(skip|exit)\\s+(.*)$"));
    const auto m = pattern.match(line.trimmed());
    if (!m.hasMatch()) return false;
    for (const QString& part : m.captured(1).split(u';')) {
        const QString text = part.trimmed();
        const auto c = clause.match(text);
        // output is tested as a bare word before the clause pattern; a lone "skip" or "exit" has
        // no whitespace after trimming, fails the clause match and is dropped.
        if (text == u"output")
            marker->output = true;
        else if (c.hasMatch() && c.captured(1) == u"skip")
            marker->skip = c.captured(2);
        else if (c.hasMatch())
            marker->exit = c.captured(2).toInt();
    }
    return true;
}

// An RFC 3339 time as our programs print them.
QString withoutTimes(const QString& line) {
    static const QRegularExpression time(QStringLiteral(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)"));
    // Works on a copy of the line; for example "at 2026-12-14T11:20:03.412Z" becomes "at TIME", so
    // any two valid timestamps compare equal.
    return QString(line).replace(time, QStringLiteral("TIME"));
}

// Drops blank lines and trims the rest before masking times, so trailing spaces and empty lines
// never matter, while the count and order of the remaining lines do.
QStringList comparable(const QStringList& lines) {
    QStringList kept;
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty()) kept << withoutTimes(line.trimmed());
    return kept;
}

}  // namespace

QList<DocExample> examplesOf(const QString& file, const QString& markdown) {
    QList<DocExample> examples;
    const QStringList lines = markdown.split(u'\n');
    Marker marker;
    // fenced flips on every ``` line; shellFence is decided at the opening fence and holds for the
    // whole block; indented stays set across blank lines and is cleared only by a non-blank
    // unindented line.
    bool fenced = false, shellFence = false, indented = false;
    // Starts true so that an indented block on the very first line counts.
    bool previousBlank = true;
    qsizetype last = -1;  // the block's last example: the lines after it are its output
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& raw = lines[i];
        const QString trimmed = raw.trimmed();
        QString code;
        if (trimmed.startsWith(QLatin1String("```"))) {
            if (!fenced) {
                const QString info = trimmed.mid(3).trimmed();
                shellFence = info.isEmpty() || info == u"sh" || info == u"shell" ||
                             info == u"console" || info == u"bash";
            } else {
                // Closing a fence clears the marker, so a marker read before an opening fence
                // lasts exactly through that one block.
                marker = {};
            }
            fenced = !fenced;
            // Any fence line, opening or closing, ends output collection, so one block's lines
            // never become output of an example in another.
            last = -1;
            previousBlank = false;
            continue;
        }
        if (fenced) {
            // Lines of non-shell fenced blocks, such as text or cpp, are neither examples nor
            // output.
            if (!shellFence) continue;
            code = trimmed;
        } else if (raw.startsWith(QLatin1String("    ")) && (previousBlank || indented)) {
            indented = true;
            code = trimmed;
        } else {
            // A non-blank unindented line ends an indented block together with its marker and
            // output collection.
            if (indented && !trimmed.isEmpty()) {
                indented = false;
                marker = {};
                last = -1;
            }
            // A marker holds until the end of the next block.
            readMarker(raw, &marker);
            previousBlank = trimmed.isEmpty();
            continue;
        }
        previousBlank = false;
        // The "$ " prompt is dropped before splitting, so both text and later output lines are
        // stored without it.
        if (code.startsWith(QLatin1String("$ "))) code = code.mid(2);
        const cli::LineWords split = cli::splitWords(code);
        qsizetype w = 0;
        while (split.ok() && w < split.words.size() && isAssignment(split.words[w])) ++w;
        // A line that does not split, holds only assignments, or does not start with a program
        // becomes output of the block's last example. Before the block's first example such a line
        // is dropped, and blank lines are never added.
        if (!split.ok() || w == split.words.size() || !isProgram(split.words[w])) {
            if (last >= 0 && !code.isEmpty()) examples[last].output << code;
            continue;
        }
        // line is i + 1 because lines count from 1; output starts empty and is filled by later
        // non-example lines of the block.
        DocExample e{file, int(i + 1), code, split.words.mid(0, w), split.words.mid(w),
                     marker.skip, marker.exit, {}, marker.output};
        last = examples.size();
        examples << e;
    }
    return examples;
}

// A trailing newline in printed leaves an empty last line after the split, which comparable drops
// like any other blank line.
bool sameOutput(const QStringList& shown, const QString& printed) {
    return comparable(shown) == comparable(printed.split(u'\n'));
}

}  // namespace korvel::doctest
