/*
 * Turns one control line into a deferred action on the simulator bus and runs it. parse drops a
 * "#" comment and takes an optional "@ADDR". It then looks the command name up in kCommands, and
 * that row's parse function checks the words and builds an Act holding the checked values. Word
 * errors come out at parse time through *error. Run-time problems, such as no terminal at the
 * address or a full log list, come back as a ControlResult with ok false. help prints the same
 * table in order, followed by the fault kinds.
 */
#include "sim/ControlParser.h"

#include <QRegularExpression>
#include <algorithm>

#include "link/codec/FrameCodec.h"
#include "link/codec/TextCodec.h"
#include "sim/PayloadText.h"
#include "sim/SimulatorBus.h"

namespace korvel::sim {

namespace {

// How far a clock may be set off the host's, and how fast or slow it may run.
constexpr qint64 kLargestClockOffsetS = 100LL * 366 * 24 * 3600;
// 100000 ppm lets a clock run up to 10% fast or slow; the offset limit above is 100 × 366 days,
// which is 3,162,240,000 s.
constexpr double kLargestClockPpm = 100000;

// A poll reply carries an event as its tag, two sequence digits and the body, within one frame.
constexpr qsizetype kLongestEventBody = link::kMaxPayload - 3;

// What a parsed command does, given the bus and its target terminal (nullptr for bus commands).
using Act = std::function<ControlResult(SimulatorBus&, Terminal*)>;

// The words of a command after its name. args drops every run of whitespace, while rest keeps text
// such as a log record exactly as typed after the separator.
struct Words {
    QStringList args;  // the words after the command name
    QString rest;      // the text after the command name, spacing kept
};

// A successful result that never asks to quit; with no argument it shows the single line "ok".
ControlResult done(QStringList lines = {QStringLiteral("ok")}) {
    return {true, std::move(lines), false};
}

// error must not be null, since it is written unconditionally; the empty optional tells the caller
// the line was refused.
std::optional<Act> fail(QString* error, const QString& why) {
    *error = why;
    return std::nullopt;
}

// The UID is decoded expecting half as many bytes as it has hex digits, and it must come to 4 to
// 10 bytes; for example, "04A1B2C3" gives 4 bytes. Without a second word the card gets the
// transport key. A third word is refused with the KEY message.
std::optional<Act> card(const Words& w, QString* error) {
    const auto uid = w.args.isEmpty()
                         ? std::nullopt
                         : fromHexText(w.args[0].toLatin1(), int(w.args[0].size() / 2));
    if (!uid || uid->size() < 4 || uid->size() > 10)
        return fail(error, "card: UID of 8 to 20 hex digits");
    std::optional<QByteArray> key = CardMemory::transportKey();
    if (w.args.size() > 1) key = fromHexText(w.args[1].toLatin1(), CardMemory::kKeySize);
    if (!key || w.args.size() > 2) return fail(error, "card: KEY of 12 hex digits");
    return [card = CardMemory(*uid, *key)](SimulatorBus&, Terminal* t) {
        t->presentCard(card);
        return done();
    };
}

// The length limit applies to the wire-encoded bytes, because the code travels as the body of a
// poll-reply event.
std::optional<Act> keypad(const Words& w, QString* error) {
    if (w.args.size() != 1) return fail(error, "key: one CODE");
    if (link::toWire(w.args[0]).size() > kLongestEventBody)
        return fail(error, "key: CODE too long");
    return [code = link::toWire(w.args[0])](SimulatorBus&, Terminal* t) {
        t->typeKeypad(code);
        return done();
    };
}

// The record is the raw rest of the line with inner spaces kept. Anything after a "#" was already
// cut off by parse, so a record cannot contain one.
std::optional<Act> logRecord(const Words& w, QString* error) {
    if (w.rest.isEmpty()) return fail(error, "log: a RECORD text");
    if (link::toWire(w.rest).size() > kLongestEventBody) return fail(error, "log: RECORD too long");
    return [record = link::toWire(w.rest)](SimulatorBus&, Terminal* t) {
        t->addLogRecord(record);
        return done();
    };
}

// "logs N": N log records at once, for collection tests.
std::optional<Act> logBatch(const Words& w, QString* error) {
    // toInt runs only with exactly one word, so zero or several words leave ok false and are
    // refused by the check below.
    bool ok = w.args.size() == 1;
    const int count = ok ? w.args[0].toInt(&ok) : 0;
    if (!ok || count < 1 || count > TerminalRecords::kLogCapacity)
        return fail(
            error, QStringLiteral("logs: a COUNT from 1 to %1").arg(TerminalRecords::kLogCapacity));
    return [count](SimulatorBus&, Terminal* t) {
        // Whether COUNT more records fit depends on how many the terminal holds when the line
        // runs. On refusal the reply reports the current count out of kLogCapacity.
        if (t->addLogRecords(count)) return done();
        return ControlResult{false,
                             {QStringLiteral("error: logs: %1 records do not fit, %2 of %3 in use")
                                  .arg(count)
                                  .arg(t->records().logCount())
                                  .arg(TerminalRecords::kLogCapacity)},
                             false};
    };
}

std::optional<Act> cardCapacity(const Words& w, QString* error) {
    bool ok = w.args.size() == 1;
    const int capacity = ok ? w.args[0].toInt(&ok) : 0;
    // Zero is accepted and gives a list that takes no cards.
    if (!ok || capacity < 0 || capacity > TerminalRecords::kCardCapacity)
        return fail(error, QStringLiteral("card-capacity: a COUNT from 0 to %1")
                               .arg(TerminalRecords::kCardCapacity));
    return [capacity](SimulatorBus&, Terminal* t) {
        t->records().setCardCapacity(capacity);
        return done();
    };
}

std::optional<Act> codeRecord(const Words& w, QString* error) {
    // The length is counted in characters of the raw rest, before wire encoding. Inner spaces
    // count, while outer spacing is gone because the line was trimmed and the separator after
    // "code" was consumed.
    if (w.rest.size() != 16) return fail(error, "code: a TEXT of 16 characters");
    return [record = link::toWire(w.rest)](SimulatorBus&, Terminal* t) {
        t->setCodeRecord(record);
        return done();
    };
}

std::optional<Act> clockFault(const Words& w, QString* error) {
    // Only the exact lower-case words on and off are accepted.
    if (w.args.size() != 1 || (w.args[0] != "on" && w.args[0] != "off"))
        return fail(error, "clockfault: on or off");
    return [on = w.args[0] == "on"](SimulatorBus&, Terminal* t) {
        t->setClockFault(on);
        return done();
    };
}

// "clock OFFSET [PPM]": the clock OFFSET seconds from the host's local time, PPM fast.
std::optional<Act> clockOffset(const Words& w, QString* error) {
    bool ok = w.args.size() == 1 || w.args.size() == 2;
    // With no word, ok is false and args[0] is never read. A missing PPM keeps ppmOk true and ppm
    // 0. A bad OFFSET is reported before a bad PPM.
    const qint64 offset = ok ? w.args[0].toLongLong(&ok) : 0;
    bool ppmOk = true;
    const double ppm = w.args.size() == 2 ? w.args[1].toDouble(&ppmOk) : 0;
    if (!ok || qAbs(offset) > kLargestClockOffsetS)
        return fail(error, QStringLiteral("clock: an OFFSET in seconds, -%1..%1")
                               .arg(kLargestClockOffsetS));
    if (!ppmOk || qAbs(ppm) > kLargestClockPpm)
        return fail(error,
                    QStringLiteral("clock: a PPM from -%1 to %1").arg(int(kLargestClockPpm)));
    return [offset, ppm](SimulatorBus&, Terminal* t) {
        t->clock().setOffset(offset, ppm);
        return done();
    };
}

std::optional<Act> clockKeep(const Words& w, QString* error) {
    if (w.args.size() != 1 || (w.args[0] != "on" && w.args[0] != "off"))
        return fail(error, "clockkeep: on or off");
    return [on = w.args[0] == "on"](SimulatorBus&, Terminal* t) {
        t->setKeepClockWrites(on);
        return done();
    };
}

std::optional<Act> removeCard(const Words& w, QString* error) {
    if (!w.args.isEmpty()) return fail(error, "remove: no arguments");
    return [](SimulatorBus&, Terminal* t) {
        t->removeCard();
        return done();
    };
}

// Takes "KIND [MS]" off the front of `a`.
std::optional<Fault> takeFault(QStringList& a, QString* error) {
    // The kind word is always consumed, so an unknown kind stops the whole line. A following
    // number becomes MS only for kinds that take one, and only when it is a non-negative integer.
    // Otherwise the word is read as the next KIND. So "delay silence" gives Delay at its default
    // 300 ms plus Silence, while "silence 5" fails on "5" as an unknown kind.
    const auto kind = faultKindByName(a.takeFirst());
    if (!kind) return *error = "fault: unknown kind", std::nullopt;
    Fault f{kind->kind, kind->defaultArg};
    bool isNumber = false;
    const int ms = a.isEmpty() ? 0 : a.first().toInt(&isNumber);
    if (kind->takesArg && isNumber && ms >= 0) f.arg = ms, a.removeFirst();
    return f;
}

// "fault clear", "fault prob KIND P [MS]", "fault KIND [MS] [KIND [MS]]...".
std::optional<Act> fault(const Words& w, QString* error) {
    QStringList a = w.args;
    // Only the single word "clear" clears. "clear" followed by more words is parsed as a kind list
    // and fails on the unknown kind "clear".
    if (a == QStringList{"clear"})
        return [](SimulatorBus& bus, Terminal*) { return bus.faults().clear(), done(); };
    const bool prob = !a.isEmpty() && a.first() == "prob";
    if (prob) a.removeFirst();
    if (a.isEmpty()) return fail(error, "fault: a KIND");
    if (prob) {
        bool ok = a.size() >= 2;
        // P is the word after KIND, so it is removed by index before takeFault consumes KIND and
        // an optional MS. For example, "prob delay 0.5 200" leaves [delay, 200], which gives Delay
        // at 200 ms with probability 0.5.
        const double p = ok ? a.takeAt(1).toDouble(&ok) : 0;
        // takeFault runs before P is judged, so an unknown kind is reported ahead of a bad P. Any
        // word still left afterwards is refused.
        const auto f = takeFault(a, error);
        if (!f) return std::nullopt;
        if (!ok || p < 0 || p > 1 || !a.isEmpty())
            return fail(error, "fault prob KIND P [MS], P in 0..1");
        return [f = *f, p](SimulatorBus& bus, Terminal*) {
            return bus.faults().setProbability(f, p), done();
        };
    }
    // All KIND [MS] groups of one line form a single one-shot set that applies together to one
    // reply. Separate lines queue separate sets for successive replies.
    QList<Fault> faults;
    while (!a.isEmpty()) {
        const auto f = takeFault(a, error);
        if (!f) return std::nullopt;
        faults << *f;
    }
    return [faults](SimulatorBus& bus, Terminal*) { return bus.faults().once(faults), done(); };
}

QString joined(const QMap<int, int>& m) {
    QStringList parts;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        parts << QStringLiteral("%1:%2").arg(it.key()).arg(*it);
    return parts.join(',');
}

ControlResult countersOf(SimulatorBus& bus) {
    QStringList lines;
    // Several terminals may share an address, and each gets its own line, in the order the bus
    // gives addresses.
    for (int address : bus.addresses()) {
        for (const Terminal* t : bus.terminals(address)) {
            const TerminalCounters c = t->counters();
            lines << QStringLiteral(
                         "terminal=%1 events=%2 answers=%3 acks=%4 refusals=%5 requests=%6")
                         .arg(address)
                         .arg(c.eventsDelivered)
                         .arg(c.answersReceived)
                         .arg(c.acknowledgements)
                         .arg(c.refusals)
                         .arg(joined(c.requestsByCode));
        }
    }
    const BusCounters b = bus.counters();
    lines << QStringLiteral(
                 "bus frames=%1 badcheck=%2 foreign=%3 replies=%4 received=%5 dropped=%6 "
                 "misheard=%7 collisions=%8")
                 .arg(b.frames)
                 .arg(b.badCheck)
                 .arg(b.foreignAddress)
                 .arg(b.replies)
                 .arg(b.bytesReceived)
                 .arg(b.bytesDropped)
                 .arg(b.misheard)
                 .arg(b.collisions);
    // The applied counts are copied into an int-keyed map ordered by each kind's enum value, then
    // named through faultName for the summary line.
    QMap<int, int> applied;
    for (auto it = bus.faults().applied().cbegin(); it != bus.faults().applied().cend(); ++it)
        applied.insert(int(it.key()), *it);
    QStringList names;
    for (auto it = applied.cbegin(); it != applied.cend(); ++it)
        names << QStringLiteral("%1:%2").arg(faultName(FaultKind(it.key()))).arg(*it);
    lines << "faults applied=" + names.join(',');
    return done(lines);
}

ControlResult stateOf(Terminal& t) {
    // The card UID is shown as hex, or as "none" when no card is at the antenna.
    const CardMemory* c = t.reader().card();
    return done(
        {QStringLiteral("terminal=%1 clock=%2 clockfault=%3 card=%4 cards=%5 logs=%6 queued=%7 "
                            "clockkeep=%8")
             .arg(t.address())
             .arg(QString::fromLatin1(t.clock().text()))
             .arg(t.clockFault() ? "on" : "off")
             .arg(c ? QString::fromLatin1(toHexText(c->uid())) : QStringLiteral("none"))
             .arg(t.records().cardCount())
             .arg(t.records().logCount())
             .arg(t.records().queuedEvents())
             .arg(t.keepClockWrites() ? "on" : "off")});
}

// "cards": a line per card the terminal holds, by id, with the fields a card record writes, then
// their number.
ControlResult cardsOf(const Terminal& t) {
    QStringList lines;
    const auto& cards = t.records().cards();
    // Each record is cut at fixed offsets: type in bytes 0–1, expiry in 2–7, asn in 8–15 and name
    // from 16 on. The last two fields are decoded from wire form back into text.
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        const QByteArray& r = *it;
        lines << QStringLiteral("id=%1 type=%2 expiry=%3 asn=%4 name=%5")
                     .arg(QString::fromLatin1(it.key()), QString::fromLatin1(r.left(2)),
                          QString::fromLatin1(r.mid(2, 6)), link::fromWire(r.mid(8, 8)),
                          link::fromWire(r.mid(16)));
    }
    lines << QStringLiteral("terminal=%1 cards=%2").arg(t.address()).arg(cards.size());
    return done(lines);
}

// "meals": a line per meal entry the terminal holds, by type, day and meal, then their number.
ControlResult mealsOf(const Terminal& t) {
    QStringList lines;
    const auto& meals = t.records().meals();
    // The key holds type, day and meal as two bytes each. The entry holds on in bytes 0–1, times
    // in 2–9 and the entitlement from byte 10.
    for (auto it = meals.cbegin(); it != meals.cend(); ++it) {
        const QByteArray& k = it.key();
        const QByteArray& e = *it;
        lines << QStringLiteral("type=%1 day=%2 meal=%3 on=%4 times=%5 entitlement=%6")
                     .arg(QString::fromLatin1(k.left(2)), QString::fromLatin1(k.mid(2, 2)),
                          QString::fromLatin1(k.mid(4, 2)), QString::fromLatin1(e.left(2)),
                          QString::fromLatin1(e.mid(2, 8)), QString::fromLatin1(e.mid(10)));
    }
    lines << QStringLiteral("terminal=%1 meals=%2").arg(t.address()).arg(meals.size());
    return done(lines);
}

// "mealwrites keep|forget|refuse": what a valid meal write does.
std::optional<Act> mealWrites(const Words& w, QString* error) {
    using Mode = TerminalRecords::MealWrites;
    // Built once, on first use; any word outside these three is refused.
    static const QHash<QString, Mode> modes{
        {QStringLiteral("keep"), Mode::Keep},
        {QStringLiteral("forget"), Mode::Forget},
        {QStringLiteral("refuse"), Mode::Refuse}};
    if (w.args.size() != 1 || !modes.contains(w.args[0]))
        return fail(error, "mealwrites: keep, forget or refuse");
    return [mode = modes.value(w.args[0])](SimulatorBus&, Terminal* t) {
        t->records().setMealWrites(mode);
        return done();
    };
}

// Wraps a fixed action so that a parameterless command rejects any word after its name.
std::optional<Act> noArguments(const Words& w, QString* error, const char* name, Act act) {
    if (!w.args.isEmpty())
        return fail(error, QLatin1String(name) + QStringLiteral(": no arguments"));
    return act;
}

// One control command. usage is the help text; needsTerminal makes the action fail when no
// terminal is found; parse checks the words and builds the Act.
struct CommandRow {
    const char* name;
    const char* usage;
    bool needsTerminal;
    std::optional<Act> (*parse)(const Words& w, QString* error);
};

// help prints rows in this order. Lookup is by exact name, so "log" and "logs", or "clock" and
// "clockkeep", never shadow each other.
const CommandRow kCommands[] = {
    {"card",
     "[@ADDR] card UID [KEY]   a card at the antenna (UID hex; KEY 12 hex digits, all sectors)",
     true, card},
    {"remove", "[@ADDR] remove           take the card away", true, removeCard},
    {"key", "[@ADDR] key CODE         a code typed on the keypad", true, keypad},
    {"log", "[@ADDR] log RECORD       a log record (the rest of the line)", true, logRecord},
    {"logs", "[@ADDR] logs COUNT       COUNT log records at once, each with its own card id", true,
     logBatch},
    {"clockfault", "[@ADDR] clockfault on|off", true, clockFault},
    {"clock", "[@ADDR] clock OFFSET [PPM] the clock OFFSET s from the host's, running PPM fast",
     true, clockOffset},
    {"clockkeep", "[@ADDR] clockkeep on|off  off: clock writes answered o and forgotten", true,
     clockKeep},
    {"code", "[@ADDR] code TEXT        the 16 characters read by code 30", true, codeRecord},
    {"state", "[@ADDR] state            clock, card, list sizes", true,
     [](const Words&, QString*) -> std::optional<Act> {
         return [](SimulatorBus&, Terminal* t) { return stateOf(*t); };
     }},
    {"cards", "[@ADDR] cards            the cards the list holds, by id, with their fields", true,
     [](const Words& w, QString* error) {
         return noArguments(w, error, "cards",
                            [](SimulatorBus&, Terminal* t) { return cardsOf(*t); });
     }},
    {"clear-cards",
     "[@ADDR] clear-cards      empty the card list, as if done behind the host's back", true,
     [](const Words& w, QString* error) {
         return noArguments(w, error, "clear-cards", [](SimulatorBus&, Terminal* t) {
             t->records().deleteAllCards();
             return done();
         });
     }},
    {"card-capacity",
     "[@ADDR] card-capacity N  the list takes N cards at most (a new card beyond: refused)", true,
     cardCapacity},
    {"meals", "[@ADDR] meals            the meal entries the list holds, with their data", true,
     [](const Words& w, QString* error) {
         return noArguments(w, error, "meals",
                            [](SimulatorBus&, Terminal* t) { return mealsOf(*t); });
     }},
    {"mealwrites",
     "[@ADDR] mealwrites keep|forget|refuse  meal writes kept, answered o and forgotten, or "
     "refused",
     true, mealWrites},
    {"fault", "fault KIND [ARG]... | fault prob KIND P [ARG] | fault clear", false, fault},
    {"counters", "counters                 requests, events, answers, acks, line counts", false,
     [](const Words&, QString*) -> std::optional<Act> {
         return [](SimulatorBus& bus, Terminal*) { return countersOf(bus); };
     }},
    {"help", "help", false,
     [](const Words&, QString*) -> std::optional<Act> {
         return [](SimulatorBus&, Terminal*) { return done(ControlParser::help()); };
     }},
    {"quit", "quit                     stop the simulator", false,
     [](const Words&, QString*) -> std::optional<Act> {
         // The only command whose result sets quit.
         return [](SimulatorBus&, Terminal*) { return ControlResult{true, {"ok"}, true}; };
     }},
};

}  // namespace

// The first word of a text and the rest after it, spacing inside the rest kept.
static std::pair<QString, QString> firstWord(const QString& text) {
    // The regex is compiled once. With no whitespace, the whole text is the name and rest is
    // empty; for example, "key 12 34" gives "key" and "12 34".
    static const QRegularExpression space("\\s+");
    const QRegularExpressionMatch m = space.match(text);
    if (!m.hasMatch()) return {text, {}};
    return {text.left(m.capturedStart()), text.mid(m.capturedEnd())};
}

std::optional<ControlAction> ControlParser::parse(const QString& line, QString* error) {
    // Everything from the first "#" on is dropped, then the outer spacing is trimmed.
    auto [name, rest] = firstWord(line.section('#', 0, 0).trimmed());
    std::optional<int> target;
    if (name.startsWith('@')) {
        bool ok = false;
        // A bare "@" or a non-number after it is refused. After a valid address, the command name
        // is the next word.
        target = name.mid(1).toInt(&ok);
        if (!ok) return *error = "a bus address after @", std::nullopt;
        std::tie(name, rest) = firstWord(rest);
    }
    // An empty or comment-only line, or a bare "@ADDR", becomes an action that succeeds with no
    // lines.
    if (name.isEmpty()) return [](SimulatorBus&) { return ControlResult{true, {}, false}; };
    const auto row =
        std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&n = name](const CommandRow& r) { return n == QLatin1String(r.name); });
    if (row == std::end(kCommands)) return *error = "unknown command " + name, std::nullopt;
    const Words words{rest.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts), rest};
    const auto act = row->parse(words, error);
    if (!act) return std::nullopt;
    // The terminal is looked up when the action runs, not when the line is parsed. Without @ADDR
    // it uses the first of bus.addresses(), or -1 on an empty bus. Bus commands run even when no
    // terminal is found and get nullptr.
    return [act = *act, target, needsTerminal = row->needsTerminal](SimulatorBus& bus) {
        const QList<int> present = bus.addresses();
        Terminal* t = bus.terminal(target.value_or(present.isEmpty() ? -1 : present.first()));
        if (needsTerminal && !t)
            return ControlResult{false, {"error: no terminal at that address"}, false};
        return act(bus, t);
    };
}

ControlResult ControlParser::execute(SimulatorBus& bus, const QString& line) {
    QString error;
    const auto action = parse(line, &error);
    // Parse errors get the same "error: " prefix as run-time error lines.
    if (!action) return {false, {"error: " + error}, false};
    return (*action)(bus);
}

QStringList ControlParser::help() {
    QStringList lines;
    for (const auto& r : kCommands) lines << QLatin1String(r.usage);
    QStringList kinds;
    // Kinds that take a number are listed with " [MS]".
    for (const auto& k : faultKinds()) kinds << QLatin1String(k.name) + (k.takesArg ? " [MS]" : "");
    lines << "fault kinds: " + kinds.join(", ");
    return lines;
}

}  // namespace korvel::sim
