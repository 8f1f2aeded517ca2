#pragma once

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include "console/ControlTable.h"
#include "console/Feedback.h"
#include "tests/support/ConsoleFixture.h"

namespace korvel::testsupport {

// A background no handler ever paints: a control still showing it was not touched.
inline const QColor kUntouched(1, 2, 3);

// Gives the named controls the untouched background.
inline void markUntouched(ConsoleFixture& f, const QStringList& names) {
    for (const QString& name : names) {
        QWidget* w = f.window().control(name);
        QPalette palette = w->palette();
        palette.setColor(QPalette::Base, kUntouched);
        w->setPalette(palette);
    }
}

// Background of every text field and list of the window.
inline QHash<QString, QColor> backgrounds(ConsoleFixture& f) {
    QHash<QString, QColor> out;
    for (const console::ControlSpec& spec : console::controlTable()) {
        if (spec.kind == console::ControlKind::Text || spec.kind == console::ControlKind::Combo)
            out.insert(spec.name, f.window().background(spec.name));
    }
    return out;
}

// Empty when `painted` show `colour` and every other control still has its background from
// `before`; otherwise what differs.
inline QString paintDiff(ConsoleFixture& f, const QHash<QString, QColor>& before,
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

// A payload: the code byte, then `data` as bytes.
inline QByteArray payloadOf(int code, const QByteArray& data = {}) {
    return QByteArray(1, char(code)) + data;
}

}  // namespace korvel::testsupport
