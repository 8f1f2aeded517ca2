/*
 * Turns a command's words into a checked request. For a vocabulary command, each field is filled
 * from the arguments in order or from its default value, checked by checkArgument, and encoded
 * after the code byte. "send" builds a raw payload from a code and either text or hexadecimal
 * data. Both paths refuse a payload longer than link::kMaxPayload. linkRequest later fills in the
 * run's address and timeout when the plan is sent.
 */
#include "protocol/RequestPlan.h"

#include <QDate>
#include <QTime>
#include <algorithm>

#include "link/codec/FrameCodec.h"
#include "protocol/ArgumentEncoding.h"

namespace korvel::protocol {

namespace {

// Every error starts with the command's name, as in "send: takes CODE [DATA]".
PlanResult failure(const QString& command, const QString& why) {
    return {{}, command + QStringLiteral(": ") + why};
}

// The fields that take an argument: every one but the fixed ones.
std::vector<const Field*> argumentFields(const Command& command) {
    std::vector<const Field*> fields;
    for (const Field& f : command.fields)
        if (f.kind != FieldKind::Fixed) fields.push_back(&f);
    return fields;
}

// How many arguments must be given: up to the last field without a default.
size_t requiredCount(const std::vector<const Field*>& fields) {
    // Optional fields may only be left out from the end. With fields [A, B=default, C, D=default],
    // required is 3, because C has no default and comes after B.
    size_t required = 0;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i]->value) required = i + 1;
    return required;
}

bool isTime(QStringView hhmmss) {
    // A four-character value is read as HHMM with seconds 0, which lets the "times" rule check two
    // HHMM halves.
    return QTime(hhmmss.left(2).toInt(), hhmmss.mid(2, 2).toInt(),
                 hhmmss.size() > 4 ? hhmmss.mid(4, 2).toInt() : 0)
        .isValid();
}

bool isDate(QStringView ddmmyy) {
    // The year is 2000 + YY, so "290225" is 29 February 2025, which is invalid and gives "is not a
    // date".
    return QDate(2000 + ddmmyy.mid(4, 2).toInt(), ddmmyy.mid(2, 2).toInt(), ddmmyy.left(2).toInt())
        .isValid();
}

bool isNumberIn(QStringView digits, int lowest, int highest) {
    const int n = digits.toInt();
    return n >= lowest && n <= highest;
}

bool allDigits(QStringView text) {
    // Empty text passes, so the "record" rule's size check is what makes sure all 14 digits are
    // there.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// What a field's kind and width cannot say about a value that has them: the meaning of the
// fields whose name says what they hold. Text is the value's fault, without the value.
struct MeaningRule {
    const char* field;
    FieldKind kind;
    bool (*good)(QStringView value);
    const char* fault;
};

// A rule applies only when both the field's name and its kind match it.
const MeaningRule kMeaningRules[] = {
    {"expiry", FieldKind::Digits, [](QStringView v) { return isDate(v); }, "is not a date"},
    {"times", FieldKind::Digits,
     [](QStringView v) { return isTime(v.left(4)) && isTime(v.mid(4)); }, "is not two times HHMM"},
    {"clock", FieldKind::Digits,
     [](QStringView v) {
         // The weekday is only checked to be in 1..7; it is not compared with the date.
         return isTime(v.left(6)) && isNumberIn(v.mid(6, 2), 1, 7) && isDate(v.mid(8));
     },
     "is not a clock HHMMSSWWDDMMYY (WW weekday 01..07)"},
    {"record", FieldKind::Text,
     [](QStringView v) {
         // This is the same form answerRecord builds: a sign, 14 digits, then the shown text.
         return v.size() >= 15 && (v[0] == u'+' || v[0] == u'-') && allDigits(v.mid(1, 14));
     },
     "is not an answer record: \"+\" or \"-\", 14 digits, then the text"},
    {"sector", FieldKind::Digits, [](QStringView v) { return isNumberIn(v, 0, 15); },
     "is not a sector 0..15"},
    {"block", FieldKind::Digits, [](QStringView v) { return isNumberIn(v, 0, 3); },
     "is not a block 0..3"},
    {"key", FieldKind::Text, [](QStringView v) { return v == u"A" || v == u"B"; },
     "is not a key selector A or B"},
    {"letter", FieldKind::Text, [](QStringView v) { return v == u"A" || v == u"B"; },
     "is not a key A or B"},
};

PlanResult planVocabulary(const Command& command, QStringList args, const QDateTime& now) {
    const QString name = QString::fromLatin1(command.name);
    // The lone "now" is replaced before the count check, so it counts as the one argument it
    // stands for.
    if (command.code == 21 && args.size() == 1 && args[0] == QLatin1String("now"))
        args[0] = QString::fromLatin1(clockText(now));
    const auto fields = argumentFields(command);
    const size_t required = requiredCount(fields);
    // Between required and all argument fields, any count is accepted; the fields left over take
    // their defaults.
    if (size_t(args.size()) < required || size_t(args.size()) > fields.size()) {
        const QString usage = argumentNames(command).join(u' ');
        return failure(name, QStringLiteral("takes %1")
                                 .arg(usage.isEmpty() ? QStringLiteral("no arguments") : usage));
    }
    PlannedRequest r;
    r.command = name;
    r.payload = QByteArray(1, char(command.code));
    r.known = &command;
    r.awaitReply = command.awaitsReply();
    r.secret = command.carriesKey;
    r.safeToRepeat = command.safeToRepeat;
    qsizetype next = 0;
    for (const Field& f : command.fields) {
        // Fixed fields, and argument fields past the last one given, take the field's own value;
        // given arguments are used in order by the non-fixed fields only.
        const bool given = f.kind != FieldKind::Fixed && next < args.size();
        const QString value = given ? args[next++] : QString::fromLatin1(f.value);
        // Defaults and fixed values go through the same check as given arguments.
        const QString why = checkArgument(f, value);
        if (!why.isEmpty())
            return failure(
                name, QStringLiteral("argument \"%1\": %2").arg(QLatin1StringView(f.name), why));
        r.payload += encodeField(f, value).bytes;
    }
    // The size is checked only after every field is encoded, since the field widths set the total.
    if (r.payload.size() > link::kMaxPayload)
        return failure(name, QStringLiteral("the request is %1 bytes, at most %2 fit in a frame")
                                 .arg(r.payload.size())
                                 .arg(link::kMaxPayload));
    return {r, {}};
}

PlanResult planSend(QStringList args) {
    const QString name = QStringLiteral("send");
    // "--hex" is removed wherever it appears, so it may come before or after CODE and DATA.
    const bool hex = args.removeAll(QStringLiteral("--hex")) > 0;
    if (args.isEmpty() || args.size() > 2)
        return failure(name, QStringLiteral("takes CODE [DATA]"));
    bool ok = false;
    const int code = args[0].toInt(&ok, 10);
    // toInt accepts a leading '+', so "+5" is refused here so that only plain digits pass.
    if (!ok || code < 0 || code > 255 || args[0].startsWith(u'+'))
        return failure(
            name, QStringLiteral("argument \"code\": \"%1\" must be a number 0..255").arg(args[0]));
    QByteArray data;
    // value(1) gives an empty string when DATA is left out; in the hex branch that is an even
    // length of zero and gives an empty payload tail.
    const QString given = args.value(1);
    if (hex) {
        const bool good =
            given.size() % 2 == 0 && std::all_of(given.begin(), given.end(), [](QChar c) {
                return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                       (c >= u'A' && c <= u'F');
            });
        if (!good)
            return failure(name, QStringLiteral("argument \"data\": \"%1\" must be pairs of "
                                                "hexadecimal digits")
                                     .arg(given));
        data = QByteArray::fromHex(given.toLatin1());
    } else {
        const auto bytes = toWireStrict(given);
        if (!bytes)
            return failure(name, QStringLiteral("argument \"data\": \"%1\" holds a character the "
                                                "terminal cannot show")
                                     .arg(given));
        data = *bytes;
    }
    PlannedRequest r;
    r.command = name;
    r.payload = QByteArray(1, char(code)) + data;
    r.known = commandByCode(code);
    if (r.payload.size() > link::kMaxPayload)
        return failure(name, QStringLiteral("the request is %1 bytes, at most %2 fit in a frame")
                                 .arg(r.payload.size())
                                 .arg(link::kMaxPayload));
    // The acknowledgement gets no reply; an unknown code is never repeated.
    r.awaitReply = code != protocol::code::kAck;
    // With no vocabulary flag to rely on, the payload's own bytes decide whether it carries a key.
    r.secret = payloadCarriesKey(r.payload);
    r.safeToRepeat = r.known && r.known->safeToRepeat;
    return {r, {}};
}

}  // namespace

link::Request PlannedRequest::linkRequest(int runAddress, int timeoutMs) const {
    link::Request r;
    // A plan's own address wins; 0 falls back to the run's, so address 0 with runAddress 5 goes to
    // 5.
    r.address = address ? address : runAddress;
    r.payload = payload;
    r.awaitReply = awaitReply;
    // With no reply awaited, the timeout is 0, so the link does not wait after sending.
    r.timeoutMs = awaitReply ? timeoutMs : 0;
    r.secret = secret || payloadCarriesKey(payload);
    return r;
}

QString checkArgument(const Field& field, const QString& value) {
    const EncodedField e = encodeField(field, value);
    // A kind or width fault is reported first; the meaning rules only see values that encode.
    if (!e.ok()) return e.error;
    for (const MeaningRule& rule : kMeaningRules)
        if (rule.kind == field.kind && qstrcmp(rule.field, field.name) == 0 && !rule.good(value))
            return QStringLiteral("\"%1\" %2").arg(value, QLatin1StringView(rule.fault));
    return {};
}

PlanResult planRequest(const QStringList& words, const QDateTime& now) {
    if (words.isEmpty()) return {{}, QStringLiteral("no command given")};
    const QStringList args = words.mid(1);
    if (words[0] == QLatin1String("send")) return planSend(args);
    const Command* command = commandByName(words[0]);
    if (!command)
        return {
            {},
            QStringLiteral("unknown command \"%1\" (korvel commands lists them)").arg(words[0])};
    return planVocabulary(*command, args, now);
}

QByteArray clockText(const QDateTime& local) {
    const QDate d = local.date();
    const QTime t = local.time();
    // Qt's dayOfWeek gives 1 for Monday through 7 for Sunday. Tuesday 2012-08-28 10:30:45 gives
    // "10304502280812".
    return QStringLiteral("%1%2%3%4%5%6%7")
        .arg(t.hour(), 2, 10, QChar(u'0'))
        .arg(t.minute(), 2, 10, QChar(u'0'))
        .arg(t.second(), 2, 10, QChar(u'0'))
        .arg(d.dayOfWeek(), 2, 10, QChar(u'0'))
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.year() % 100, 2, 10, QChar(u'0'))
        .toLatin1();
}

QStringList argumentNames(const Command& command) {
    QStringList names;
    for (const Field* f : argumentFields(command)) {
        const QString name = QString::fromLatin1(f->name).toUpper();
        // A field with a default is shown in brackets: an "expiry" field with a default shows as
        // "[EXPIRY]".
        names << (f->value ? u'[' + name + u']' : name);
    }
    return names;
}

}  // namespace korvel::protocol
