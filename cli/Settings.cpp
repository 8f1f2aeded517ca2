#include "cli/Settings.h"

#include <QCommandLineParser>

#include "link/FrameCodec.h"
#include "link/LineSettings.h"
#include "link/PortName.h"

namespace korvel::cli {

namespace {

struct OptionSpec {
    QStringList names;
    const char* valueName;  // nullptr: a flag
    const char* variable;   // its KORVEL_* variable, if any
    const char* help;
};

const QList<OptionSpec>& optionSpecs() {
    static const QList<OptionSpec> specs = {
        {{"p", "port"}, "NAME", "KORVEL_PORT", "Serial device, e.g. /dev/ttyUSB0 (no default)."},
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
        {{"h", "help"}, nullptr, nullptr, "Show this help."},
        {{"version"}, nullptr, nullptr, "Show the version."},
    };
    return specs;
}

// The value of an option or its variable; `given` false when neither is set.
QString valueOf(const QCommandLineParser& parser, const OptionSpec& spec,
                const QProcessEnvironment& env, bool* given) {
    *given = true;
    if (parser.isSet(spec.names.last())) return parser.value(spec.names.last());
    if (spec.variable && env.contains(QString::fromLatin1(spec.variable)))
        return env.value(QString::fromLatin1(spec.variable));
    *given = false;
    return {};
}

// A whole decimal number within lowest..highest, or an error naming the option.
bool readNumber(const QString& text, const OptionSpec& spec, int lowest, int highest, int* out,
                QString* error) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (ok && n >= lowest && n <= highest) {
        *out = n;
        return true;
    }
    *error = QStringLiteral("--%1: \"%2\" must be a number %3..%4")
                 .arg(spec.names.last(), text)
                 .arg(lowest)
                 .arg(highest);
    return false;
}

bool applyOption(const OptionSpec& spec, const QString& value, Settings& s, QString* error) {
    const QString name = spec.names.last();
    if (name == QLatin1String("port")) {
        s.port = value;
        if (link::checkPortName(value, error)) return true;
        *error = QStringLiteral("--port: ") + *error;
        return false;
    }
    if (name == QLatin1String("baud")) {
        bool ok = false;
        s.baud = value.toInt(&ok);
        if (ok && link::terminalSpeeds().contains(s.baud)) return true;
        *error = QStringLiteral("--baud: \"%1\" must be %2")
                     .arg(value, link::terminalSpeedText(QStringLiteral(" or ")));
        return false;
    }
    if (name == QLatin1String("address"))
        return readNumber(value, spec, link::kMinAddress, link::kMaxAddress, &s.address, error);
    if (name == QLatin1String("timeout"))
        return readNumber(value, spec, 1, 65535, &s.timeoutMs, error);
    if (name == QLatin1String("retries")) return readNumber(value, spec, 0, 100, &s.retries, error);
    if (name == QLatin1String("capture")) {
        s.capturePath = value;
        if (!value.isEmpty()) return true;
        *error = QStringLiteral("--capture: empty file name");
        return false;
    }
    if (name == QLatin1String("format")) {
        if (value == QLatin1String("text"))
            s.format = Format::Text;
        else if (value == QLatin1String("json"))
            s.format = Format::Json;
        else if (value == QLatin1String("csv"))
            s.format = Format::Csv;
        else {
            *error = QStringLiteral("--format: \"%1\" must be text, json or csv").arg(value);
            return false;
        }
    }
    return true;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env) {
    CommandLine cl;
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    for (const OptionSpec& spec : optionSpecs())
        parser.addOption(spec.valueName ? QCommandLineOption(spec.names, QString(),
                                                             QString::fromLatin1(spec.valueName))
                                        : QCommandLineOption(spec.names));
    if (!parser.parse(arguments)) {
        cl.error = parser.errorText();
        return cl;
    }
    for (const OptionSpec& spec : optionSpecs()) {
        bool given = false;
        const QString value = valueOf(parser, spec, env, &given);
        if (given && spec.valueName && !applyOption(spec, value, cl.settings, &cl.error)) return cl;
    }
    cl.settings.trace =
        parser.isSet(QStringLiteral("trace")) || parser.isSet(QStringLiteral("trace-keys"));
    cl.settings.traceKeys = parser.isSet(QStringLiteral("trace-keys"));
    cl.settings.quiet = parser.isSet(QStringLiteral("quiet"));
    cl.words = parser.positionalArguments();
    const QString first = cl.words.value(0);
    if (parser.isSet(QStringLiteral("version")))
        cl.action = CommandLine::Action::Version;
    else if (parser.isSet(QStringLiteral("help")) || first == QLatin1String("help"))
        cl.action = CommandLine::Action::Help;
    else if (first == QLatin1String("commands"))
        cl.action = CommandLine::Action::Commands;
    else if (cl.words.isEmpty())
        cl.error = QStringLiteral("no command given (korvel help)");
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
