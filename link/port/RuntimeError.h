#pragma once

#include <stdexcept>
#include <string>

namespace korvel::link {

// Run-time error numbers. Command handlers show them as decimal digits followed by their own
// fixed text; 8005 and 8018 are the two that the messages single out.
enum ErrorNumber : int {
    InvalidProcedureCall = 5,     // a payload too long for the length byte, or an address outside
                                  // 5..254: nothing is sent
    Overflow = 6,                 // a number outside the range of its integer type
    TypeMismatch = 13,            // a field text that is not a number
    InvalidPropertyValue = 380,   // a time-out outside 1..65535 ms
    PortNumberInvalid = 8002,     // no device of the port's name exists
    PortAlreadyOpen = 8005,       // "Port Ac" on an open port
    PortUnavailable = 8010,       // the device exists but cannot be opened (busy, no permission,
                                  // no serial device: the detail says which when known)
    PortSettingsRejected = 8015,  // the device refused the line settings
    PortNotOpen = 8018,           // an operation that needs an open port
    PortIoError = 8020,           // the device failed or vanished while open; the port is closed
    LinkBusy = 8098,              // a request made while another one waits; nothing is sent
    TransactionAborted = 8099,    // the console is shutting down; never shown to the operator
};

// The one exception type of the console: a run-time error with its number. The transaction
// procedures raise it and trap nothing; command handlers trap it and show its message box.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(int number, const std::string& detail = {})
        : std::runtime_error(detail.empty() ? std::to_string(number) : detail), m_number(number) {}
    int number() const { return m_number; }

private:
    int m_number;
};

}  // namespace korvel::link
