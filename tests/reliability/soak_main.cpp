// korvel-soak: online monitoring of the whole console against the in-process simulator for a
// number of polls with random events; prints the counts of both sides and the memory drift.
// Exit code 0 when every event was shown and answered exactly once, 1 otherwise.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "tests/reliability/SoakRun.h"

using namespace korvel;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run of online monitoring."));
    parser.addHelpOption();
    const QCommandLineOption polls(QStringLiteral("polls"),
                                   QStringLiteral("Polls with events (default 100000)."),
                                   QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the event generator (default 1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("Chance of a new event after a poll (default 0.05)."), QStringLiteral("P"),
        QStringLiteral("0.05"));
    parser.addOptions({polls, seed, rate});
    parser.process(application);

    testsupport::SoakOptions options;
    bool ok1 = false, ok2 = false, ok3 = false;
    options.polls = parser.value(polls).toLongLong(&ok1);
    options.seed = parser.value(seed).toUInt(&ok2);
    options.eventRate = parser.value(rate).toDouble(&ok3);
    if (!ok1 || !ok2 || !ok3 || options.polls < 1 || options.eventRate < 0 ||
        options.eventRate > 1) {
        std::fprintf(stderr, "korvel-soak: --polls N (>= 1), --seed S, --rate P (0..1)\n");
        return 2;
    }
    std::printf("soak: %lld polls, seed %u, event rate %g\n", options.polls, options.seed,
                options.eventRate);
    std::fflush(stdout);
    const testsupport::SoakReport report = testsupport::SoakRun(options).run();
    for (const QString& line : report.lines()) std::printf("%s\n", qPrintable(line));
    return report.ok() ? 0 : 1;
}
