#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "console/Binder.h"
#include "console/ControlName.h"
#include "console/Form.h"
#include "console/MessageService.h"
#include "console/PortMap.h"
#include "link/engine/Link.h"
#include "link/port/SerialPort.h"

namespace korvel::commands {

using console::Binder;

// The command interlock. Commands act only while it is not Running. The values are the window's
// own MonitorState numbers.
enum class MonitorState : qint16 {
    Loaded = 5,    // after the window has loaded
    Running = 0,   // online monitoring runs: every command is inert
    Stopped = 10,  // after "Online Stop" (and on quitting)
    Failed = 50,   // a run-time error ended the monitor
};

// Form-level state of the window, shared by the handlers.
struct FormState {
    MonitorState monitorState = MonitorState::Loaded;
    qint16 deviceAddress = 0;   // DeviceAddress: "Adres" as last accepted; "Ara" sets it too
    int tickCount = 0;          // Text31 of the last transaction that awaited a reply
    qint16 lastNewAddress = 0;  // last accepted value of the "Adres yaz" field
    bool quitting = false;      // the window is closing: loops end, nothing more is shown
};

// Everything a command handler works with.
struct Context {
    console::Form& form;
    link::Link& link;
    link::SerialPort& port;
    const console::PortMap& ports;  // the "Com Port" numbers' names
    console::MessageService& messages;
    FormState& state;
    std::function<void()> quit;  // unloads the window and ends the program
};

// The link strip's fields that several handlers use.
inline constexpr console::ControlName kAddressField = "Text3";   // "Adres"
inline constexpr console::ControlName kTimeoutField = "Text27";  // "Timeout"
inline constexpr console::ControlName kTickField = "Text31";     // milliseconds of the last wait

// The address message of the "Adres" field and of a refused transaction.
inline constexpr char16_t kAddressMessage[] = u"Adres değeri 5 - 255 aralığında olmalıdır.";

// kAddressMessage in the window's language.
QString addressMessage();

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

// The window's transactions. Each reads "Timeout" (Text27) when a reply is awaited, refuses an
// address outside 5..254 with the address message and "Adres" reset to "5" (then returns
// nullopt: no transaction took place and nothing may be judged), sends through the link, and
// shows the elapsed milliseconds in Text31 after a reply wait. Run-time errors are thrown.
//
// To the address in "Adres" (Text3), which becomes DeviceAddress.
std::optional<link::Outcome> sendCommand(Context& ctx, const QByteArray& payload);
// To an address the caller chose ("Ara"); "Adres" is not read.
std::optional<link::Outcome> sendSearch(Context& ctx, int address, const QByteArray& payload);
// To the address in "Adres", then a 50 ms pause; nothing is judged and Text31 stays.
bool sendNoReply(Context& ctx, const QByteArray& payload);

// "ERROR_" and a link failure's code: the text a result field shows for it.
QString linkErrorText(int resultCode);
// What the card, check and monitor fields show for a refusal: the text of result code 2001,
// whatever the refusal.
inline constexpr char kRefusedText[] = "ERROR_2001";

}  // namespace korvel::commands
