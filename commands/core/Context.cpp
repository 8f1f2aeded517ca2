#include "commands/core/Context.h"

#include "link/RuntimeError.h"

namespace korvel::commands {

QString errorMessage(int number, ErrorTexts texts) {
    const bool notOpen = number == link::PortNotOpen;
    const char16_t* words = texts == ErrorTexts::PortRequested
                                ? (notOpen ? u"istenen port açık değil" : u"başka bişi port")
                                : (notOpen ? u"Port açık değil" : u"HATA!");
    return QString::number(number) + QString::fromUtf16(words);
}

bool commandsAllowed(const Context& ctx) {
    return ctx.state.monitorState != 0 && !ctx.link.busy() && !ctx.state.quitting;
}

void reportError(Context& ctx, int number, ErrorTexts texts) {
    ctx.state.errorText = QString::number(number);
    if (number == link::TransactionAborted || ctx.state.quitting) return;
    ctx.messages.show(errorMessage(number, texts));
}

bool runHandler(Context& ctx, ErrorTexts texts, const std::function<void()>& body) {
    if (!commandsAllowed(ctx)) return false;
    try {
        body();
        return true;
    } catch (const link::RuntimeError& e) {
        reportError(ctx, e.number(), texts);
        return false;
    }
}

bool sendCommand(Context& ctx, quint8 code, const QByteArray& payload) {
    ctx.link.setCommandCode(code);
    ctx.link.setTxPayload(char(code) + payload);
    return ctx.link.SendCommand() == link::SendStatus::Done;
}

}  // namespace korvel::commands
