#include "commands/port/PortCommands.h"

#include "link/FrameCodec.h"
#include "link/NumberConversion.h"
#include "link/ReplyValidator.h"

namespace korvel::commands::port {

namespace {

using console::Feedback;

const QString kOutcome = QStringLiteral("Text1");
constexpr quint8 kProbeCode = 10;

void search(Context& ctx) {
    runHandler(ctx, ErrorTexts::PortNotOpen, [&ctx] {
        ctx.form.paint(kOutcome, Feedback::Pending);
        const qint16 lowest = link::toInt16(ctx.form.text(QStringLiteral("Text59")));
        const qint16 highest = link::toInt16(ctx.form.text(QStringLiteral("Text60")));
        bool refusalShown = false;
        for (int a = lowest; a <= highest; ++a) {
            ctx.link.setDeviceAddress(qint16(a));
            if (a < link::kMinAddress || a > link::kMaxAddress) {
                // No frame can reach it: the first one gets the link's refusal message, the
                // rest of such a range is passed over without a message box each.
                if (!refusalShown) ctx.link.SendSearch();
                refusalShown = true;
                continue;
            }
            ctx.form.setText(kOutcome, QString::number(a));
            ctx.form.paint(kOutcome, Feedback::Pending);
            ctx.link.setCommandCode(kProbeCode);
            ctx.link.setTxPayload(QByteArray(1, char(kProbeCode)));
            if (ctx.link.SendSearch() != link::SendStatus::Done) return;
            const int code = ctx.link.resultCode();
            if (code == link::ResultOk && ctx.link.replyTag() == 'o') {
                ctx.form.paint(kOutcome, Feedback::Accepted);
                ctx.form.setText(kOutcome, QStringLiteral("OK") + QString::number(a));
                return;
            }
            if (code == link::ResultOk) {
                ctx.form.paint(kOutcome, Feedback::Refused);
                ctx.form.setText(kOutcome, QStringLiteral("ERROR!"));
            } else {
                ctx.form.paint(kOutcome, Feedback::LinkError);
                ctx.state.resultText = QString::number(code);
                ctx.form.setText(kOutcome, QStringLiteral("ERROR_") + ctx.state.resultText);
            }
            if (ctx.state.quitting) return;
        }
    });
}

}  // namespace

void installAddressSearch(Context& ctx, Binder& binder) {
    binder.onClick(QStringLiteral("Command40"), [&ctx] { search(ctx); });
}

}  // namespace korvel::commands::port
