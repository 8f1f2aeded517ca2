#pragma once

#include <QString>
#include <functional>

#include "console/Form.h"
#include "console/MessageService.h"
#include "link/Link.h"
#include "link/SerialPort.h"

namespace korvel::commands {

// Form-level state that belongs to the window rather than to the link.
struct FormState {
    qint16 monitorState = 5;   // 5 after load, 0 while online monitoring runs, 10 stopped, 50 error
    QString resultText;        // decimal text of the last failing ResultCode
    QString errorText;         // decimal text of the last trapped run-time error
    qint16 lastNewAddress = 0; // last accepted value of the "Adres yaz" field
    bool quitting = false;     // the window is closing: loops end, nothing more is shown
};

// Everything a command handler works with.
struct Context {
    console::Form& form;
    link::Link& link;
    link::SerialPort& port;
    console::MessageService& messages;
    FormState& state;
    std::function<void()> quit;   // unloads the window and ends the program
};

// Where handlers are attached: the window connects these to its controls' signals.
class Binder {
public:
    virtual ~Binder() = default;
    virtual void onClick(const QString& button, std::function<void()> handler) = 0;
    virtual void onTextChanged(const QString& field, std::function<void()> handler) = 0;
    virtual void onFocusLost(const QString& field, std::function<void()> handler) = 0;
};

// The two pairs of fixed texts that follow the error number in a command's message box.
enum class ErrorTexts {
    PortRequested,  // 8018 "istenen port açık değil", any other "başka bişi port"
    PortNotOpen,    // 8018 "Port açık değil", any other "HATA!"
};

QString errorMessage(int number, ErrorTexts texts);

// True when a device command may start: online monitoring is not running and no transaction is
// waiting (a click served inside a wait must not start a second transaction).
bool commandsAllowed(const Context& ctx);

// The frame of every device command handler: does nothing unless commandsAllowed; runs `body`;
// traps a run-time error into ErrorText and its message box. Returns false when `body` was cut
// short by an error (or not run at all).
bool runHandler(Context& ctx, ErrorTexts texts, const std::function<void()>& body);

// Shows a trapped run-time error as its handler's message box (nothing while quitting).
void reportError(Context& ctx, int number, ErrorTexts texts);

// Sets CommandCode and TxPayload and runs SendCommand. Returns false when no transaction took
// place (the address was refused with its message): the caller ends without judging ResultCode.
bool sendCommand(Context& ctx, quint8 code, const QByteArray& payload);

}  // namespace korvel::commands
