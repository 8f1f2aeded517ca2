#pragma once

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <random>

namespace korvel::sim {
class Terminal;
}
namespace korvel::app {
class Console;
}

namespace korvel::testsupport {

struct SoakOptions {
    qint64 polls = 100000;  // polls with events; a few more follow to drain the terminal
    quint32 seed = 1;
    double eventRate = 0.05;  // chance that a poll is followed by a new card, keypad or log event
};

struct SoakReport {
    qint64 polls = 0;
    int cardsInjected = 0, keysInjected = 0, logsInjected = 0;
    // What the console showed in the monitor field and sent back, seen at the line.
    int cardsShown = 0, keysShown = 0, logsShown = 0, answersSent = 0, acksSent = 0;
    // The terminal's own counters.
    int eventsDelivered = 0, answersReceived = 0, acknowledgements = 0, pollsReceived = 0;
    int pendingAtEnd = 0;  // injected events never shown and answered
    QStringList problems;  // the first few deviations
    int problemCount = 0;
    qint64 warmPolls = 0, rssWarmKiB = 0, rssEndKiB = 0, elapsedMs = 0;

    // Console and terminal agree on every count, and every injected event came through.
    bool countsAgree() const;
    bool ok() const { return problemCount == 0 && countsAgree() && pendingAtEnd == 0; }
    QStringList lines() const;
};

// Online monitoring of the whole console against the in-process simulator for a number of
// polls, with random card, keypad and log events. Each event has a unique body, so that its
// display in the monitor field and its answer or acknowledgement are checked exactly once;
// each poll's display is checked when the console's next request reaches the terminal.
class SoakRun {
public:
    explicit SoakRun(const SoakOptions& options) : m_options(options), m_rng(options.seed) {}
    // Runs to the end (the window's event loop is served meanwhile) and returns the report.
    SoakReport run();

private:
    void onRequest(const QByteArray& payload, const QByteArray& reply);
    void onPoll(const QByteArray& reply);
    void onFollowUp(const QByteArray& payload);
    void closePoll(const QString& key);
    void inject();
    void problem(const QString& text);

    SoakOptions m_options;
    std::mt19937 m_rng;
    SoakReport m_report;
    app::Console* m_console = nullptr;
    sim::Terminal* m_terminal = nullptr;
    QSet<QString> m_pending;  // keys of events injected and not yet shown and answered
    QByteArray m_lastReply;   // the reply to the last poll while its outcome is unchecked
    bool m_stopping = false;
    int m_serial = 0;
};

}  // namespace korvel::testsupport
