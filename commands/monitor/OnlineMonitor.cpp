#include "commands/monitor/OnlineMonitor.h"

#include <QCoreApplication>
#include <memory>

#include "link/ReplyValidator.h"
#include "link/RuntimeError.h"
#include "link/TextCodec.h"

namespace korvel::commands::monitor {

namespace {

using console::Feedback;

constexpr quint8 kPollCode = 11;
constexpr quint8 kAnswerCode = 17;
constexpr quint8 kSendOkCode = 111;  // the character "o"
constexpr char kAnswerHead[] = "+11251726112006";
constexpr qsizetype kBodyFrom = 3;  // tag and two characters that are neither shown nor sent

constexpr qint16 kRunning = 0;
constexpr qint16 kStopped = 10;
constexpr qint16 kFailed = 50;

}  // namespace

void OnlineMonitor::start() {
    if (m_running || !commandsAllowed(m_ctx)) return;
    m_running = true;
    FormState& state = m_ctx.state;
    state.monitorState = kRunning;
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
            if (!cycle()) state.monitorState = kFailed;
        } catch (const link::RuntimeError& e) {
            fail(e.number());
        }
    } while (state.monitorState <= 1 && !state.quitting);
    QObject::disconnect(failure);
    setControlsEnabled(true);
    m_running = false;
}

void OnlineMonitor::stop() { m_ctx.state.monitorState = kStopped; }

void OnlineMonitor::fail(int errorNumber) {
    m_ctx.state.monitorState = kFailed;
    reportError(m_ctx, errorNumber, ErrorTexts::PortRequested);
}

void OnlineMonitor::sendOk() {
    runHandler(m_ctx, ErrorTexts::PortNotOpen, [this] {
        m_ctx.link.setCommandCode(kSendOkCode);
        m_ctx.link.setTxPayload(QByteArray(1, char(kSendOkCode)));
        m_ctx.link.SendNoReply();
    });
}

bool OnlineMonitor::cycle() {
    // Clicks and timer events queued since the last cycle are served here; the poll's own wait
    // serves the rest, so cycles follow each other without a pause and without spinning.
    QCoreApplication::processEvents();
    if (m_ctx.state.monitorState == kFailed) return true;  // the port failed meanwhile
    if (!sendCommand(m_ctx, kPollCode, {})) return false;

    link::Link& l = m_ctx.link;
    if (l.resultCode() != link::ResultOk) {
        m_ctx.state.resultText = QString::number(l.resultCode());
        show(Feedback::LinkError, QStringLiteral("ERROR_") + m_ctx.state.resultText);
        return true;
    }
    const QByteArray body = l.replyData().mid(kBodyFrom);
    switch (l.replyTag()) {
        case 'b':
            show(Feedback::Accepted, QStringLiteral("Kart ID: ") + link::fromWire(body));
            answer(body);
            break;
        case 't': {
            const QByteArray keypad = QByteArrayLiteral("Tus ID: ") + body;
            show(Feedback::Accepted, link::fromWire(keypad));
            answer(keypad);
            break;
        }
        case 'a':
            show(Feedback::Accepted, QStringLiteral("Kart Yok"));
            break;
        case 'd':
            show(Feedback::Accepted, QStringLiteral("Log Data: ") + link::fromWire(body));
            l.setTxPayload(QByteArrayLiteral("o"));  // CommandCode stays at the poll's 11
            l.SendNoReply();
            break;
        case 'e':
            show(Feedback::Accepted, QStringLiteral("Saat Bozuk"));
            break;
        default:
            show(Feedback::Refused, QStringLiteral("ERROR_2001"));
            break;
    }
    return true;
}

void OnlineMonitor::answer(const QByteArray& text) {
    sendCommand(m_ctx, kAnswerCode, QByteArray(kAnswerHead) + text);
}

void OnlineMonitor::show(Feedback feedback, const QString& text) {
    const QString field = QStringLiteral("Text8");
    m_ctx.form.paint(field, feedback);
    m_ctx.form.setText(field, text);
}

void OnlineMonitor::setControlsEnabled(bool enabled) {
    m_ctx.form.setEnabled(QStringLiteral("Text3"), enabled);
    m_ctx.form.setEnabled(QStringLiteral("Command4"), enabled);
}

void installOnlineMonitor(Context& ctx, Binder& binder) {
    auto monitor = std::make_shared<OnlineMonitor>(ctx);
    binder.onClick(QStringLiteral("Command1"), [monitor] { monitor->start(); });
    binder.onClick(QStringLiteral("Command2"), [monitor] { monitor->stop(); });
    binder.onClick(QStringLiteral("Command52"), [monitor] { monitor->sendOk(); });
}

}  // namespace korvel::commands::monitor
