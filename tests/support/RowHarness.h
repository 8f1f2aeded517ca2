#pragma once

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include "console/ControlTable.h"
#include "console/Feedback.h"
#include "tests/support/ConsoleDriver.h"

namespace korvel::testsupport {

// What the tests of the command rows share: a row is clicked, and then exactly its controls
// must show its colour and exactly its result texts must have changed.

// A background no handler ever paints: a control still showing it was not touched.
inline const QColor kUntouched(1, 2, 3);

// A payload: the code byte, then `data` as bytes.
inline QByteArray payloadOf(int code, const QByteArray& data = {}) {
    return QByteArray(1, char(code)) + data;
}

// "Field=text" pairs of the data tables.
inline QHash<QString, QString> pairs(const QStringList& list) {
    QHash<QString, QString> out;
    for (const QString& p : list) {
        const qsizetype eq = p.indexOf(u'=');
        out.insert(p.left(eq), p.mid(eq + 1));
    }
    return out;
}

// Types the "Field=text" edits into the window, in order.
inline void applyEdits(ConsoleDriver& f, const QStringList& edits) {
    for (const QString& edit : edits) {
        const qsizetype eq = edit.indexOf(u'=');
        f.window().setText(edit.left(eq), edit.mid(eq + 1));
    }
}

// Gives the named controls the untouched background.
inline void markUntouched(ConsoleDriver& f, const QStringList& names) {
    for (const QString& name : names) {
        QWidget* w = f.window().control(name);
        QPalette palette = w->palette();
        palette.setColor(QPalette::Base, kUntouched);
        w->setPalette(palette);
    }
}

// Texts and background colours of every text field and list of the window.
struct Snapshot {
    QHash<QString, QString> texts;
    QHash<QString, QColor> colours;
};

inline Snapshot snapshot(ConsoleDriver& f) {
    Snapshot s;
    for (const console::ControlSpec& c : console::controlTable()) {
        if (c.kind != console::ControlKind::Text && c.kind != console::ControlKind::Combo) continue;
        s.texts.insert(c.name, f.window().text(c.name));
        s.colours.insert(c.name, f.window().background(c.name));
    }
    return s;
}

// Background of every text field and list of the window.
inline QHash<QString, QColor> backgrounds(ConsoleDriver& f) { return snapshot(f).colours; }

// Empty when `painted` show `colour` and every other control still has its background from
// `before`; otherwise what differs.
inline QString paintDiff(ConsoleDriver& f, const QHash<QString, QColor>& before,
                         const QStringList& painted, const QColor& colour) {
    QString diff;
    const QHash<QString, QColor> now = backgrounds(f);
    for (auto it = now.begin(); it != now.end(); ++it) {
        const QColor expected = painted.contains(it.key()) ? colour : before.value(it.key());
        if (it.value() != expected)
            diff += QStringLiteral("%1 is %2, expected %3; ")
                        .arg(it.key(), it.value().name(), expected.name());
    }
    return diff;
}

// Empty when, from `before` to now, exactly `painted` took `colour` and exactly the texts in
// `written` changed, to those texts (Text31, the tick count of every transaction, may change
// too); otherwise what differs.
inline QString rowDiff(ConsoleDriver& f, const Snapshot& before, const QStringList& painted,
                       const QColor& colour, const QHash<QString, QString>& written) {
    QString diff = paintDiff(f, before.colours, painted, colour);
    const Snapshot after = snapshot(f);
    for (auto it = before.texts.cbegin(); it != before.texts.cend(); ++it) {
        if (it.key() == u"Text31") continue;
        const QString expected = written.value(it.key(), it.value());
        if (after.texts.value(it.key()) != expected)
            diff += QStringLiteral("%1 reads \"%2\", expected \"%3\"; ")
                        .arg(it.key(), after.texts.value(it.key()), expected);
    }
    return diff;
}

}  // namespace korvel::testsupport
