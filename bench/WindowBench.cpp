/*
 * Drives the whole console offscreen against a simulator process. ShownConsole builds the console
 * with port 5 mapped to the simulator's device and opens the port. monitoring interleaves short
 * monitoring runs with raw-client blocks on the same simulator and reports rates, CPU and their
 * ratio. addressSearch times the search click over 5..254. Both time the click call itself, which
 * returns only when the handler's work is over.
 */
#include "bench/WindowBench.h"

#include <QAbstractButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/Console.h"
#include "bench/RawClient.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "console/MessageService.h"

namespace korvel::bench {

namespace {

// The port number typed into Text66 and mapped to the simulator's device.
constexpr int kPortNumber = 5;
constexpr int kSearchTimeoutMs = 20;
constexpr int kSearchFrom = 5;
constexpr int kSearchTo = 254;
constexpr int kSearchRepetitions = 3;  // a search takes five seconds
constexpr int kTurns = 4;              // monitoring runs and raw client blocks per repetition

// The console as the program builds it, its port number 5 mapped to `device`, message boxes
// recorded, the window shown offscreen and the port opened with "Port Aç".
class ShownConsole {
public:
    // Text66 is set before Command3 is clicked, so the click opens port 5, which is already mapped
    // to `device`.
    explicit ShownConsole(const std::string& device) {
        console::PortMap ports;
        ports.map(kPortNumber, QString::fromStdString(device));
        m_console = std::make_unique<app::Console>(std::move(ports), &m_messages);
        m_console->window().show();
        setText("Text66", QString::number(kPortNumber));
        click("Command3");
    }

    app::Console& console() { return *m_console; }
    // A missing control, or one that is not a button, makes this a no-op.
    void click(console::ControlName button) {
        auto* b = qobject_cast<QAbstractButton*>(window().control(button));
        if (b) b->click();
    }
    QString text(console::ControlName name) { return window().text(name); }
    void setText(console::ControlName name, const QString& text) { window().setText(name, text); }
    // Message boxes the handlers would have shown.
    const QStringList& messages() const { return m_messages.texts(); }

private:
    console::MainWindow& window() { return m_console->window(); }

    // Declared before m_console, so it is built first and destroyed after the console that was
    // given its address.
    console::RecordingMessageService m_messages;
    std::unique_ptr<app::Console> m_console;
};

bool startSim(SimProcess& sim, RawClient* raw, const BenchSetup& setup,
              const std::vector<std::string>& args) {
    std::string error;
    // The raw client opens the simulator's path only once the simulator has started; with no raw
    // client, only the start counts.
    if (sim.start(setup.simProgram(), args, &error) && (!raw || raw->open(sim.path(), &error)))
        return true;
    std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
    return false;
}

// One monitoring run of `ms`: "Online Start", then "Online Stop" from a timer. Returns the polls
// answered, counted at the link.
int monitorRun(ShownConsole& c, int ms) {
    int count = 0;
    const auto counting = QObject::connect(&c.console().link(), &link::Link::exchanged,
                                           [&count](const link::Request& r, const link::Outcome&) {
                                               // Only requests awaiting a reply count as polls.
                                               if (r.awaitReply) ++count;
                                           });
    // The stop click arrives from the event loop that the monitor's own waits run.
    QTimer::singleShot(ms, &c.console(), [&c] { c.click("Command2"); });
    // Returns only after the timer's stop click, so the count is complete here; disconnecting
    // stops later exchanges from adding to a dead local.
    c.click("Command1");
    QObject::disconnect(counting);
    return count;
}

}  // namespace

bool WindowBench::monitoring(Report& report, bool inspector) {
    SimProcess sim;
    RawClient raw;
    if (!startSim(sim, &raw, m_setup, {})) return false;
    ShownConsole console(sim.path());
    if (inspector) console.console().showInspector();
    const std::string poll = pollRequest();
    const auto rawPoll = [&] { return raw.transact(poll) == 'a'; };
    // A warm-up batch whose result is discarded.
    runBatch(200, rawPoll);
    std::vector<double> rawRates, monitorRates, ratios, rawCpu, monitorCpu;
    int polls = 0;
    for (int r = 0; r < m_setup.repetitions; ++r) {
        // Short turns of each, so that both see the same load of the machine.
        Meter rawMeter;
        double cycles = 0, seconds = 0, cpu = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            // Alternates who goes first by turn and by repetition: r = 0 runs raw first in turns 0
            // and 2, r = 1 in turns 1 and 3.
            const bool rawFirst = (turn + r) % 2 == 0;
            // With the defaults, 2000 / 4 = 500 polls per raw block and 500 ms per monitoring run.
            if (rawFirst) rawMeter.run(m_setup.transactions / kTurns, rawPoll);
            const double t0 = wallUs();
            const double cpu0 = cpuUs();
            cycles += monitorRun(console, m_setup.monitorMs / kTurns);
            // Process CPU over the run, so the window and event loop are included in the per-cycle
            // figure.
            cpu += cpuUs() - cpu0;
            seconds += (wallUs() - t0) / 1e6;
            if (!rawFirst) rawMeter.run(m_setup.transactions / kTurns, rawPoll);
        }
        polls += int(cycles);
        rawRates.push_back(rawMeter.result().txPerSecond);
        rawCpu.push_back(rawMeter.result().cpuUsPerTx);
        monitorCpu.push_back(cpu / cycles);
        monitorRates.push_back(cycles / seconds);
        // One ratio per repetition; the reported figure is their median, e.g. 800/s against 1000/s
        // gives 0.8, which passes the 0.6 bound.
        ratios.push_back(monitorRates.back() / rawRates.back());
    }
    // Checked once, after the last stop: no card shown, monitor stopped, and no message box
    // raised.
    const bool sane =
        console.text("Text8") == QStringLiteral("Kart Yok") &&
        console.console().state().monitorState == korvel::commands::MonitorState::Stopped &&
        console.messages().isEmpty();
    const auto counters = sim.control("counters", 3);
    const double ratio = median(ratios);
    const std::string s = inspector ? "monitoring, inspector shown" : "monitoring";
    report.row(s, "polls answered during monitoring", polls, "");
    report.row(s, "raw client polls/s", median(rawRates), "1/s");
    report.row(s, "monitor cycles/s (window live)", median(monitorRates), "1/s");
    report.row(s, "raw client CPU per poll", median(rawCpu), "us");
    report.row(s, "monitor CPU per cycle", median(monitorCpu), "us");
    report.row(s, "monitor / raw (median of ratios)", ratio, "x", ">= 0.6", ratio >= 0.6);
    report.row(s, "ended as stopped, \"Kart Yok\" shown", sane ? 1 : 0, "", "1", sane);
    if (inspector) {
        const int rows = console.console().inspector().frames().rowCount();
        report.row(s, "rows in the inspector", rows, "");
    }
    report.note(s + ", monitor / raw by repetition: " + formatValues(ratios));
    if (!counters.empty()) report.note("simulator after " + s + ": " + counters.front());
    report.result(inspector ? "monitor_rate_ratio_inspector" : "monitor_rate_ratio", ratio);
    return true;
}

bool WindowBench::addressSearch(Report& report) {
    SimProcess sim;
    if (!startSim(sim, nullptr, m_setup, {"--address", std::to_string(kSearchTo)})) return false;
    ShownConsole console(sim.path());
    console.setText("Text59", QString::number(kSearchFrom));
    console.setText("Text60", QString::number(kSearchTo));
    console.setText("Text27", QString::number(kSearchTimeoutMs));
    std::vector<double> seconds;
    bool found = true;
    for (int r = 0; r < kSearchRepetitions; ++r) {
        const double t0 = wallUs();
        console.click("Command40");
        seconds.push_back((wallUs() - t0) / 1e6);
        // Stays true only if every repetition ends showing OK254.
        found = found && console.text("Text1") == QStringLiteral("OK254");
    }
    // Addresses 5..253 time out: 249 silent ones, then the answer at 254.
    const double silent = kSearchTo - kSearchFrom;
    // 249 × 20 ms = 4.98 s, plus the median raw round trip for the one reply.
    const double ideal = silent * kSearchTimeoutMs / 1000.0 + m_setup.rawRttMedianUs / 1e6;
    const double measured = median(seconds);
    const std::string s = "address search";
    report.row(s, "\"Ara\" 5..254, time-out 20 ms", measured, "s");
    // Divides by all 250 addresses probed, the silent ones and the answering one.
    report.row(s, "per address", measured / (silent + 1) * 1000, "ms");
    report.row(s, "ideal: 249 time-outs + one round trip", ideal, "s");
    report.row(s, "over the ideal", (measured / ideal - 1) * 100, "%");
    report.row(s, "found the terminal (OK254)", found ? 1 : 0, "", "1", found);
    report.result("ara_seconds", measured);
    return true;
}

}  // namespace korvel::bench
