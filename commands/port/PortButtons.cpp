#include <QCoreApplication>
#include <string>

#include "commands/port/PortCommands.h"
#include "console/Language.h"
#include "console/NumberConversion.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/LineSettings.h"
#include "link/codec/PortName.h"
#include "link/port/RuntimeError.h"

namespace korvel::commands::port {

namespace {

// `whenBusy` and the other wording: %1 the error number, %2 the port number, run together.
QString portMessage(int number, const char* whenBusy, int portNumber) {
    const char* words = number == link::PortAlreadyOpen
                            ? whenBusy
                            : QT_TRANSLATE_NOOP("Window", "%1başka bişi port%2");
    return console::windowText(QString::fromUtf8(words)).arg(number).arg(portNumber);
}

// "Port Ac" and "Port Kapa" follow the port: only the one that makes sense is enabled. The
// one going off is disabled first, so keyboard focus leaves it as it always has.
void showPortOpen(Context& ctx, bool open) {
    const QString openButton = console::ControlName("Command3");
    const QString closeButton = console::ControlName("Command4");
    ctx.form.setEnabled(open ? openButton : closeButton, false);
    ctx.form.setEnabled(open ? closeButton : openButton, true);
}

void openPort(Context& ctx) {
    int portNumber = 0;
    try {
        portNumber = console::toInt16(ctx.form.text(console::ControlName("Text66")));
        const int index = ctx.form.currentIndex(console::ControlName("Combo7"));
        ctx.port.setPortName(ctx.ports.deviceFor(portNumber));
        if (index < 0 || index >= link::terminalSpeeds().size()) {
            ctx.messages.show(QCoreApplication::translate("Window", "Port Parametre Hatası"));
            return;
        }
        // The "Baudrate" list holds the terminals' speeds in order.
        ctx.port.setSettings(QStringLiteral("%1,N,8,1").arg(link::terminalSpeeds().at(index)));
        ctx.port.open();
        showPortOpen(ctx, true);
    } catch (const link::RuntimeError& e) {
        QString message = portMessage(
            e.number(),
            QT_TRANSLATE_NOOP("Window", "%1istenen port açık olduğu için kullanılamıyor%2"),
            portNumber);
        // A device the user may not open, or a server that cannot be reached: its detail names
        // the fix or the cause, on a line of its own. A file that is no serial line shows the
        // window's message alone, as it always has.
        const QString detail = QString::fromStdString(e.what());
        if (e.number() == link::PortUnavailable && detail != QString::number(e.number()) &&
            !link::isNotSerialDevice(detail))
            message += u'\n' + detail;
        ctx.messages.show(message);
    }
}

void closePort(Context& ctx) {
    const int portNumber = ctx.form.currentIndex(console::ControlName("Combo1")) + 1;
    try {
        ctx.port.close();
        showPortOpen(ctx, false);
    } catch (const link::RuntimeError& e) {
        ctx.messages.show(portMessage(
            e.number(),
            QT_TRANSLATE_NOOP("Window", "%1istenen port kapalı olduğu için kaptılamıyor%2"),
            portNumber));
    }
}

// A field text read as a number; false for a text that is none (the empty text included).
bool readNumber(const QString& text, qint32& value) {
    try {
        value = console::toInt32(text);
        return true;
    } catch (const link::RuntimeError&) {
        return false;
    }
}

// The change check of an address field: above `upper` the previous accepted value comes back
// with the message; otherwise the text becomes the accepted value. A text that is no number
// leaves the accepted value as it was.
void checkUpper(Context& ctx, const QString& field, int upper, qint16& accepted) {
    qint32 value = 0;
    if (!readNumber(ctx.form.text(field), value)) return;
    if (value > upper) {
        ctx.messages.show(addressMessage());
        ctx.form.setText(field, QString::number(accepted));
    } else {
        accepted = qint16(qMax(value, qint32(-32768)));
    }
}

// The focus-loss check: below 5 (an empty or non-numeric text counts as 0) the field becomes
// "5" with the second wording of the message.
void checkLower(Context& ctx, const QString& field) {
    qint32 value = 0;
    if (readNumber(ctx.form.text(field), value) && value >= link::kMinAddress) return;
    ctx.messages.show(
        QCoreApplication::translate("Window", "Adres değeri 5 - 255 aralığında olmalıdır.. "));
    ctx.form.setText(field, QStringLiteral("5"));
}

}  // namespace

void install(Context& ctx, Binder& binder) {
    binder.onClick(console::ControlName("Command3"), [&ctx] { openPort(ctx); });
    binder.onClick(console::ControlName("Command4"), [&ctx] { closePort(ctx); });

    const QString address = kAddressField;
    const QString newAddress = console::ControlName("Text4");
    binder.onTextChanged(address, [&ctx, address] {
        checkUpper(ctx, address, link::kMaxAddress, ctx.state.deviceAddress);
    });
    binder.onTextChanged(newAddress, [&ctx, newAddress] {
        checkUpper(ctx, newAddress, 255, ctx.state.lastNewAddress);
    });
    binder.onFocusLost(address, [&ctx, address] { checkLower(ctx, address); });
    binder.onFocusLost(newAddress, [&ctx, newAddress] { checkLower(ctx, newAddress); });

    // A device that fails while open has been closed already: the buttons follow. A failure
    // inside a transaction is reported by the command that waited, one during online
    // monitoring by the monitor; any other is shown here.
    QObject::connect(&ctx.port, &link::SerialPort::failed, &ctx.port, [&ctx](int number) {
        showPortOpen(ctx, false);
        if (!ctx.link.busy() && !ctx.state.quitting &&
            ctx.state.monitorState != MonitorState::Running)
            ctx.messages.show(errorMessage(number, ErrorTexts::PortRequested));
    });
}

}  // namespace korvel::commands::port
