/*
 * Wires the terminal check buttons: two handwritten handlers (a single poll and a code read), two
 * table rows, and the exit button. Each handler runs inside runHandler with errors worded as
 * PortRequested, paints its fields Pending and sends one request through sendCommand. It returns
 * silently when no transaction took place. A reply that arrives is classified, by decodePoll for
 * the poll and by judge for the code read, and the fields are painted and filled from that class.
 */
#include "commands/monitor/TerminalCheck.h"

#include <QCoreApplication>

#include "link/codec/TextCodec.h"
#include "protocol/PollReply.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands::monitor {

namespace {

using console::Feedback;
using protocol::PollEventKind;

// "Kart Oku" (Command6): one poll by hand. It shows the whole reply, refuses a keypad event,
// and acknowledges a log record with "o" through a transaction that awaits a reply, whose
// outcome is not looked at.
void readCard(Context& ctx) {
    const QString field = console::ControlName("Text2");
    runHandler(ctx, ErrorTexts::PortRequested, [&] {
        ctx.form.paint(field, Feedback::Pending);
        ctx.form.setText(field, QStringLiteral("WAIT!"));
        const auto outcome = sendCommand(ctx, QByteArray(1, char(protocol::code::kPoll)));
        if (!outcome) return;
        if (!outcome->ok()) {
            ctx.form.paint(field, Feedback::LinkError);
            ctx.form.setText(field, linkErrorText(outcome->resultCode));
            return;
        }
        switch (protocol::decodePoll(outcome->reply).kind) {
            case PollEventKind::Card:
            case PollEventKind::Nothing:
            case PollEventKind::Log:
                ctx.form.paint(field, Feedback::Accepted);
                // The whole reply is shown, tag included, unlike the code read, which skips byte
                // 0.
                ctx.form.setText(field, link::fromWire(outcome->reply));
                // The reply's tag, not the decoded kind, decides whether "o" follows, and that
                // acknowledgement's outcome is dropped.
                if (outcome->tag() == 'd')
                    sendCommand(ctx, QByteArray(1, char(protocol::code::kAck)));
                break;
            case PollEventKind::ClockFault:
                ctx.form.paint(field, Feedback::Accepted);
                ctx.form.setText(field, QCoreApplication::translate("Window", "Saat Bozuk"));
                break;
            // A keypad event is refused here, while the online monitor answers one.
            case PollEventKind::Keypad:
            case PollEventKind::Unknown:
                ctx.form.paint(field, Feedback::Refused);
                ctx.form.setText(field, QString::fromLatin1(kRefusedText));
                break;
        }
    });
}

// "Kod Oku" (Command20): a code record "f" split over three fields (six, five and five
// characters).
void readCode(Context& ctx) {
    const QString fields[] = {console::ControlName("Text28"), console::ControlName("Text29"),
                              console::ControlName("Text30")};
    auto paint = [&](Feedback f) {
        for (const QString& name : fields) ctx.form.paint(name, f);
    };
    runHandler(ctx, ErrorTexts::PortRequested, [&] {
        paint(Feedback::Pending);
        const auto outcome = sendCommand(ctx, QByteArray(1, char(protocol::code::kReadCode)));
        if (!outcome) return;
        const protocol::Verdict verdict =
            protocol::judge(protocol::commandByCode(protocol::code::kReadCode), *outcome);
        // A link failure only repaints, and the three fields keep whatever text they had.
        if (verdict == protocol::Verdict::LinkFailure) {
            paint(Feedback::LinkError);
            return;
        }
        if (verdict == protocol::Verdict::Refused) {
            paint(Feedback::Refused);
            // A refusal writes "ERROR!" into all three fields.
            for (const QString& name : fields) ctx.form.setText(name, QStringLiteral("ERROR!"));
            return;
        }
        paint(Feedback::Accepted);
        const QByteArray& reply = outcome->reply;
        // Byte 0 is the tag: bytes 1–6, 7–11 and 12–16 fill the fields. A 17-byte reply fills all
        // three, while a 10-byte one gives six, three and zero characters, since mid stops at the
        // end.
        ctx.form.setText(fields[0], link::fromWire(reply.mid(1, 6)));
        ctx.form.setText(fields[1], link::fromWire(reply.mid(7, 5)));
        ctx.form.setText(fields[2], link::fromWire(reply.mid(12, 5)));
    });
}

}  // namespace

// Built once on first call. Only "Kontrol" has a result field; "Kart İşlem Yap" sends Text6 and
// paints it.
const std::vector<CommandSpec>& checkRows() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command5",
         .caption = u"Kontrol",
         .request = "check",
         .painted = {"Text1"},
         .errors = ErrorTexts::PortNotOpen,
         .result = {.control = "Text1",
                    .whileWaiting = "WAIT!",
                    .onAccepted = "OK...",
                    .onRefused = "ERROR!",
                    .linkErrorCode = true}},
        {.button = "Command14",
         .caption = u"Kart İşlem Yap",
         .request = "answer",
         .controls = {"Text6"},
         .painted = {"Text6"}},
    };
    return table;
}

void installTerminalCheck(Context& ctx, Binder& binder) {
    binder.onClick(console::ControlName("Command6"), [&ctx] { readCard(ctx); });
    binder.onClick(console::ControlName("Command20"), [&ctx] { readCode(ctx); });
    // "Çıkış"
    binder.onClick(console::ControlName("Command17"), [&ctx] {
        // quit may be unset, and the button then does nothing.
        if (ctx.quit) ctx.quit();
    });
}

}  // namespace korvel::commands::monitor
