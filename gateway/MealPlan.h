#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/TableImport.h"

namespace korvel::gateway {

// The data of a meal entry as a terminal holds it and read-meal returns it: on (2 digits), times
// HHMMHHMM and entitlement (2 digits), after the code byte and the entry's key in a write-meal
// payload.
constexpr qsizetype kMealKeyEnd = 1 + 6;
constexpr qsizetype kMealDataDigits = 12;

// The data part of a write-meal payload (code byte first). Pure.
QByteArray mealData(const QByteArray& payload);

// Why an entry is written.
enum class MealReason { Lacking, Differs, Unreadable };

// One entry to write: the source row's key ("01/02/03"), line and write-meal payload, and what
// the terminal held (empty when it lacks the entry).
struct MealStep {
    QString key;
    int line = 0;
    QByteArray payload;
    MealReason reason = MealReason::Lacking;
    QByteArray held;
};

// What one terminal is to be written so that it holds its source's meal entries.
struct TerminalMealPlan {
    QString bus;
    int address = 0;
    QList<MealStep> steps;  // in file order
    int unchanged = 0;      // entries the terminal holds as the source says
    QStringList leftOut;    // the source's faults ("meals.csv:7: ..."): nothing sent for them
    int count(MealReason reason) const;
};

// Source rows (planImportOnce of write-meal) against the entries read from the terminal, by key
// (the read-meal reply's data; a key missing when the terminal refused the read, i.e. lacks the
// entry): an entry is written when the terminal lacks it, holds other data, or holds data that
// is no entry. Entries the source does not name are not touched (there is no delete). Pure.
TerminalMealPlan planTerminalMeals(const QString& bus, int address,
                                   const protocol::ImportPlan& source,
                                   const QHash<QString, QByteArray>& held);

// The plan as text: a line per entry to write, a line per row left out, then the terminal's
// summary line. Pure.
QString mealPlanText(const TerminalMealPlan& plan, const QString& sourceName);

// The plan as JSON Lines: an object per entry to write (bus, address, op "write", entry, line,
// reason "lacking"/"differs"/"unreadable", held), then the terminal's summary object (bus,
// address, summary: write, lacking, differs, unreadable, unchanged, left_out). Pure.
QByteArray mealPlanJson(const TerminalMealPlan& plan);

}  // namespace korvel::gateway
