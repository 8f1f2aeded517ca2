#pragma once

#include <QString>
#include <array>

#include "commands/core/Context.h"

namespace korvel::commands::setup {

// The fifteen message lines Text11..Text25: "Paremetre Yaz" writes them one transaction per
// line, and each line field is held to 21 characters. One instance per window.
class MessageLines {
public:
    static constexpr int kLineCount = 15;
    static constexpr int kMaxLength = 21;

    explicit MessageLines(Context& ctx) : m_ctx(ctx) {}

    // "Paremetre Yaz": lines 1..15 in order, each read just before its own transaction and
    // painted by its own outcome. A run-time error or a refused address ends the click.
    void write();
    // Change handler of line `line` (1..15): a text over 21 characters is refused with a
    // message and replaced by the line's last accepted text.
    void lineChanged(int line);

    // The field of line `line` (1..15): "Text11".."Text25".
    static QString fieldOf(int line);

private:
    bool writeLine(int line);

    Context& m_ctx;
    std::array<QString, kLineCount> m_lastAccepted;
};

// Attaches "Paremetre Yaz" and the fifteen change handlers, sharing one MessageLines.
void installMessageLines(Context& ctx, Binder& binder);

}  // namespace korvel::commands::setup
