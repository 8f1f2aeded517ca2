#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "gateway/GatewayConfig.h"

class QCommandLineOption;
class QCommandLineParser;

namespace korvel::gateway {

// What the plan commands (plan-cards, plan-meals) share: their exit statuses, their messages on
// stderr, and their start: the arguments parsed, the help printed, the config read.
class PlanCommand {
public:
    static constexpr int kUsage = 64;
    static constexpr int kData = 65;

    explicit PlanCommand(const char* name) : m_name(name) {}

    // "korvel-gateway: NAME: message" on stderr.
    void say(const QString& message) const;
    int fail(int status, const QString& message) const;

    // Parses `arguments` with `parser` (whose options, `config` among them, the caller added),
    // prints the help when asked, then reads and checks the config file `config` names. The
    // config, or nothing with *status: 0 after the help, else the exit status (said on stderr).
    std::optional<GatewayConfig> start(QCommandLineParser& parser, const QCommandLineOption& config,
                                       const QStringList& arguments, int* status) const;
    // The config file start() read.
    QString configFile() const { return m_configFile; }

private:
    const char* m_name;
    mutable QString m_configFile;
};

// Writes bytes to stdout as they are.
void putOut(const QByteArray& bytes);

// The bytes of a list's or config's file, at most 16 MiB, or nothing with *error.
std::optional<QByteArray> readSmallFile(const QString& name, QString* error);

}  // namespace korvel::gateway
