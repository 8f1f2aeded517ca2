/*
 * Gathers what the plan commands share: stderr messages prefixed with the command's name, and a
 * start sequence that parses the arguments, prints the help and reads and parses the config. It
 * also has a raw stdout writer and a size-capped file reader. configFile() only names a file once
 * start() has run, because start() stores the path it reads.
 */
#include "gateway/PlanCommand.h"

#include <QCommandLineParser>
#include <QFile>
#include <cstdio>

#include "gateway/ConfigFile.h"

namespace korvel::gateway {

namespace {

// A card list of the terminals' 10000 cards is well under a megabyte.
constexpr qint64 kLargestList = 16 * 1024 * 1024;

}  // namespace

void PlanCommand::say(const QString& message) const {
    std::fprintf(stderr, "korvel-gateway: %s: %s\n", m_name, message.toUtf8().constData());
}

// The status is returned so callers can write `return command.fail(...)` in one step.
int PlanCommand::fail(int status, const QString& message) const {
    say(message);
    return status;
}

std::optional<GatewayConfig> PlanCommand::start(QCommandLineParser& parser,
                                                const QCommandLineOption& config,
                                                const QStringList& arguments, int* status) const {
    // Every failure below sets *status, says its message and yields nothing, all in one return.
    const auto failed = [&](int code, const QString& message) {
        *status = fail(code, message);
        return std::nullopt;
    };
    if (!parser.parse(arguments)) return failed(kUsage, parser.errorText());
    // The help is checked only after a successful parse, so an unknown option is reported rather
    // than answered with help.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        *status = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return failed(
            kUsage, QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first()));
    if (!parser.isSet(config)) return failed(kUsage, QStringLiteral("no config: --config FILE"));

    // m_configFile is mutable because start() is const; it is set before the read, so configFile()
    // names the file even when reading it fails.
    m_configFile = parser.value(config);
    QString error;
    const auto text = readSmallFile(m_configFile, &error);
    if (!text) return failed(kData, error);
    ConfigParse parsed = parseConfig(*text);
    // A parse error names its place as FILE:LINE, for example "gw.conf:12: ...".
    if (!parsed.ok())
        return failed(
            kData,
            QStringLiteral("%1:%2: %3").arg(m_configFile).arg(parsed.errorLine).arg(parsed.error));
    return std::move(parsed.config);
}

void putOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

std::optional<QByteArray> readSmallFile(const QString& name, QString* error) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(name, f.errorString());
        return std::nullopt;
    }
    // The size is checked before readAll, so an oversized file is never loaded; a file of exactly
    // 16 MiB is still read.
    if (f.size() > kLargestList) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(name).arg(kLargestList);
        return std::nullopt;
    }
    return f.readAll();
}

}  // namespace korvel::gateway
