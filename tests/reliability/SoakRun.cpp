/*
 * Drives a whole console against the in-process simulator for a set number of polls, injects
 * cards, keypad codes and log records at random, and checks each exchange as the simulator reports
 * it. run builds the bus, the console and the requestHandled connection, opens the port and runs
 * the monitor by button clicks, then reads the terminal's counters. Each handled request goes to
 * onPoll or onFollowUp. m_lastReply holds the last poll's reply until its follow-up clears it, and
 * m_pending holds a key for each injected event until closePoll removes it.
 */
#include "tests/reliability/SoakRun.h"

#include <QAbstractButton>
#include <QElapsedTimer>

#include "app/Console.h"
#include "console/MessageService.h"
#include "link/codec/TextCodec.h"
#include "sim/CardMemory.h"
#include "sim/SimulatorBus.h"
#include "tests/reliability/ProcessStats.h"

namespace korvel::testsupport {

namespace {

// The poll request, a single byte 11; run reads the terminal's poll count under the same code.
const QByteArray kPoll(1, char(11));
// The fixed head every answer record must start with; the card or keypad text follows it.
const QByteArray kAnswerHead = QByteArray(1, char(17)) + "+11251726112006";
constexpr int kProblemsKept = 10;

// Does nothing if the control is missing or is not a button.
void click(app::Console& console, const char* button) {
    if (auto* b = qobject_cast<QAbstractButton*>(console.window().control(QLatin1String(button))))
        b->click();
}

// The kind prefix keeps an event's keys apart, for example "card:" and "cardlog:" with the same
// uid.
QString keyOf(const char* kind, const QByteArray& body) {
    return QLatin1String(kind) + QString::fromLatin1(body);
}

}  // namespace

// Every delivered event was shown once, and every answer and acknowledgement matches an injection:
// 2 cards, 1 keypad code and 3 log records need 3 answers and 5 acknowledgements, since each card
// also yields a log record.
bool SoakReport::countsAgree() const {
    return eventsDelivered == cardsShown + keysShown + logsShown &&
           answersReceived == answersSent && acknowledgements == acksSent &&
           pollsReceived == polls && answersSent == cardsInjected + keysInjected &&
           acksSent == logsInjected + cardsInjected;
}

QStringList SoakReport::lines() const {
    // For example 50000 polls in 25000 ms give 25.0 s and 2000 polls/s; zero elapsed time prints a
    // rate of 0.
    const double seconds = elapsedMs / 1000.0;
    QStringList out;
    out << QStringLiteral("polls: %1 in %2 s (%3 polls/s)")
               .arg(polls)
               .arg(seconds, 0, 'f', 1)
               .arg(seconds > 0 ? polls / seconds : 0.0, 0, 'f', 0);
    out << QStringLiteral("injected: cards %1, keypad %2, log records %3")
               .arg(cardsInjected)
               .arg(keysInjected)
               .arg(logsInjected);
    out << QStringLiteral(
               "console: shown cards %1, keypad %2, log records %3; answers %4, "
               "acknowledgements %5")
               .arg(cardsShown)
               .arg(keysShown)
               .arg(logsShown)
               .arg(answersSent)
               .arg(acksSent);
    out << QStringLiteral(
               "terminal: polls %1, events delivered %2, answers %3, "
               "acknowledgements %4")
               .arg(pollsReceived)
               .arg(eventsDelivered)
               .arg(answersReceived)
               .arg(acknowledgements);
    out << QStringLiteral("resident memory: %1 KiB after %2 polls, %3 KiB at the end, drift %4 KiB")
               .arg(rssWarmKiB)
               .arg(warmPolls)
               .arg(rssEndKiB)
               .arg(rssEndKiB - rssWarmKiB);
    for (const QString& p : problems) out << QStringLiteral("problem: ") + p;
    // Only kProblemsKept texts are listed, so the total is added when there were more.
    if (problemCount > problems.size())
        out << QStringLiteral("... %1 problems in all").arg(problemCount);
    if (pendingAtEnd) out << QStringLiteral("events never shown: %1").arg(pendingAtEnd);
    out << (ok() ? QStringLiteral("result: OK") : QStringLiteral("result: FAILED"));
    return out;
}

SoakReport SoakRun::run() {
    sim::SimulatorBus bus;
    m_terminal = bus.addTerminal(150);
    QString error;
    // Without a pty, the report carries only this problem and nothing else is run.
    if (!bus.openPty(&error)) {
        problem(QStringLiteral("simulator: ") + error);
        return m_report;
    }
    console::PortMap ports;
    ports.map(5, bus.portPath());
    console::RecordingMessageService messages;
    app::Console console(std::move(ports), &messages);
    m_console = &console;
    QObject::connect(&bus, &sim::SimulatorBus::requestHandled, &bus,
                     [this](int, const QByteArray& payload, const QByteArray& reply) {
                         onRequest(payload, reply);
                     });
    // The warm reading is taken at a tenth of the polls, kept within 1..10000: 50000 polls give
    // 5000, 5 give 1, and 200000 give 10000.
    m_report.warmPolls = qBound(qint64(1), m_options.polls / 10, qint64(10000));

    click(console, "Command3");
    if (!console.port().isOpen()) problem(QStringLiteral("the port did not open"));
    QElapsedTimer clock;
    clock.start();
    click(console, "Command1");  // returns when the monitor has ended
    m_report.elapsedMs = clock.elapsed();
    m_report.rssEndKiB = residentKiB();

    // The monitor may only end on an "a" reply, which means nothing was left to deliver.
    if (!m_lastReply.startsWith('a'))
        problem(QStringLiteral("the monitor ended on ") + QString::fromLatin1(m_lastReply));
    if (console.window().text(QStringLiteral("Text8")) != u"Kart Yok")
        problem(QStringLiteral("last display: ") + console.window().text(QStringLiteral("Text8")));
    if (console.state().monitorState != korvel::commands::MonitorState::Stopped)
        problem(QStringLiteral("MonitorState %1").arg(int(console.state().monitorState)));
    // Any message box shown during the run counts as a problem.
    for (const QString& text : messages.texts()) problem(QStringLiteral("message: ") + text);

    const sim::TerminalCounters c = m_terminal->counters();
    m_report.eventsDelivered = c.eventsDelivered;
    m_report.answersReceived = c.answersReceived;
    m_report.acknowledgements = c.acknowledgements;
    m_report.pollsReceived = c.requestsByCode.value(11);
    m_report.pendingAtEnd = int(m_pending.size());
    // The console and the bus are locals of run, so the pointers must not outlive it.
    m_console = nullptr;
    m_terminal = nullptr;
    return m_report;
}

void SoakRun::onRequest(const QByteArray& payload, const QByteArray& reply) {
    if (payload == kPoll)
        onPoll(reply);
    else
        onFollowUp(payload);
}

// The previous poll, if it still waits for its check, had no follow-up: only "a" may do that,
// and the monitor field must say so. Then this poll is counted and perhaps followed by an event.
void SoakRun::onPoll(const QByteArray& reply) {
    // A reply still held here had no follow-up before this poll.
    if (!m_lastReply.isNull()) {
        const QString shown = m_console->window().text(QStringLiteral("Text8"));
        if (!m_lastReply.startsWith('a'))
            problem(QStringLiteral("no answer to ") + QString::fromLatin1(m_lastReply));
        else if (shown != u"Kart Yok")
            problem(QStringLiteral("\"a\" shown as ") + shown);
    }
    m_lastReply = reply;
    ++m_report.polls;
    // Memory is read once, at the warm poll, as the base for the drift.
    if (m_report.polls == m_report.warmPolls) m_report.rssWarmKiB = residentKiB();
    // Below the target each poll may inject one event; after it, Command2 is clicked once, on the
    // first "a" reply.
    if (m_report.polls < m_options.polls) {
        if (std::uniform_real_distribution<double>(0, 1)(m_rng) < m_options.eventRate) inject();
    } else if (!m_stopping && reply.startsWith('a')) {
        // Nothing queued and no log record left: the terminal is drained.
        m_stopping = true;
        click(*m_console, "Command2");
    }
}

// An answer record or an acknowledgement: the poll before it delivered the event it belongs
// to, and the monitor field shows that event now.
void SoakRun::onFollowUp(const QByteArray& payload) {
    if (m_lastReply.isNull()) {
        problem(QStringLiteral("a request with no poll before it: ") + payload.toHex());
        return;
    }
    // The first reply byte is the tag, and the event text starts at byte 3.
    const char tag = m_lastReply[0];
    const QByteArray body = m_lastReply.mid(3);
    const QString shown = m_console->window().text(QStringLiteral("Text8"));
    // Card ("b") and keypad ("t") events are answered with an answer record; keypad text gets the
    // "Tus ID: " prefix.
    if (payload.startsWith(char(17)) && (tag == 'b' || tag == 't')) {
        const QByteArray text = tag == 'b' ? body : QByteArrayLiteral("Tus ID: ") + body;
        const QString display =
            tag == 'b' ? QStringLiteral("Kart ID: ") + link::fromWire(body) : link::fromWire(text);
        if (payload != kAnswerHead + text)
            problem(QStringLiteral("answer ") + QString::fromLatin1(payload.mid(1)));
        if (shown != display) problem(display + QStringLiteral(" shown as ") + shown);
        ++m_report.answersSent;
        ++(tag == 'b' ? m_report.cardsShown : m_report.keysShown);
        closePoll(keyOf(tag == 'b' ? "card:" : "key:", body));
    } else if (payload == "o" && tag == 'd') {
        const QString display = QStringLiteral("Log Data: ") + link::fromWire(body);
        if (shown != display) problem(display + QStringLiteral(" shown as ") + shown);
        ++m_report.acksSent;
        ++m_report.logsShown;
        // A card's own record is clock (14 digits), list flag, card id.
        const bool ofCard = !body.isEmpty() && body[0] >= '0' && body[0] <= '9';
        closePoll(ofCard ? keyOf("cardlog:", body.mid(15)) : keyOf("log:", body));
    } else {
        problem(QStringLiteral("request %1 after the reply %2")
                    .arg(QString::fromLatin1(payload.toHex()), QString::fromLatin1(m_lastReply)));
    }
    // Clearing the reply marks the poll as closed, so the next onPoll does not report it.
    m_lastReply = QByteArray();
}

void SoakRun::closePoll(const QString& key) {
    // A key that is no longer pending means a second delivery or an event that was never injected.
    if (!m_pending.remove(key)) problem(key + QStringLiteral(" came through twice or unasked"));
}

void SoakRun::inject() {
    // The serial makes each injected event's text different from every other.
    const int n = ++m_serial;
    switch (m_rng() % 3) {
        case 0: {
            // n = 1 gives the uid "10000001", which fromHex turns into four card bytes; a card
            // expects both an answer and its own log record.
            const QByteArray uid = QByteArray::number(0x10000000u + uint(n), 16).toUpper();
            m_terminal->presentCard(sim::CardMemory(QByteArray::fromHex(uid)));
            m_pending << keyOf("card:", uid) << keyOf("cardlog:", uid);
            ++m_report.cardsInjected;
            break;
        }
        case 1: {
            const QByteArray code = QByteArray::number(n);
            m_terminal->typeKeypad(code);
            m_pending << keyOf("key:", code);
            ++m_report.keysInjected;
            break;
        }
        default: {
            // n = 42 gives "L0000042".
            const QByteArray record = "L" + QByteArray::number(n).rightJustified(7, '0');
            m_terminal->addLogRecord(record);
            m_pending << keyOf("log:", record);
            ++m_report.logsInjected;
            break;
        }
    }
}

void SoakRun::problem(const QString& text) {
    // Only the first kProblemsKept texts are kept, but problemCount counts every problem.
    if (m_report.problems.size() < kProblemsKept) m_report.problems << text;
    ++m_report.problemCount;
}

}  // namespace korvel::testsupport
