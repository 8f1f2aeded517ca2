/*
 * Compares a source meal list with the entries one terminal holds, and turns the difference into a
 * plan of writes, each with its reason. It then renders that plan as operator text or as JSON
 * lines. planTerminalMeals alone matches held values against the source. The text and JSON forms
 * only read the plan and count its steps by reason.
 */
#include "gateway/MealPlan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace korvel::gateway {

namespace {

const char* reasonName(MealReason reason) {
    switch (reason) {
        case MealReason::Lacking: return "lacking";
        case MealReason::Differs: return "differs";
        case MealReason::Unreadable: return "unreadable";
    }
    // Reached only by a value outside the three reasons, which gets an empty name.
    return "";
}

bool isEntryData(const QByteArray& data) {
    // Held data is an entry only when it is exactly kMealDataDigits ASCII digits; anything else,
    // e.g. a shorter reply or one with letters, counts as unreadable.
    return data.size() == kMealDataDigits &&
           std::all_of(data.cbegin(), data.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The payload's bytes before kMealKeyEnd are dropped; the rest is what a terminal would hold.
QByteArray mealData(const QByteArray& payload) { return payload.mid(kMealKeyEnd); }

int TerminalMealPlan::count(MealReason reason) const {
    return int(std::count_if(steps.cbegin(), steps.cend(),
                             [reason](const MealStep& s) { return s.reason == reason; }));
}

TerminalMealPlan planTerminalMeals(const QString& bus, int address,
                                   const protocol::ImportPlan& source,
                                   const QHash<QString, QByteArray>& held) {
    TerminalMealPlan plan;
    plan.bus = bus;
    plan.address = address;
    // Rows the source could not take are carried along only to be reported.
    plan.leftOut = source.errors;
    for (const protocol::ImportRow& row : source.rows) {
        const QString& key = row.request.key;
        const auto had = held.constFind(key);
        // A step starts as lacking with nothing held; a key absent from held stays so.
        MealStep step{key, row.line, row.request.payload, MealReason::Lacking, {}};
        if (had != held.cend()) {
            step.held = *had;
            // The held bytes are compared with the payload's data part; equal ones need no write
            // and count as unchanged.
            if (*had == mealData(row.request.payload)) {
                ++plan.unchanged;
                continue;
            }
            // A differing value that still looks like meal data differs; any other held bytes are
            // unreadable.
            step.reason = isEntryData(*had) ? MealReason::Differs : MealReason::Unreadable;
        }
        plan.steps << step;
    }
    return plan;
}

QString mealPlanText(const TerminalMealPlan& plan, const QString& sourceName) {
    // Each line starts with bus and address, e.g. "bus0 3: ".
    const QString who = QStringLiteral("%1 %2: ").arg(plan.bus).arg(plan.address);
    QString text;
    for (const MealStep& s : plan.steps) {
        QString why = s.reason == MealReason::Lacking
                          ? QStringLiteral("the terminal lacks it")
                          : QStringLiteral("it holds %1").arg(QString::fromLatin1(s.held));
        // An unreadable entry reads e.g. "it holds XYZ, no entry".
        if (s.reason == MealReason::Unreadable) why += QStringLiteral(", no entry");
        text += who + QStringLiteral("write %1 %2 (%3:%4; %5)\n")
                          .arg(s.key, QString::fromLatin1(mealData(s.payload)), sourceName)
                          .arg(s.line)
                          .arg(why);
    }
    for (const QString& e : plan.leftOut) text += who + QStringLiteral("left out: %1\n").arg(e);
    // The last line totals the plan, e.g. "3 to write (1 lacking, 2 differing, 0 unreadable), 7
    // unchanged, 0 left out".
    return text + who +
           QStringLiteral("%1 to write (%2 lacking, %3 differing, %4 unreadable), %5 unchanged, "
                          "%6 left out\n")
               .arg(plan.steps.size())
               .arg(plan.count(MealReason::Lacking))
               .arg(plan.count(MealReason::Differs))
               .arg(plan.count(MealReason::Unreadable))
               .arg(plan.unchanged)
               .arg(plan.leftOut.size());
}

QByteArray mealPlanJson(const TerminalMealPlan& plan) {
    QByteArray out;
    // Every JSON line gets bus and address added, and ends in a newline, so the output is one
    // compact object per line.
    auto line = [&](QJsonObject o) {
        o.insert(QStringLiteral("bus"), plan.bus);
        o.insert(QStringLiteral("address"), plan.address);
        out += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    // One line per write; "held" is empty for a lacking entry.
    for (const MealStep& s : plan.steps)
        line(QJsonObject{{QStringLiteral("op"), QStringLiteral("write")},
                         {QStringLiteral("entry"), s.key},
                         {QStringLiteral("data"), QString::fromLatin1(mealData(s.payload))},
                         {QStringLiteral("line"), s.line},
                         {QStringLiteral("reason"), QLatin1String(reasonName(s.reason))},
                         {QStringLiteral("held"), QString::fromLatin1(s.held)}});
    const QJsonObject summary{{QStringLiteral("write"), int(plan.steps.size())},
                              {QStringLiteral("lacking"), plan.count(MealReason::Lacking)},
                              {QStringLiteral("differs"), plan.count(MealReason::Differs)},
                              {QStringLiteral("unreadable"), plan.count(MealReason::Unreadable)},
                              {QStringLiteral("unchanged"), plan.unchanged},
                              {QStringLiteral("left_out"), int(plan.leftOut.size())}};
    // The summary object is always the last line, even for a plan with no steps.
    line(QJsonObject{{QStringLiteral("summary"), summary}});
    return out;
}

}  // namespace korvel::gateway
