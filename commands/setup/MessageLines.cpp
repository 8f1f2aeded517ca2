#include "commands/setup/MessageLines.h"

#include <memory>

#include "link/FrameCodec.h"
#include "link/ReplyValidator.h"
#include "link/TextCodec.h"

namespace korvel::commands::setup {

namespace {

using console::Feedback;

constexpr int kLineCode = 15;

}  // namespace

QString MessageLines::fieldOf(int line) { return QStringLiteral("Text%1").arg(10 + line); }

void MessageLines::write() {
    runHandler(m_ctx, ErrorTexts::PortRequested, [this] {
        m_ctx.link.setCommandCode(kLineCode);
        for (int line = 1; line <= kLineCount; ++line) {
            if (!writeLine(line)) return;
        }
    });
}

// One line's transaction. False when none took place (the address was refused), which ends
// the click without judging anything.
bool MessageLines::writeLine(int line) {
    link::Link& l = m_ctx.link;
    const QString field = fieldOf(line);
    m_ctx.form.paint(field, Feedback::Pending);

    QByteArray payload;
    payload += char(l.commandCode());
    payload += char(link::HexDigitCode(line));
    payload += link::toWire(m_ctx.form.text(field));
    l.setTxPayload(payload);
    if (l.SendCommand() != link::SendStatus::Done) return false;

    if (l.resultCode() != link::ResultOk) {
        m_ctx.form.paint(field, Feedback::LinkError);
        m_ctx.state.resultText = QString::number(l.resultCode());
    } else {
        m_ctx.form.paint(field, l.replyTag() == 'o' ? Feedback::Accepted : Feedback::Refused);
    }
    return true;
}

void MessageLines::lineChanged(int line) {
    const QString field = fieldOf(line);
    const QString text = m_ctx.form.text(field);
    QString& lastAccepted = m_lastAccepted[line - 1];
    if (text.size() <= kMaxLength) {
        lastAccepted = text;
        return;
    }
    m_ctx.messages.show(QString::fromUtf16(u"Maxiumum 21 karakter yazabilirsiniz"));
    // Putting the old text back runs this handler again, which stores it again.
    m_ctx.form.setText(field, QString(lastAccepted));
}

void installMessageLines(Context& ctx, Binder& binder) {
    // Shared by the handlers, so it lives exactly as long as the window's connections.
    auto lines = std::make_shared<MessageLines>(ctx);
    binder.onClick(QStringLiteral("Command12"), [lines] { lines->write(); });
    for (int line = 1; line <= MessageLines::kLineCount; ++line)
        binder.onTextChanged(MessageLines::fieldOf(line),
                             [lines, line] { lines->lineChanged(line); });
}

}  // namespace korvel::commands::setup
