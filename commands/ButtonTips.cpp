/*
 * Builds tooltip text for window buttons from what each one puts on the wire. A button is first
 * looked up among the command-table rows, whose facts come from the vocabulary entry and the row's
 * controls. Failing that, a fixed table of buttons with their own handlers supplies requests,
 * reads, painted controls and a note. buttonTip turns the resulting ButtonWire into translated
 * lines: note, sent requests with codes, fixed fields, read controls and painted controls, joined
 * by newlines.
 */
#include "commands/ButtonTips.h"

#include <QCoreApplication>

#include "commands/Commands.h"
#include "console/Language.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands {

namespace {

// The buttons whose handlers are not command rows: what each sends, reads and paints.
struct HandlerWire {
    console::ControlName button;
    QStringList requests;
    QStringList reads;
    QStringList painted;
    // Only marked for translation by QT_TRANSLATE_NOOP; it is translated when shown, through
    // windowText. nullptr means the button has no note.
    const char* note;
};

QStringList messageLines() {
    QStringList lines;
    // Text11 to Text25: fifteen controls, one per message line that Command12 writes.
    for (int field = 11; field <= 25; ++field) lines << QStringLiteral("Text%1").arg(field);
    return lines;
}

const std::vector<HandlerWire>& handlerWires() {
    // Built once on first call. For Command12, the message lines are both read and painted, after
    // the address and timeout fields.
    static const std::vector<HandlerWire> table = {
        {"Command3", {}, {"Text66", "Combo7"}, {}, QT_TRANSLATE_NOOP("Window", "Portu açar.")},
        {"Command4", {}, {"Combo1"}, {}, QT_TRANSLATE_NOOP("Window", "Portu kapatır.")},
        {"Command17", {}, {}, {}, QT_TRANSLATE_NOOP("Window", "Programı kapatır.")},
        {"Command40",
         {"check"},
         {"Text59", "Text60", "Text27"},
         {"Text1"},
         QT_TRANSLATE_NOOP("Window", "Adresleri sırayla dener; ilk cevap veren terminalde durur.")},
        {"Command6",
         {"poll", "ack"},
         {"Text3", "Text27"},
         {"Text2"},
         QT_TRANSLATE_NOOP("Window", "Bir kez sorgular; bir log kaydını onaylar.")},
        {"Command20", {"read-code"}, {"Text3", "Text27"}, {"Text28", "Text29", "Text30"}, nullptr},
        {"Command1",
         {"poll", "answer", "ack"},
         {"Text3", "Text27"},
         {"Text8"},
         QT_TRANSLATE_NOOP("Window",
                           "Online Stop'a kadar sorgular; kart ve tuş olaylarına cevap kaydı "
                           "gönderir, log kayıtlarını onaylar.")},
        {"Command2", {}, {}, {}, QT_TRANSLATE_NOOP("Window", "Online izlemeyi durdurur.")},
        {"Command12",
         {"write-message-line"},
         QStringList{"Text3", "Text27"} + messageLines(),
         messageLines(),
         QT_TRANSLATE_NOOP("Window", "15 mesaj satırını sırayla yazar.")},
        {"Command52", {"ack"}, {"Text3"}, {}, nullptr},
    };
    return table;
}

QStringList names(const std::vector<console::ControlName>& list) {
    QStringList out;
    // Null names are dropped, so a row's empty slots leave no blank entries.
    for (const console::ControlName name : list)
        if (name) out << QString(name);
    return out;
}

ButtonWire rowWire(const CommandSpec& row) {
    const protocol::Command& command = row.command();
    ButtonWire wire;
    wire.requests << QString::fromLatin1(command.name);
    // Every row reads the address and timeout fields, since sendCommand takes its address from
    // Text3 and the reply wait from Text27.
    wire.reads << QStringLiteral("Text3") << QStringLiteral("Text27");
    for (size_t i = 0; i < command.fields.size(); ++i) {
        const protocol::Field& field = command.fields[i];
        // A row with fewer controls than fields leaves the rest null, and those fields are listed
        // as fixed.
        const console::ControlName control = i < row.controls.size() ? row.controls[i] : nullptr;
        const QString name = QString::fromLatin1(field.name);
        // This mirrors composeField: a field with no control, or of Fixed kind, goes out as its
        // vocabulary value, so it is listed under fixed rather than reads.
        if (control && field.kind != protocol::FieldKind::Fixed)
            wire.reads << QStringLiteral("%1 → %2").arg(QString(control), name);
        else
            wire.fixed << QStringLiteral("%1 = %2").arg(name, QString::fromLatin1(field.value));
    }
    wire.painted = names(row.painted);
    return wire;
}

QString requestText(const QString& name) {
    const protocol::Command* command = protocol::commandByName(name);
    // The assertion acts only in debug builds; otherwise an unknown name shows code -1.
    Q_ASSERT_X(command, "buttonTip", qPrintable(name));
    return QCoreApplication::translate("Window", "%1 (kod %2)")
        .arg(name)
        .arg(command ? command->code : -1);
}

}  // namespace

ButtonWire buttonWire(const QString& button) {
    // Rows are searched before the handler table, so a button found in both gets its row's facts.
    for (const CommandSpec* row : allRows())
        if (button == QString(row->button)) return rowWire(*row);
    for (const HandlerWire& h : handlerWires()) {
        if (button != QString(h.button)) continue;
        // Handler buttons carry no fixed fields.
        return {h.requests, h.reads, {}, h.painted, h.note};
    }
    // An unknown button gets all lists empty and no note, so buttonTip returns only the "sends
    // nothing" line.
    return {};
}

QString buttonTip(const QString& button) {
    const ButtonWire wire = buttonWire(button);
    QStringList lines;
    // The note is translated here; the table holds only the Turkish source text.
    if (wire.note) lines << console::windowText(QString::fromUtf8(wire.note));
    if (wire.requests.isEmpty()) {
        lines << QCoreApplication::translate("Window", "Terminale bir şey göndermez.");
    } else {
        QStringList sent;
        for (const QString& request : wire.requests) sent << requestText(request);
        lines << QCoreApplication::translate("Window", "Gönderir: %1").arg(sent.join(u", "));
    }
    if (!wire.fixed.isEmpty())
        lines << QCoreApplication::translate("Window", "Sabit: %1").arg(wire.fixed.join(u", "));
    if (!wire.reads.isEmpty())
        lines << QCoreApplication::translate("Window", "Okur: %1").arg(wire.reads.join(u", "));
    if (!wire.painted.isEmpty())
        lines << QCoreApplication::translate("Window", "Boyar: %1").arg(wire.painted.join(u", "));
    return lines.join(u'\n');
}

}  // namespace korvel::commands
