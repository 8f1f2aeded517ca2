#include "commands/monitor/OnlineMonitor.h"

#include <QCoreApplication>
#include <memory>

#include "host/AnswerPolicy.h"
#include "link/codec/TextCodec.h"
#include "link/port/RuntimeError.h"
#include "protocol/PollReply.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands::monitor {

namespace {

using console::Feedback;
using protocol::PollEventKind;

const QByteArray kPoll(1, char(protocol::code::kPoll));
const QByteArray kAck(1, char(protocol::code::kAck));

}  // namespace

void OnlineMonitor::start() {
    if (m_running || !commandsAllowed(m_ctx)) return;
    m_running = true;
    FormState& state = m_ctx.state;
    state.monitorState = MonitorState::Running;
    show(Feedback::Pending, QStringLiteral("WAIT!"));
    setControlsEnabled(false);
    // The device failing between two polls (noticed by the pump, outside any wait) ends the
    // monitor like a run-time error inside a wait: one message, not a second one for the next
    // poll on the closed port.
    const auto failure =
        QObject::connect(&m_ctx.port, &link::SerialPort::failed, &m_ctx.port, [this](int number) {
            if (!m_ctx.link.busy()) fail(number);
        });
    do {
        try {
            // A refused address has had its message; polling on would only repeat it.
            if (!cycle()) state.monitorState = MonitorState::Failed;
        } catch (const link::RuntimeError& e) {
            fail(e.number());
        }
    } while (state.monitorState == MonitorState::Running && !state.quitting);
    QObject::disconnect(failure);
    setControlsEnabled(true);
    m_running = false;
}

void OnlineMonitor::stop() { m_ctx.state.monitorState = MonitorState::Stopped; }

void OnlineMonitor::fail(int errorNumber) {
    m_ctx.state.monitorState = MonitorState::Failed;
    reportError(m_ctx, errorNumber, ErrorTexts::PortRequested);
}

void OnlineMonitor::sendOk() {
    runHandler(m_ctx, ErrorTexts::PortNotOpen, [this] { sendNoReply(m_ctx, kAck); });
}

bool OnlineMonitor::cycle() {
    // Clicks and timer events queued since the last cycle are served here; the poll's own wait
    // serves the rest, so cycles follow each other without a pause and without spinning.
    QCoreApplication::processEvents();
    if (m_ctx.state.monitorState == MonitorState::Failed) return true;  // the port failed meanwhile
    const auto outcome = sendCommand(m_ctx, kPoll);
    if (!outcome) return false;
    if (!outcome->ok()) {
        show(Feedback::LinkError, linkErrorText(outcome->resultCode));
        return true;
    }
    const protocol::PollEvent event = protocol::decodePoll(outcome->reply);
    switch (event.kind) {
        case PollEventKind::Card:
            show(Feedback::Accepted,
                 QCoreApplication::translate("Window", "Kart ID: ") + link::fromWire(event.body));
            respond(host::EventKind::Card, event.body);
            break;
        case PollEventKind::Keypad:
            show(Feedback::Accepted,
                 link::fromWire(host::defaultAnswerText(host::EventKind::Keypad, event.body)));
            respond(host::EventKind::Keypad, event.body);
            break;
        case PollEventKind::Nothing:
            show(Feedback::Accepted, QCoreApplication::translate("Window", "Kart Yok"));
            break;
        case PollEventKind::Log:
            show(Feedback::Accepted,
                 QCoreApplication::translate("Window", "Log Data: ") + link::fromWire(event.body));
            respond(host::EventKind::Log, event.body);
            break;
        case PollEventKind::ClockFault:
            show(Feedback::Accepted, QCoreApplication::translate("Window", "Saat Bozuk"));
            break;
        case PollEventKind::Unknown:
            show(Feedback::Refused, QString::fromLatin1(kRefusedText));
            break;
    }
    return true;
}

// The host layer's answer policy, sent the window's way (its waits, paints and messages).
void OnlineMonitor::respond(host::EventKind kind, const QByteArray& body) {
    const std::optional<host::HostResponse> response = host::responseTo(kind, body);
    if (!response) return;
    if (response->awaitReply)
        sendCommand(m_ctx, response->payload);
    else
        sendNoReply(m_ctx, response->payload);
}

void OnlineMonitor::show(Feedback feedback, const QString& text) {
    const QString field = console::ControlName("Text8");
    m_ctx.form.paint(field, feedback);
    m_ctx.form.setText(field, text);
}

void OnlineMonitor::setControlsEnabled(bool enabled) {
    m_ctx.form.setEnabled(kAddressField, enabled);
    m_ctx.form.setEnabled(console::ControlName("Command4"), enabled);
}

void installOnlineMonitor(Context& ctx, Binder& binder) {
    auto monitor = std::make_shared<OnlineMonitor>(ctx);
    binder.onClick(console::ControlName("Command1"), [monitor] { monitor->start(); });
    binder.onClick(console::ControlName("Command2"), [monitor] { monitor->stop(); });
    binder.onClick(console::ControlName("Command52"), [monitor] { monitor->sendOk(); });
}

}  // namespace korvel::commands::monitor
