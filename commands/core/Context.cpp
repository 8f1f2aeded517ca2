/*
 * Shared plumbing for device command handlers: error texts, the command interlock and transactions
 * through the link. runHandler runs a body only when commandsAllowed is true and turns a thrown
 * RuntimeError into a message box. Every send function goes through transact, which checks the bus
 * address, marks payloads that carry a key as secret and picks the timeout. After a reply wait,
 * transact also records the elapsed milliseconds in FormState and Text31.
 */
#include "commands/core/Context.h"

#include "commands/core/WindowLink.h"
#include "console/Language.h"
#include "console/NumberConversion.h"
#include "link/codec/FrameCodec.h"
#include "link/port/RuntimeError.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands {

namespace {

// Used as the request timeout for sends that await no reply.
constexpr int kNoReplyPauseMs = 50;

std::optional<link::Outcome> transact(Context& ctx, int address, const QByteArray& payload,
                                      bool awaitReply) {
    // An invalid address sends nothing: "Adres" is reset to "5" and, for a reply-awaiting call,
    // Text31 shows the previous tick count again.
    if (!link::isBusAddress(address)) {
        ctx.messages.show(addressMessage());
        ctx.form.setText(kAddressField, QStringLiteral("5"));
        if (awaitReply) ctx.form.setText(kTickField, QString::number(ctx.state.tickCount));
        return std::nullopt;
    }
    link::Request request;
    request.address = address;
    request.payload = payload;
    request.awaitReply = awaitReply;
    request.secret = protocol::payloadCarriesKey(payload);
    if (!awaitReply) {
        request.timeoutMs = kNoReplyPauseMs;
        return ctx.link.send(request);
    }
    request.timeoutMs = timeoutField(ctx.form);
    // The window's link reads "Timeout" afresh for the rest of a reply (WindowLink).
    link::Outcome outcome = ctx.link.send(request);
    // Microseconds to milliseconds, capped at 32767; e.g. 40,000,000 µs gives 40000 ms, which is
    // shown as 32767.
    ctx.state.tickCount = int(qMin<qint64>(outcome.elapsedUs / 1000, 32767));
    ctx.form.setText(kTickField, QString::number(ctx.state.tickCount));
    return outcome;
}

int addressFromField(Context& ctx) {
    // DeviceAddress takes the field's value before transact checks it, so even a refused address
    // is stored.
    ctx.state.deviceAddress = console::toInt16(ctx.form.text(kAddressField));
    return ctx.state.deviceAddress;
}

}  // namespace

QString addressMessage() { return console::windowText(QString::fromUtf16(kAddressMessage)); }

QString errorMessage(int number, ErrorTexts texts) {
    // Only link::PortNotOpen picks the first text of a pair; every other number picks the second.
    const bool notOpen = number == link::PortNotOpen;
    // %1 is the number; the Turkish words follow it without a blank.
    const char* words = texts == ErrorTexts::PortRequested
                            ? (notOpen ? QT_TRANSLATE_NOOP("Window", "%1istenen port açık değil")
                                       : QT_TRANSLATE_NOOP("Window", "%1başka bişi port"))
                            : (notOpen ? QT_TRANSLATE_NOOP("Window", "%1Port açık değil")
                                       : QT_TRANSLATE_NOOP("Window", "%1HATA!"));
    // e.g. a number n other than link::PortNotOpen, with PortNotOpen texts, gives "nHATA!".
    return console::windowText(QString::fromUtf8(words)).arg(number);
}

bool commandsAllowed(const Context& ctx) {
    return ctx.state.monitorState != MonitorState::Running && !ctx.link.busy() &&
           !ctx.state.quitting;
}

void reportError(Context& ctx, int number, ErrorTexts texts) {
    // An aborted transaction, or any error while quitting, shows no message box.
    if (number == link::TransactionAborted || ctx.state.quitting) return;
    ctx.messages.show(errorMessage(number, texts));
}

bool runHandler(Context& ctx, ErrorTexts texts, const std::function<void()>& body) {
    if (!commandsAllowed(ctx)) return false;
    try {
        body();
        return true;
    } catch (const link::RuntimeError& e) {
        // Only RuntimeError is caught here; any other exception leaves the handler.
        reportError(ctx, e.number(), texts);
        return false;
    }
}

std::optional<link::Outcome> sendCommand(Context& ctx, const QByteArray& payload) {
    return transact(ctx, addressFromField(ctx), payload, true);
}

std::optional<link::Outcome> sendSearch(Context& ctx, int address, const QByteArray& payload) {
    // The chosen address becomes DeviceAddress before it is checked, just as addressFromField
    // does.
    ctx.state.deviceAddress = qint16(address);
    return transact(ctx, address, payload, true);
}

bool sendNoReply(Context& ctx, const QByteArray& payload) {
    // True unless transact refused the address. No reply is awaited and nothing is judged.
    return transact(ctx, addressFromField(ctx), payload, false).has_value();
}

QString linkErrorText(int resultCode) {
    return QStringLiteral("ERROR_") + QString::number(resultCode);
}

}  // namespace korvel::commands
