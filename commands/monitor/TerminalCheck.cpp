#include "commands/monitor/TerminalCheck.h"

#include "commands/core/CommandTable.h"
#include "link/ReplyValidator.h"
#include "link/TextCodec.h"

namespace korvel::commands::monitor {

namespace {

using console::Feedback;

const std::vector<CommandSpec>& checkCommands() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command5", .code = 10, .fields = {}, .painted = {"Text1"},
         .errors = ErrorTexts::PortNotOpen,
         .result = {.control = "Text1", .whileWaiting = "WAIT!", .onAccepted = "OK...",
                    .onRefused = "ERROR!", .linkErrorCode = true}},
        {.button = "Command14", .code = 17, .fields = {{"Text6"}}, .painted = {"Text6"},
         .errors = ErrorTexts::PortRequested},
    };
    return table;
}

// "Kart Oku": one poll by hand. A log record is acknowledged with "o" through SendCommand,
// whose outcome is not looked at.
void readCard(Context& ctx) {
    const QString field = QStringLiteral("Text2");
    runHandler(ctx, ErrorTexts::PortRequested, [&] {
        ctx.form.paint(field, Feedback::Pending);
        ctx.form.setText(field, QStringLiteral("WAIT!"));
        if (!sendCommand(ctx, 11, {})) return;
        link::Link& l = ctx.link;
        if (l.resultCode() != link::ResultOk) {
            ctx.form.paint(field, Feedback::LinkError);
            ctx.state.resultText = QString::number(l.resultCode());
            ctx.form.setText(field, QStringLiteral("ERROR_") + ctx.state.resultText);
            return;
        }
        const int tag = l.replyTag();
        if (tag == 'b' || tag == 'a' || tag == 'd') {
            ctx.form.paint(field, Feedback::Accepted);
            ctx.form.setText(field, link::fromWire(l.replyData()));
            if (tag == 'd') {
                l.setTxPayload(QByteArrayLiteral("o"));
                l.SendCommand();
            }
        } else if (tag == 'e') {
            ctx.form.paint(field, Feedback::Accepted);
            ctx.form.setText(field, QStringLiteral("Saat Bozuk"));
        } else {
            ctx.form.paint(field, Feedback::Refused);
            ctx.form.setText(field, QStringLiteral("ERROR_2001"));
        }
    });
}

// "Kod Oku": a code record "f" split over three fields (six, five and five characters).
void readCode(Context& ctx) {
    const QString fields[] = {QStringLiteral("Text28"), QStringLiteral("Text29"),
                              QStringLiteral("Text30")};
    auto paint = [&](Feedback f) {
        for (const QString& name : fields) ctx.form.paint(name, f);
    };
    runHandler(ctx, ErrorTexts::PortRequested, [&] {
        paint(Feedback::Pending);
        if (!sendCommand(ctx, 30, {})) return;
        link::Link& l = ctx.link;
        if (l.resultCode() != link::ResultOk) {
            paint(Feedback::LinkError);
            ctx.state.resultText = QString::number(l.resultCode());
            return;
        }
        if (l.replyTag() != 'f') {
            paint(Feedback::Refused);
            for (const QString& name : fields) ctx.form.setText(name, QStringLiteral("ERROR!"));
            return;
        }
        paint(Feedback::Accepted);
        const QByteArray& reply = l.replyData();
        ctx.form.setText(fields[0], link::fromWire(reply.mid(1, 6)));
        ctx.form.setText(fields[1], link::fromWire(reply.mid(7, 5)));
        ctx.form.setText(fields[2], link::fromWire(reply.mid(12, 5)));
    });
}

}  // namespace

void installTerminalCheck(Context& ctx, Binder& binder) {
    bindCommands(ctx, binder, checkCommands());
    binder.onClick(QStringLiteral("Command6"), [&ctx] { readCard(ctx); });
    binder.onClick(QStringLiteral("Command20"), [&ctx] { readCode(ctx); });
    binder.onClick(QStringLiteral("Command17"), [&ctx] {
        if (ctx.quit) ctx.quit();
    });
}

}  // namespace korvel::commands::monitor
