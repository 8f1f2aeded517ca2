#pragma once

#include <QString>
#include <QStringList>

namespace korvel::commands {

// What a button puts on the wire, for its tooltip and its test.
struct ButtonWire {
    QStringList requests;  // vocabulary names, in the order a click sends them
    QStringList reads;     // controls read, "Control → field" where one feeds a request field
    QStringList fixed;     // "field = value" sent whatever the window shows
    QStringList painted;   // controls painted with the outcome
    const char* note = nullptr;  // a Turkish sentence for handlers that do more than send
};

// The wire facts of `button` from its command row and the vocabulary, or from the small table
// of the buttons with handlers of their own; empty requests for a button that sends nothing.
ButtonWire buttonWire(const QString& button);

// The tooltip of `button` in the installed language: what it sends (request names and codes
// from the vocabulary), which controls it reads and which it paints. Empty for no button.
QString buttonTip(const QString& button);

}  // namespace korvel::commands
