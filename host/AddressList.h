#pragma once

#include <QList>
#include <QString>

namespace korvel::host {

// Parses a list of bus addresses: numbers and ranges separated by commas ("150,151",
// "5-254", "5-9,150"). Pure. Returns the addresses ascending, each once, or an empty list with
// *error naming the bad item (an address outside 5..254, a reversed range, a stray character).
QList<int> parseAddressList(const QString& text, QString* error);

// Parses line speeds: "all" (the five terminal speeds) or a comma list of them ("9600,115200").
// Pure. Returns them in the order given, each once, or an empty list with *error.
QList<int> parseBaudList(const QString& text, QString* error);

}  // namespace korvel::host
