/*
 * Builds the one table of terminal requests and serves lookups into it by code, by name and by
 * payload. makeVocabulary gives each command its code, its fields in payload order and its
 * accepted reply tags, using small Field and Command shorthands. vocabulary keeps the result in a
 * function-local static, so the Command and Field pointers it hands out stay valid for the
 * program's life. commandByCode and commandByName both return pointers into that same static
 * table, and payloadCarriesKey reads it through commandByCode.
 */
#include "protocol/Vocabulary.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/codec/LineSettings.h"

namespace korvel::protocol {

namespace {

using enum FieldKind;

// Field shorthands for the table below.
Field text(const char* name, int maxWidth, const char* help) {
    // A Text field with only an upper bound: width stays 0, so any length up to maxWidth is
    // accepted, e.g. a name of at most 21 characters.
    return {.name = name, .kind = Text, .maxWidth = maxWidth, .help = help};
}
// A fixed-width field of any kind: width > 0 demands exactly that many characters, e.g. add-card's
// 8 hexadecimal digits of id.
Field exact(const char* name, FieldKind kind, int width, const char* help) {
    return {.name = name, .kind = kind, .width = width, .help = help};
}
// Like text but for any kind, e.g. a sector of one or two decimal digits.
Field upTo(const char* name, FieldKind kind, int maxWidth, const char* help) {
    return {.name = name, .kind = kind, .maxWidth = maxWidth, .help = help};
}
// The terminals' line speeds as the list items of set-baud.
std::vector<const char*> speedTexts() {
    // The byte arrays live in a static because the items handed out below are raw char pointers
    // into them; they must outlive every Field that holds them, which a local list would not.
    static const QList<QByteArray> texts = [] {
        QList<QByteArray> out;
        for (int speed : link::terminalSpeeds()) out << QByteArray::number(speed);
        return out;
    }();
    // Each call returns a fresh vector of pointers into the same static texts, in the order
    // link::terminalSpeeds gives.
    std::vector<const char*> items;
    for (const QByteArray& text : texts) items.push_back(text.constData());
    return items;
}

// A Choice sends the chosen item's list position. firstPosition is what the first item sends: with
// 1 the third item sends 3, and with 0 it sends 2.
Field choice(const char* name, std::vector<const char*> items, int firstPosition) {
    return {.name = name,
            .kind = Choice,
            .choices = std::move(items),
            .firstPosition = firstPosition,
            .help = "one of the listed values"};
}

// A single setting: one field, the reply only says whether it was taken.
Command setting(quint8 code, const char* name, const char* summary, std::vector<Field> fields,
                const char* tags = "o") {
    // Uses accepted tags "o" unless told otherwise and puts the command in the "setting" group;
    // select-channel is the one caller that passes "C".
    return {.code = code,
            .name = name,
            .summary = summary,
            .fields = std::move(fields),
            .acceptedTags = tags,
            .group = "setting"};
}

// The card memory's block address: sector digits, block digit, key letter.
std::vector<Field> blockAddress() {
    // The three fields run together in payload order, e.g. sector "9", block "2" and key "A" give
    // "92A". The sector takes one or two digits, while the block and the key take exactly one
    // character each.
    return {upTo("sector", Digits, 2, "sector 0..15"), exact("block", Digits, 1, "block 0..3"),
            exact("key", Text, 1, "key letter A or B")};
}
// Appends one more field after the address, e.g. write-block's 32 hexadecimal digits of data.
std::vector<Field> blockAddressAnd(Field more) {
    std::vector<Field> fields = blockAddress();
    fields.push_back(std::move(more));
    return fields;
}

// clang-format off
std::vector<Command> makeVocabulary() {
    // Shared by the yes/no settings. With firstPosition 1, "no" sends 1 and "yes" sends 2;
    // set-time-control uses 0, so it sends 0 and 1.
    const std::vector<const char*> noYes = {"no", "yes"};
    // Members left out of an entry keep Command's defaults: accepted tags "o", no key, safe to
    // repeat and not read-only. An empty acceptedTags, as ack has, means awaitsReply is false. The
    // codes must all differ, because commandByCode holds one pointer per code and a later entry
    // with the same code would replace the earlier one.
    return {
        // Checks and online monitoring.
        {.code = 10, .name = "check", .summary = "ask whether the terminal answers",
         .group = "monitor", .readOnly = true},
        {.code = 11, .name = "poll", .summary = "fetch the terminal's next event",
         .acceptedTags = "btade",
         .reply = "b card, t keypad code, a nothing, d log record, e clock fault; the body starts "
                  "after two characters",
         .group = "monitor"},
        {.code = 17, .name = "answer", .summary = "answer a card or keypad event",
         .fields = {upTo("record", Text, 251, "\"+\" or \"-\", 14 digits, then the text to show")},
         .safeToRepeat = false, .group = "monitor"},
        {.code = 111, .name = "ack", .summary = "acknowledge the log record the last poll delivered",
         .acceptedTags = "", .safeToRepeat = false, .group = "monitor"},
        {.code = 30, .name = "read-code", .summary = "read the terminal's model, version and serial",
         .acceptedTags = "f", .reply = "6 characters model, 5 version, 5 serial",
         .group = "monitor", .readOnly = true},

        // The twenty single settings.
        // Not repeated: once taken, the terminal answers only at its new address.
        {.code = 18, .name = "set-address", .summary = "give the terminal a new bus address",
         .fields = {{.name = "new-address", .kind = AddressByte, .help = "bus address 5..254"}},
         .safeToRepeat = false, .group = "setting"},
        setting(19, "set-baud", "set the terminal's line speed",
                {choice("baud", speedTexts(), 1)}),
        setting(12, "set-relay-time", "set how long the relay holds, in seconds",
                {choice("seconds", {"0.5", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 0)}),
        setting(13, "set-direction", "set the passage direction",
                {choice("direction", {"in", "out", "in-out"}, 1)}),
        setting(14, "set-logo", "choose the logo shown",
                {choice("logo", {"1", "2", "3", "4", "5", "6", "7", "8"}, 1)}),
        setting(24, "set-working-type", "set online, offline or both (on-off)",
                {choice("type", {"online", "offline", "on-off"}, 1)}),
        setting(96, "set-device-type", "set the terminal's device type",
                {choice("type", {"GKS", "YKS", "PDKS", "OTKP", "STAL", "MKOY", "AGKS", "PKS",
                                 "SKR"}, 1)}),
        setting(97, "set-anti-passback", "set the anti-passback mode",
                {choice("mode", {"off", "global", "local"}, 1)}),
        setting(98, "set-main-door", "say whether this is the main door", {choice("main", noYes, 1)}),
        setting(99, "set-keypad", "say whether a keypad is fitted", {choice("keypad", noYes, 1)}),
        setting(100, "set-time-control", "turn time control off (no) or on (yes)",
                {choice("control", noYes, 0)}),
        setting(200, "set-time", "write the time setting",
                {upTo("time", HexDigits, 4, "e.g. 003C")}),
        setting(101, "set-protocol", "set client or server protocol",
                {choice("protocol", {"client", "server"}, 0)}),
        setting(44, "set-relay-pull", "set the relay pull/release value",
                {upTo("value", Digits, 4, "")}),
        setting(227, "set-reason", "write a reason text",
                {exact("number", Digits, 2, ""), text("text", 21, "")}),
        setting(102, "set-debug-mode", "choose normal or debug mode",
                {choice("mode", {"normal", "debug"}, 0)}),
        setting(103, "set-data-type", "set how card numbers are shown",
                {choice("type", {"8hex", "10dec", "8dec", "10hex"}, 1)}),
        setting(130, "select-channel", "select the terminal's channel",
                {upTo("channel", Text, 2, "letters or digits, e.g. C1")}, "C"),
        setting(104, "set-open-close", "write the open/close setting",
                {upTo("value", Digits, 2, "")}),
        setting(105, "set-code-present", "write the code-present setting",
                {upTo("value", Digits, 2, "")}),

        // Message lines and clock.
        {.code = 15, .name = "write-message-line", .summary = "write one of the 15 message lines",
         .fields = {{.name = "line", .kind = LineNumber, .help = "line 1..15"},
                    text("text", 21, "")},
         .group = "setting"},
        {.code = 21, .name = "write-clock", .summary = "set the terminal's clock",
         .fields = {exact("clock", Digits, 14, "HHMMSSWWDDMMYY (WW weekday 01 Monday)")},
         .group = "clock"},
        {.code = 22, .name = "read-clock", .summary = "read the terminal's clock",
         .acceptedTags = "c", .reply = "HHMMSSWWDDMMYY", .group = "clock",
         .readOnly = true},
        {.code = 23, .name = "calibrate-clock", .summary = "calibrate the terminal's clock",
         .fields = {{.name = "data", .kind = Text, .maxWidth = 3, .value = "5",
                     .help = "calibration data; terminals expect \"5\""}},
         .group = "clock"},

        // Card list, log memory, meal list.
        {.code = 31, .name = "add-card", .summary = "add a card to the list (a known id is replaced)",
         .fields = {exact("id", HexDigits, 8, "card id"),
                    exact("type", Digits, 2, "card type"),
                    exact("expiry", Digits, 6, "expiry date DDMMYY"),
                    exact("asn", Text, 8, ""),
                    text("name", 21, "card holder")},
         .group = "list"},
        {.code = 33, .name = "delete-card", .summary = "delete a card from the list",
         .fields = {upTo("id", HexDigits, 16, "card id")}, .group = "list"},
        {.code = 32, .name = "erase-cards", .summary = "erase the whole card list",
         .group = "list"},
        {.code = 248, .name = "card-count", .summary = "read how many cards the list holds",
         .acceptedTags = "z", .reply = "the count in decimal", .group = "list", .readOnly = true},
        {.code = 249, .name = "log-count", .summary = "read how many log records are stored",
         .acceptedTags = "z", .reply = "the count in decimal", .group = "list", .readOnly = true},
        {.code = 250, .name = "erase-logs", .summary = "erase the whole log memory",
         .fields = {{.name = "confirm", .kind = Fixed, .value = "DEL"}}, .group = "list"},
        {.code = 34, .name = "write-meal", .summary = "write a meal list entry",
         .fields = {exact("type", Digits, 2, ""), exact("day", Digits, 2, ""),
                    exact("meal", Digits, 2, ""), exact("on", Digits, 2, ""),
                    exact("times", Digits, 8, "HHMMHHMM"),
                    exact("entitlement", Digits, 2, "")},
         .group = "list"},
        {.code = 247, .name = "read-meal", .summary = "read a meal list entry",
         .fields = {exact("type", Digits, 2, ""), exact("day", Digits, 2, ""),
                    exact("meal", Digits, 2, "")},
         .acceptedTags = "t", .reply = "on (2), times HHMMHHMM, entitlement (2)", .group = "list",
         .readOnly = true},

        // The card at the antenna.
        {.code = 52, .name = "select", .summary = "select the card at the antenna",
         .acceptedTags = "b", .reply = "2 hexadecimal digits SAK, then the UID in hexadecimal",
         .group = "card", .readOnly = true},
        {.code = 54, .name = "login", .summary = "log in to a sector of the card",
         .fields = {exact("selector", Text, 2, "key selector, e.g. A1"),
                    exact("key", HexDigits, 12, "")},
         .carriesKey = true, .group = "card"},
        {.code = 55, .name = "read-block", .summary = "read a block as hexadecimal digits",
         .fields = blockAddress(), .acceptedTags = "g", .reply = "",
         .group = "card", .readOnly = true},
        {.code = 58, .name = "write-block", .summary = "write a block from hexadecimal digits",
         .fields = blockAddressAnd(exact("data", HexDigits, 32, "")),
         .group = "card"},
        {.code = 71, .name = "read-text", .summary = "read a block of the working sector as text",
         .fields = {exact("block", Digits, 1, "block 0..3")}, .acceptedTags = "g",
         .reply = "the block's 16 bytes", .group = "card", .readOnly = true},
        {.code = 70, .name = "write-text", .summary = "write text into a block of the working sector",
         .fields = {exact("block", Digits, 1, "block 0..3"), text("text", 16, "")},
         .group = "card"},
        {.code = 56, .name = "read-value", .summary = "read a value block",
         .fields = blockAddress(), .acceptedTags = "i", .reply = "the value, 8 hexadecimal digits",
         .group = "card", .readOnly = true},
        {.code = 59, .name = "write-value", .summary = "format a block as a value block",
         .fields = blockAddressAnd(exact("value", HexDigits, 8, "")),
         .group = "card"},
        {.code = 62, .name = "inc-value", .summary = "add to a value block",
         .fields = blockAddressAnd(exact("amount", HexDigits, 8, "")),
         .safeToRepeat = false, .group = "card"},
        {.code = 63, .name = "dec-value", .summary = "subtract from a value block",
         .fields = blockAddressAnd(exact("amount", HexDigits, 8, "")),
         .safeToRepeat = false, .group = "card"},

        // Keys and the working sector.
        {.code = 61, .name = "write-key", .summary = "write a key of a sector onto the card",
         .fields = {exact("selector", Text, 2, "sector digit and key letter, e.g. 1A"),
                    exact("key", HexDigits, 12, "")},
         .carriesKey = true, .group = "key"},
        {.code = 85, .name = "write-master-keys", .summary = "give the reader its two master keys",
         .fields = {exact("key1", HexDigits, 32, ""),
                    exact("key2", HexDigits, 32, "")},
         .carriesKey = true, .group = "key"},
        {.code = 120, .name = "set-reading-key", .summary = "give the reader its reading key",
         .fields = {exact("key", HexDigits, 12, "")}, .carriesKey = true,
         .group = "key"},
        {.code = 142, .name = "set-reader-key", .summary = "give the reader its own key A or B",
         .fields = {exact("letter", Text, 1, "A or B"),
                    exact("key", HexDigits, 12, "")},
         .carriesKey = true, .group = "key"},
        {.code = 121, .name = "set-sector-block",
         .summary = "choose the working sector and block as one text, e.g. 90",
         .fields = {upTo("choice", Text, 14, "sector digits then block digit, e.g. 90")},
         .group = "key"},
        {.code = 140, .name = "write-sector-block",
         .summary = "choose the working sector and block as two numbers",
         .fields = {upTo("sector", Digits, 2, "sector 0..15"),
                    exact("block", Digits, 1, "block 0..3")},
         .group = "key"},
    };
}
// clang-format on

}  // namespace

// Tags outside 1..255 are turned away before strchr runs. A tag of 0 would otherwise match the
// string's terminating null, and a value past 255 is no character. An empty list refuses every
// tag; poll's "btade" accepts 'd'.
bool Command::accepts(int tag) const {
    return tag > 0 && tag < 256 && std::strchr(acceptedTags, tag) != nullptr;
}

// C++ initialises a function-local static once, even when several threads call at the same time,
// so every caller gets the same table and pointers into it never move.
const std::vector<Command>& vocabulary() {
    static const std::vector<Command> table = makeVocabulary();
    return table;
}

const Command* commandByCode(int code) {
    // Looked up on every transaction (key masking), so an index by code, built once.
    static const std::array<const Command*, 256> byCode = [] {
        // Value-initialised, so a code that no command uses reads as nullptr.
        std::array<const Command*, 256> index{};
        // c.code is a quint8, so it always lands in one of the 256 slots.
        for (const Command& c : vocabulary()) index[c.code] = &c;
        return index;
    }();
    // The bounds check keeps ints such as -1 or 300 from indexing the array; both give nullptr.
    return code >= 0 && code < 256 ? byCode[size_t(code)] : nullptr;
}

const Command* commandByName(QAnyStringView name) {
    const auto& table = vocabulary();
    // A linear, case-sensitive search over the whole name, so "Set-Baud" finds nothing; the first
    // match in table order is returned.
    const auto it = std::find_if(table.begin(), table.end(), [name](const Command& c) {
        return QAnyStringView::compare(name, QLatin1StringView(c.name)) == 0;
    });
    // The pointer refers into the static table and stays valid for as long as the program runs.
    return it == table.end() ? nullptr : &*it;
}

bool payloadCarriesKey(const QByteArray& payload) {
    // An empty payload has no code byte. quint8 turns a negative char into 0..255 before the
    // lookup, e.g. byte 0xF8 is read as 248, not -8.
    if (payload.isEmpty()) return false;
    const Command* c = commandByCode(quint8(payload[0]));
    // A code the table lacks is treated as carrying no key.
    return c && c->carriesKey;
}

}  // namespace korvel::protocol
