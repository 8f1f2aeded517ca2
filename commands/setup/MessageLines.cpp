#include "commands/setup/MessageLines.h"

#include <QCoreApplication>
#include <memory>

#include "link/codec/FrameCodec.h"
#include "link/codec/TextCodec.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands::setup {

namespace {

using console::Feedback;

}  // namespace

QString MessageLines::fieldOf(int line) {
    static constexpr console::ControlName kFields[] = {
        "Text11", "Text12", "Text13", "Text14", "Text15", "Text16", "Text17", "Text18",
        "Text19", "Text20", "Text21", "Text22", "Text23", "Text24", "Text25"};
    return kFields[line - 1];
}

void MessageLines::write() {
    runHandler(m_ctx, ErrorTexts::PortRequested, [this] {
        for (int line = 1; line <= kLineCount; ++line) {
            // The failing line stays Pending, and later lines are neither sent nor repainted.
            if (!writeLine(line)) return;
        }
    });
}

// One line's transaction. False when none took place (the address was refused), which ends
// the click without judging anything.
bool MessageLines::writeLine(int line) {
    const QString field = fieldOf(line);
    m_ctx.form.paint(field, Feedback::Pending);

    QByteArray payload;
    payload += char(protocol::code::kMessageLine);
    // The record is the message-line code, the line number as HexDigitCode gives it, then the
    // field's text in wire form.
    payload += char(link::HexDigitCode(line));
    payload += link::toWire(m_ctx.form.text(field));
    const auto outcome = sendCommand(m_ctx, payload);
    if (!outcome) return false;

    switch (protocol::judge(protocol::commandByCode(protocol::code::kMessageLine), *outcome)) {
        case protocol::Verdict::LinkFailure:
            m_ctx.form.paint(field, Feedback::LinkError);
            break;
        case protocol::Verdict::Refused:
            m_ctx.form.paint(field, Feedback::Refused);
            break;
        // Accepted and any other verdict paint the line Accepted.
        default:
            m_ctx.form.paint(field, Feedback::Accepted);
    }
    return true;
}

void MessageLines::lineChanged(int line) {
    const QString field = fieldOf(line);
    const QString text = m_ctx.form.text(field);
    QString& lastAccepted = m_lastAccepted[line - 1];
    // A text of exactly kMaxLength characters is still accepted.
    if (text.size() <= kMaxLength) {
        lastAccepted = text;
        return;
    }
    m_ctx.messages.show(
        QCoreApplication::translate("Window", "Maxiumum 21 karakter yazabilirsiniz"));
    // Putting the old text back runs this handler again, which stores it again.
    m_ctx.form.setText(field, QString(lastAccepted));
}

void installMessageLines(Context& ctx, Binder& binder) {
    // Shared by the handlers, so it lives exactly as long as the window's connections.
    auto lines = std::make_shared<MessageLines>(ctx);
    binder.onClick(console::ControlName("Command12"), [lines] { lines->write(); });
    // Each handler captures its own line number, so one MessageLines serves every field.
    for (int line = 1; line <= MessageLines::kLineCount; ++line)
        binder.onTextChanged(MessageLines::fieldOf(line),
                             [lines, line] { lines->lineChanged(line); });
}

}  // namespace korvel::commands::setup
