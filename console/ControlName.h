/*
 * Lists every control name of the window and defines ControlName, a type that can only be built
 * from a listed name or from nothing. isControlName scans the list in a constant evaluation.
 * ControlName's consteval constructor calls it and throws on a miss, which makes the
 * initialization ill-formed, so a misspelt name fails the build instead of failing a lookup at run
 * time. A ControlName keeps only the pointer it was given, so the text must outlive it, as string
 * literals do. It converts to QString or Latin-1 text where the window wants the name.
 */
#pragma once

#include <QString>
#include <cstddef>
#include <string_view>

namespace korvel::console {

// The name of every control of the window: the one list the control table's rows and every
// name the code refers to are checked against (the table by its test, the code when built).
inline constexpr std::string_view kControlNames[] = {
    "Combo1",       "Combo2",       "Combo3",         "Combo4",
    "Combo5",       "Combo6",       "Combo7",         "Combo8",
    "Combo9",       "Combo10",      "Combo11",        "Combo12",
    "Combo13",      "Combo14",      "Combo15",        "Combo16",
    "Command1",     "Command2",     "Command3",       "Command4",
    "Command5",     "Command6",     "Command7",       "Command8",
    "Command9",     "Command10",    "Command11",      "Command12",
    "Command13",    "Command14",    "Command15",      "Command16",
    "Command17",    "Command18",    "Command19",      "Command20",
    "Command21",    "Command22",    "Command23",      "Command24",
    "Command25",    "Command26",    "Command27",      "Command28",
    "Command29",    "Command30",    "Command31",      "Command32",
    "Command33",    "Command34",    "Command35",      "Command36",
    "Command37",    "Command38",    "Command39",      "Command40",
    "Command41",    "Command42",    "Command43",      "Command44",
    "Command45",    "Command46",    "Command47",      "Command48",
    "Command49",    "Command50",    "Command51",      "Command52",
    "Command53",    "Command54",    "Command55",      "Command56",
    "Command57",    "Command58",    "Command59",      "Label5",
    "Label6",       "Label7",       "LabelAdres",     "LabelBaudrate",
    "LabelCardAsn", "LabelCardId",  "LabelCardName",  "LabelCardSkt",
    "LabelCardTip", "LabelComPort", "LabelKanalBlok", "LabelKanalSektor",
    "LabelMealGun", "LabelMealHak", "LabelMealOgun",  "LabelMealSaatler",
    "LabelMealTip", "LabelMealVar", "LabelTimeout",   "Text1",
    "Text2",        "Text3",        "Text4",          "Text5",
    "Text6",        "Text7",        "Text8",          "Text9",
    "Text10",       "Text11",       "Text12",         "Text13",
    "Text14",       "Text15",       "Text16",         "Text17",
    "Text18",       "Text19",       "Text20",         "Text21",
    "Text22",       "Text23",       "Text24",         "Text25",
    "Text26",       "Text27",       "Text28",         "Text29",
    "Text30",       "Text31",       "Text32",         "Text33",
    "Text34",       "Text35",       "Text36",         "Text37",
    "Text38",       "Text39",       "Text40",         "Text41",
    "Text42",       "Text43",       "Text44",         "Text45",
    "Text46",       "Text47",       "Text48",         "Text49",
    "Text50",       "Text51",       "Text52",         "Text53",
    "Text54",       "Text55",       "Text56",         "Text57",
    "Text58",       "Text59",       "Text60",         "Text61",
    "Text62",       "Text63",       "Text64",         "Text65",
    "Text66",       "Text67",       "Text68",         "Text69",
    "Text70",       "Text71",       "Text72",         "Text73",
    "Text74",       "Text75",       "Text76",         "Text77",
    "Text78",       "Text79",       "Text80",         "Text81",
    "Text82",       "Text83",       "Text84",         "Text85",
    "Text86",       "Text87",       "Text88",         "Text89",
    "Text90",       "Text91",       "Text92",         "Text93",
    "Text94",       "Text95",       "Text96",         "Text97",
    "Text98",       "Text99",       "Text100",
};

// A linear comparison against every entry. Being consteval, it can only run during compilation, so
// the search costs nothing at run time.
consteval bool isControlName(std::string_view name) {
    for (std::string_view known : kControlNames)
        if (known == name) return true;
    return false;
}

// A control's name, as the code refers to it: a name that is in kControlNames or none at all.
// A misspelt name does not compile.
class ControlName {
public:
    // The empty state: the pointer is null, the value tests false, and it compares equal only to
    // another empty ControlName.
    constexpr ControlName() = default;
    // Lets nullptr stand for "no control", giving the same empty state as the default constructor.
    consteval ControlName(std::nullptr_t) {}
    // consteval makes every call a constant expression, so the argument must be known at compile
    // time, typically a literal such as "Text4".
    consteval ControlName(const char* name) : m_name(name) {
        // A throw reached during constant evaluation is not a constant expression, so a name
        // missing from kControlNames breaks the build; this line never runs in the program.
        if (!isControlName(name)) throw "not the name of a control of the window";
    }

    // Explicit, so a ControlName cannot slip into integer contexts. It is true only when a name is
    // held.
    constexpr explicit operator bool() const { return m_name != nullptr; }
    // Hands back the stored pointer itself, which is null for an empty ControlName.
    const char* latin1() const { return m_name; }
    // Implicit, so a ControlName can be passed wherever a QString control name is expected. Every
    // listed name is plain ASCII, so Latin-1 decoding leaves it unchanged.
    operator QString() const { return QString::fromLatin1(m_name); }
    // Compares spelled text, not pointers, so equal literals stored at different addresses still
    // match. A null side is treated as an empty string, which no listed name equals, so an empty
    // ControlName equals only another empty one.
    friend constexpr bool operator==(ControlName a, ControlName b) {
        return std::string_view(a.m_name ? a.m_name : "") ==
               std::string_view(b.m_name ? b.m_name : "");
    }

private:
    // Null means no control. Otherwise it points at constant text that was checked against
    // kControlNames when the value was built.
    const char* m_name = nullptr;
};

}  // namespace korvel::console
