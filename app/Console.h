#pragma once

#include <QObject>
#include <memory>

#include "commands/core/Context.h"
#include "console/InspectorWindow.h"
#include "console/MainWindow.h"
#include "console/MessageService.h"
#include "console/PortMap.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"

namespace korvel::app {

// The whole console put together: the window, the serial port, the link, the form state and
// every command handler. main() and the end-to-end tests build the same object.
class Console : public QObject {
    Q_OBJECT
public:
    // `messages` null: real message boxes over the window.
    explicit Console(console::PortMap ports, console::MessageService* messages = nullptr);
    ~Console() override;

    console::MainWindow& window() { return *m_window; }
    link::Link& link() { return *m_link; }
    link::SerialPort& port() { return *m_port; }
    commands::FormState& state() { return m_state; }
    commands::Context& context() { return *m_context; }

    // The inspector window, made on first use; it records from then on. F12 in the window
    // shows it. Keys in it stay masked unless setInspectorKeys(true) came before.
    console::InspectorWindow& inspector();
    void showInspector();
    void setInspectorKeys(bool showKeys) { m_inspectorKeys = showKeys; }

    // "Çıkış" and closing the window: ends every wait and the monitor, then the program.
    void quit();

signals:
    void quitRequested();

private:
    std::unique_ptr<console::MessageBoxService> m_ownMessages;
    console::MessageService* m_messages;
    std::unique_ptr<console::MainWindow> m_window;
    console::PortMap m_ports;
    std::unique_ptr<link::AnyPort> m_port;
    std::unique_ptr<link::Link> m_link;
    commands::FormState m_state;
    std::unique_ptr<commands::Context> m_context;
    std::unique_ptr<console::InspectorWindow> m_inspector;
    bool m_inspectorKeys = false;
};

}  // namespace korvel::app
