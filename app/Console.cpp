/*
 * Assembles the console from its parts: the message service, the main window, the port, the link
 * and the command context. They are made in that order because each later part takes references to
 * earlier ones. Then every command handler is installed and every button gets its tooltip. Closing
 * the window and the context's quit callback both lead to quit(). The quitting flag makes quit()
 * act once: it stops the monitor, aborts the link, closes the windows and emits quitRequested.
 */
#include "app/Console.h"

#include <QCoreApplication>
#include <QShortcut>

#include "commands/ButtonTips.h"
#include "commands/Commands.h"
#include "commands/core/WindowLink.h"

namespace korvel::app {

Console::Console(console::PortMap ports, console::MessageService* messages)
    : m_ports(std::move(ports)) {
    // A message box service is owned here only when the caller gives none.
    if (!messages) {
        m_ownMessages = std::make_unique<console::MessageBoxService>();
        messages = m_ownMessages.get();
    }
    m_messages = messages;
    m_window = std::make_unique<console::MainWindow>();
    // Only an owned service is attached to the window; a caller's service is left alone.
    if (m_ownMessages) m_ownMessages->setParent(m_window.get());
    m_port = std::make_unique<link::AnyPort>();
    m_link = std::make_unique<commands::WindowLink>(*m_port, *m_window);
    // The context holds references to the members made above and to m_state, so it must come after
    // them.
    m_context = std::make_unique<commands::Context>(commands::Context{
        *m_window, *m_link, *m_port, m_ports, *m_messages, m_state, [this] { quit(); }});
    commands::installAll(*m_context, *m_window);
    for (const console::ControlSpec& spec : console::controlTable())
        if (spec.kind == console::ControlKind::Button)
            m_window->control(spec.name)->setToolTip(commands::buttonTip(spec.name));
    // If the close that quit() itself does emits closing again, the quitting flag makes that
    // second call return at once.
    connect(m_window.get(), &console::MainWindow::closing, this, &Console::quit);
    // No visible control: the window's layout stays as it is.
    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), m_window.get());
    f12->setContext(Qt::WindowShortcut);
    connect(f12, &QShortcut::activated, this, &Console::showInspector);
}

console::InspectorWindow& Console::inspector() {
    // The key-masking choice is read only here, at creation, so setInspectorKeys() after this has
    // no effect on it.
    if (!m_inspector)
        m_inspector = std::make_unique<console::InspectorWindow>(*m_link, m_inspectorKeys);
    return *m_inspector;
}

void Console::showInspector() {
    console::InspectorWindow& window = inspector();
    window.show();
    window.raise();
    window.activateWindow();
}

Console::~Console() {
    // Marked as quitting first, as quit() does, then any waiting transaction is aborted while the
    // link still exists.
    m_state.quitting = true;
    m_link->abort();
}

void Console::quit() {
    if (m_state.quitting) return;
    m_state.quitting = true;
    // A running monitor ends after its cycle.
    m_state.monitorState = commands::MonitorState::Stopped;
    m_link->abort();  // a waiting transaction ends now
    m_window->close();
    if (m_inspector) m_inspector->close();
    emit quitRequested();
}

}  // namespace korvel::app
