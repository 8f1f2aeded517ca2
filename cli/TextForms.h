#pragma once

#include <QString>

namespace korvel::cli {

// Small forms of text output shared by the commands.

// "1 request", "3 requests": the count and the noun, in the plural unless it is one (`many`,
// or the noun and "s").
QString plural(qint64 count, const char* noun, const char* many = nullptr);

// Text for a terminal: control characters (below 0x20, 0x7F) as \xNN and a backslash as \\,
// so nothing raw reaches the screen and the escapes cannot be mistaken for data. Pure.
QString escapeControls(const QString& text);

// The one progress line a run may draw on stderr (a terminal): drawn with `\r`, and cleared
// before any other line is written to stdout or stderr, so that no output runs into it.
void drawProgressLine(const QString& text);
// Clears the progress line when one is drawn; nothing otherwise.
void clearProgressLine();

}  // namespace korvel::cli
