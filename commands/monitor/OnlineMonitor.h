#pragma once

#include <QByteArray>
#include <QString>

#include "commands/core/Context.h"
#include "console/Feedback.h"
#include "host/MonitorEvent.h"

namespace korvel::commands::monitor {

// The console standing in for the terminal's host: "Online Start" polls the terminal without
// pause, shows each event in Text8 and answers card and keypad events or acknowledges log
// records, until "Online Stop", a run-time error or quitting ends it. MonitorState 0 keeps
// every other command inert meanwhile.
class OnlineMonitor {
public:
    explicit OnlineMonitor(Context& ctx) : m_ctx(ctx) {}

    // "Online Start": runs the monitor and returns only when it has ended. Does nothing while
    // it already runs, while another command's transaction waits, or while quitting.
    void start();
    // "Online Stop": MonitorState 10; a running monitor ends after the cycle in flight.
    void stop();
    // "SendOk": the acknowledgement "o" (code 111) by hand, no reply awaited; inert while the
    // monitor runs.
    void sendOk();

private:
    // One poll and its follow-up. False when no poll went out (the address was refused).
    bool cycle();
    // A run-time error ends the monitor: MonitorState 50 and the error's message box.
    void fail(int errorNumber);
    void show(console::Feedback feedback, const QString& text);
    // The host layer's answer policy for a card, keypad or log event: the answer record (its
    // outcome is not judged) or the acknowledgement.
    void respond(host::EventKind kind, const QByteArray& body);
    void setControlsEnabled(bool enabled);

    Context& m_ctx;
    bool m_running = false;
};

// Attaches "Online Start", "Online Stop" and "SendOk".
void installOnlineMonitor(Context& ctx, Binder& binder);

}  // namespace korvel::commands::monitor
