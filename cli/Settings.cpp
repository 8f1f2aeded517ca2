#include "cli/Settings.h"

#include <QCommandLineParser>

#include "link/codec/FrameCodec.h"
#include "link/codec/LineSettings.h"
#include "link/codec/PortName.h"

namespace korvel::cli {

namespace {

struct OptionSpec {
    QStringList names;
    const char* valueName;  // nullptr: a flag
    const char* variable;   // its KORVEL_* variable, if any
    const char* help;
    bool movable = true;  // may come after the command name too
};

const QList<OptionSpec>& optionSpecs() {
    static const QList<OptionSpec> specs = {
        {{"p", "port"},
         "NAME",
         "KORVEL_PORT",
         "Serial device, e.g. /dev/ttyUSB0, or a serial server tcp://HOST:PORT or "
         "rfc2217://HOST:PORT (no default)."},
        {{"b", "baud"},
         "N",
         "KORVEL_BAUD",
         "Line speed 9600|19200|38400|57600|115200, 8N1 (115200)."},
        {{"a", "address"}, "N", "KORVEL_ADDRESS", "Terminal's bus address 5..254 (150)."},
        {{"t", "timeout"}, "MS", "KORVEL_TIMEOUT", "Reply time-out 1..65535 ms (1000)."},
        {{"r", "retries"},
         "N",
         "KORVEL_RETRIES",
         "Repeat a request that got no valid reply up to N times, 0..100 (0); only requests safe "
         "to repeat."},
        {{"format"}, "FORMAT", "KORVEL_FORMAT", "Output: text, json (JSON Lines) or csv (text)."},
        {{"trace"}, nullptr, nullptr, "Show every frame on stderr, keys masked."},
        {{"trace-keys"},
         nullptr,
         nullptr,
         "With --trace, show keys too (also in a --capture file)."},
        {{"capture"},
         "FILE",
         nullptr,
         "Write every frame of the run into FILE as a pcap capture, keys masked."},
        {{"q", "quiet"}, nullptr, nullptr, "No output for accepted requests in text, no progress."},
        {{"h", "help"}, nullptr, nullptr, "Show this help.", false},
        {{"version"}, nullptr, nullptr, "Show the version.", false},
    };
    return specs;
}

// Where an option's value came from: the command line, its variable, or neither.
enum class Source { None, Option, Variable };

// The value of an option or its variable; the option wins, and given twice its last value.
QString valueOf(const QCommandLineParser& parser, const OptionSpec& spec,
                const QProcessEnvironment& env, Source* source) {
    *source = Source::Option;
    if (parser.isSet(spec.names.last())) return parser.value(spec.names.last());
    *source = Source::Variable;
    if (spec.variable && env.contains(QString::fromLatin1(spec.variable)))
        return env.value(QString::fromLatin1(spec.variable));
    *source = Source::None;
    return {};
}

// A whole decimal number within lowest..highest; otherwise why not.
QString readNumber(const QString& text, int lowest, int highest, int* out) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (ok && n >= lowest && n <= highest) {
        *out = n;
        return {};
    }
    return QStringLiteral("must be a number %1..%2").arg(lowest).arg(highest);
}

// Takes one option's value into `s`; empty, or what is wrong with the value.
QString applyOption(const OptionSpec& spec, const QString& value, Settings& s) {
    const QString name = spec.names.last();
    if (name == QLatin1String("port")) {
        s.port = value;
        QString why;
        return link::checkPortName(value, &why) ? QString() : why;
    }
    if (name == QLatin1String("baud")) {
        bool ok = false;
        s.baud = value.toInt(&ok);
        if (ok && link::terminalSpeeds().contains(s.baud)) return {};
        return QStringLiteral("must be ") + link::terminalSpeedText(QStringLiteral(" or "));
    }
    if (name == QLatin1String("address"))
        return readNumber(value, link::kMinAddress, link::kMaxAddress, &s.address);
    if (name == QLatin1String("timeout")) return readNumber(value, 1, 65535, &s.timeoutMs);
    if (name == QLatin1String("retries")) return readNumber(value, 0, 100, &s.retries);
    if (name == QLatin1String("capture")) {
        s.capturePath = value;
        return value.isEmpty() ? QStringLiteral("is an empty file name") : QString();
    }
    if (name == QLatin1String("format")) {
        if (value == QLatin1String("text"))
            s.format = Format::Text;
        else if (value == QLatin1String("json"))
            s.format = Format::Json;
        else if (value == QLatin1String("csv"))
            s.format = Format::Csv;
        else
            return QStringLiteral("must be text, json or csv");
    }
    return {};
}

// The option a word names, as `-p`, `-pVALUE`, `--port` or `--port=VALUE`; *inlineValue true
// when the word holds the value too. Null for anything else.
const OptionSpec* optionOf(const QString& word, bool* inlineValue) {
    *inlineValue = false;
    if (word.size() < 2 || word[0] != u'-' || word == QLatin1String("--")) return nullptr;
    const bool isLong = word[1] == u'-';
    const QString name = isLong ? word.mid(2).section(u'=', 0, 0) : word.mid(1, 1);
    for (const OptionSpec& spec : optionSpecs()) {
        if (!spec.names.contains(name) || (name.size() == 1) == isLong) continue;
        *inlineValue = isLong ? word.contains(u'=') : word.size() > 2;
        if (*inlineValue && !spec.valueName) return nullptr;
        return &spec;
    }
    return nullptr;
}

// The options a command defines itself under a global option's long name (scan's --timeout,
// the time-out of each probe): they stay the command's when given after its name.
bool commandOwns(const QString& command, const QString& word) {
    return command == QLatin1String("scan") &&
           (word == QLatin1String("--timeout") || word.startsWith(QLatin1String("--timeout=")));
}

// Splits the arguments into the global options (with their values, for the parser) and the
// command's words. The global options may come before or after the command name; `--` ends
// them, and words after it are all the command's.
void splitArguments(const QStringList& arguments, QStringList* options, QStringList* words) {
    *options = arguments.mid(0, 1);
    bool commandSeen = false, rest = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (rest) {
            *words << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            rest = true;
            continue;
        }
        bool inlineValue = false;
        const OptionSpec* spec = optionOf(word, &inlineValue);
        const bool global =
            spec && (!commandSeen || (spec->movable && !commandOwns(words->first(), word)));
        if (global) {
            *options << word;
            if (spec->valueName && !inlineValue && i + 1 < arguments.size())
                *options << arguments[++i];
            continue;
        }
        // Before the command, any other option word is the parser's to refuse.
        if (!commandSeen && word.startsWith(u'-') && word.size() > 1) {
            *options << word;
            continue;
        }
        *words << word;
        commandSeen = true;
    }
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env) {
    CommandLine cl;
    QStringList options;
    splitArguments(arguments, &options, &cl.words);
    QCommandLineParser parser;
    for (const OptionSpec& spec : optionSpecs())
        parser.addOption(spec.valueName ? QCommandLineOption(spec.names, QString(),
                                                             QString::fromLatin1(spec.valueName))
                                        : QCommandLineOption(spec.names));
    if (!parser.parse(options)) {
        cl.error = parser.errorText();
        return cl;
    }
    cl.words = parser.positionalArguments() + cl.words;
    const QString first = cl.words.value(0);
    if (parser.isSet(QStringLiteral("version")))
        cl.action = CommandLine::Action::Version;
    else if (parser.isSet(QStringLiteral("help")) || first == QLatin1String("help") ||
             cl.words.contains(QStringLiteral("--help")) || cl.words.contains(QStringLiteral("-h")))
        cl.action = CommandLine::Action::Help;
    else if (first == QLatin1String("commands"))
        cl.action = CommandLine::Action::Commands;
    else if (cl.words.isEmpty())
        cl.error = QStringLiteral("no command given (korvel help)");
    // Help, the version and the command list need no settings: a bad variable cannot stop them.
    if (cl.action != CommandLine::Action::Run || !cl.error.isEmpty()) return cl;
    for (const OptionSpec& spec : optionSpecs()) {
        Source source = Source::None;
        const QString value = valueOf(parser, spec, env, &source);
        if (source == Source::None || !spec.valueName) continue;
        const QString why = applyOption(spec, value, cl.settings);
        if (why.isEmpty()) continue;
        cl.error =
            source == Source::Option
                ? QStringLiteral("--%1: \"%2\" %3").arg(spec.names.last(), value, why)
                : QStringLiteral("%1=\"%2\": %3").arg(QLatin1StringView(spec.variable), value, why);
        return cl;
    }
    cl.settings.trace = parser.isSet(QStringLiteral("trace"));
    cl.settings.traceKeys = parser.isSet(QStringLiteral("trace-keys"));
    cl.settings.quiet = parser.isSet(QStringLiteral("quiet"));
    return cl;
}

QString optionsHelp() {
    QString out;
    for (const OptionSpec& spec : optionSpecs()) {
        QStringList forms;
        for (const QString& n : spec.names)
            forms << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        QString left = forms.join(QStringLiteral(", "));
        if (spec.valueName) left += u' ' + QString::fromLatin1(spec.valueName);
        QString help = QString::fromLatin1(spec.help);
        if (spec.variable) help += QStringLiteral(" [%1]").arg(QLatin1StringView(spec.variable));
        out += QStringLiteral("  %1 %2\n").arg(left, -24).arg(help);
    }
    return out;
}

}  // namespace korvel::cli
