#include "tests/docs/DocExamples.h"

#include <QRegularExpression>

#include "cli/BatchScript.h"

namespace korvel::doctest {

namespace {

bool isProgram(const QString& word) {
    static const QStringList programs = {"korvel", "korvel-sim", "korvel-console", "korvel-gateway"};
    return programs.contains(word) || word.startsWith(QLatin1String("build/bin/"));
}

bool isAssignment(const QString& word) {
    static const QRegularExpression assignment(QStringLiteral("^[A-Z_][A-Z0-9_]*="));
    return assignment.match(word).hasMatch();
}

// The marker of the next block: what it says, or nothing.
struct Marker {
    QString skip;
    int exit = -1;
};

bool readMarker(const QString& line, Marker* marker) {
    static const QRegularExpression pattern(
        QStringLiteral("^<!--\\s*examples:\\s*(skip|exit)\\s+(.*?)\\s*-->$"));
    const auto m = pattern.match(line.trimmed());
    if (!m.hasMatch()) return false;
    if (m.captured(1) == u"skip")
        marker->skip = m.captured(2);
    else
        marker->exit = m.captured(2).toInt();
    return true;
}

}  // namespace

QList<DocExample> examplesOf(const QString& file, const QString& markdown) {
    QList<DocExample> examples;
    const QStringList lines = markdown.split(u'\n');
    Marker marker;
    bool fenced = false, shellFence = false, indented = false;
    bool previousBlank = true;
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
                marker = {};
            }
            fenced = !fenced;
            previousBlank = false;
            continue;
        }
        if (fenced) {
            if (!shellFence) continue;
            code = trimmed;
        } else if (raw.startsWith(QLatin1String("    ")) && (previousBlank || indented)) {
            indented = true;
            code = trimmed;
        } else {
            if (indented && !trimmed.isEmpty()) {
                indented = false;
                marker = {};
            }
            // A marker holds until the end of the next block.
            readMarker(raw, &marker);
            previousBlank = trimmed.isEmpty();
            continue;
        }
        previousBlank = false;
        if (code.startsWith(QLatin1String("$ "))) code = code.mid(2);
        const cli::LineWords split = cli::splitWords(code);
        if (!split.ok() || split.words.isEmpty()) continue;
        DocExample e{file, int(i + 1), code, {}, {}, marker.skip, marker.exit};
        qsizetype w = 0;
        while (w < split.words.size() && isAssignment(split.words[w])) e.env << split.words[w++];
        if (w == split.words.size() || !isProgram(split.words[w])) continue;
        e.words = split.words.mid(w);
        examples << e;
    }
    return examples;
}

}  // namespace korvel::doctest
