// korvel: every terminal request from the command line, for scripts and people.
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <cstdio>

#include "cli/CommandRunners.h"
#include "cli/ExitStatus.h"
#include "cli/HelpText.h"
#include "cli/Reporter.h"
#include "cli/Settings.h"
#include "korvel/Version.h"

using namespace korvel::cli;

namespace {

// Always returns ExitOk, so a caller can return the result of printing directly.
int print(const QString& text, FILE* to = stdout) {
    std::fputs(text.toUtf8().constData(), to);
    return ExitOk;
}

int help(const QStringList& words) {
    // The words ["help", "scan"] and ["scan"] both name scan. ["help"] alone names nothing and
    // prints the general help.
    const QString name = words.value(0) == QLatin1String("help") ? words.value(1) : words.value(0);
    if (name.isEmpty()) return print(generalHelp());
    const QString text = commandHelp(name);
    // An empty help text means no such command: it is reported on stderr and the run ends with the
    // usage status.
    if (text.isEmpty()) {
        std::fprintf(stderr, "korvel: help: unknown command \"%s\" (korvel commands lists them)\n",
                     name.toUtf8().constData());
        return ExitUsage;
    }
    return print(text);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvel"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(korvel::kVersion));

    const CommandLine cl =
        parseCommandLine(QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment());
    // A command-line error ends the run with the usage status before any reporter or runner is
    // created.
    if (!cl.error.isEmpty()) {
        std::fprintf(stderr, "korvel: %s\n", cl.error.toUtf8().constData());
        return ExitUsage;
    }
    switch (cl.action) {
        case CommandLine::Action::Version:
            return print(QStringLiteral("korvel %1\n").arg(QLatin1StringView(korvel::kVersion)));
        case CommandLine::Action::Help:
            return help(cl.words);
        case CommandLine::Action::Commands:
            return print(commandList());
        case CommandLine::Action::Run:
            break;
    }
    // Only the Run action gets past the switch. The reporter takes its output format and quiet
    // flag from the parsed settings.
    const QString command = cl.words[0];
    Reporter reporter(cl.settings.format, cl.settings.quiet);
    // Commands with runners of their own are matched by name, and every other command word falls
    // through to runSingle.
    if (command == QLatin1String("import-cards") || command == QLatin1String("import-meals"))
        return runImport(cl.settings, reporter, cl.words);
    if (command == QLatin1String("export-meals"))
        return runMealExport(cl.settings, reporter, cl.words);
    if (command == QLatin1String("batch")) return runBatch(cl.settings, reporter, cl.words);
    if (command == QLatin1String("scan")) return runScan(cl.settings, reporter, cl.words);
    if (command == QLatin1String("monitor")) return runMonitor(cl.settings, reporter, cl.words);
    if (command == QLatin1String("collect-logs"))
        return runCollectLogs(cl.settings, reporter, cl.words);
    return runSingle(cl.settings, reporter, cl.words);
}
