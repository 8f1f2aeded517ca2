#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QString>
#include <vector>

namespace korvel::protocol {

// How one field of a request is written into the payload. Fields run together without
// separators, so the widths below are what the terminal counts on.
enum class FieldKind {
    Text,         // characters as given, one Windows-1254 byte each
    Digits,       // decimal digits
    HexDigits,    // hexadecimal digits
    Choice,       // one of `choices`, sent as its list position in decimal text
    AddressByte,  // a bus address 5..254, sent as the one byte of that value
    LineNumber,   // a message line 1..15, sent as its one upper-case hexadecimal digit
    Fixed,        // always `value`, whatever is asked
};

struct Field {
    const char* name;  // stable English name: the command line's argument name
    FieldKind kind = FieldKind::Text;
    int width = 0;     // > 0: exactly this many characters
    int maxWidth = 0;  // > 0: at most this many characters (0: what the payload holds)
    std::vector<const char*> choices = {};  // Choice: the items, in list order
    int firstPosition = 1;                  // Choice: the position sent for the first item
    const char* value = nullptr;            // Fixed: its bytes; otherwise a default, if any
    const char* help = "";
};

// One request the terminals understand.
struct Command {
    quint8 code;
    const char* name;                // stable English name, e.g. "set-baud"
    const char* summary;             // one line for help texts
    std::vector<Field> fields = {};  // the payload after the code byte, in order
    // Reply tags that mean the request was taken; empty for a request that gets no reply.
    const char* acceptedTags = "o";
    const char* reply = "";    // what the reply data after the tag means
    bool carriesKey = false;   // the payload holds a card key: masked in traces and captures
    bool safeToRepeat = true;  // sending it twice does no more than sending it once
    const char* group = "";    // "setting", "clock", "monitor", "list", "card", "key"
    // It only reads: nothing on the terminal or the card changes, so a client of the gateway's
    // broker may run it unless told otherwise.
    bool readOnly = false;

    bool awaitsReply() const { return acceptedTags[0] != '\0'; }
    bool accepts(int tag) const;
};

// Every request, by code. The one table: window rows, the simulator's routes, traces,
// captures, the dissector and the command line read it.
const std::vector<Command>& vocabulary();

// The command of `code` or `name`, or nullptr.
const Command* commandByCode(int code);
const Command* commandByName(QAnyStringView name);

// Whether a request payload (code byte first) carries a card key.
bool payloadCarriesKey(const QByteArray& payload);

// Code of the request that needs a name in the window code.
namespace code {
inline constexpr quint8 kCheck = 10;
inline constexpr quint8 kPoll = 11;
inline constexpr quint8 kAnswer = 17;
inline constexpr quint8 kReadCode = 30;
inline constexpr quint8 kMessageLine = 15;
inline constexpr quint8 kAck = 111;  // the character "o"
}  // namespace code

// The refusal tag that terminals use; any tag that a command does not accept is a refusal.
inline constexpr char kRefusedTag = 'n';

}  // namespace korvel::protocol
