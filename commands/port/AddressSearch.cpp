/*
 * Scans an address range with the check request and stops at the first terminal that accepts it.
 * Each address goes through sendSearch, and its outcome is judged as the check command's would be.
 * Text1 shows the address while waiting, then "OK" plus the address, "ERROR!", or the link error
 * code.
 */
#include "commands/port/PortCommands.h"
#include "console/NumberConversion.h"
#include "link/codec/FrameCodec.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands::port {

namespace {

using console::Feedback;

const QString kOutcome = console::ControlName("Text1");
const QByteArray kProbe(1, char(protocol::code::kCheck));

// "Ara" (Command40): probes Text59..Text60 with the check request until a terminal answers.
void search(Context& ctx) {
    runHandler(ctx, ErrorTexts::PortNotOpen, [&ctx] {
        ctx.form.paint(kOutcome, Feedback::Pending);
        const qint16 lowest = console::toInt16(ctx.form.text(console::ControlName("Text59")));
        const qint16 highest = console::toInt16(ctx.form.text(console::ControlName("Text60")));
        bool refusalShown = false;
        // A lowest above highest runs no iteration, leaving Text1 Pending with its old text.
        for (int a = lowest; a <= highest; ++a) {
            if (!link::isBusAddress(a)) {
                // No frame can reach it: the first one gets the refusal message, the rest of
                // such a range is passed over without a message box each.
                ctx.state.deviceAddress = qint16(a);
                // Only the first unreachable address is sent, so it alone raises the refusal
                // message.
                if (!refusalShown) sendSearch(ctx, a, kProbe);
                refusalShown = true;
                continue;
            }
            ctx.form.setText(kOutcome, QString::number(a));
            ctx.form.paint(kOutcome, Feedback::Pending);
            const auto outcome = sendSearch(ctx, a, kProbe);
            // No transaction ends the whole search, not just this address.
            if (!outcome) return;
            const protocol::Verdict verdict =
                protocol::judge(protocol::commandByCode(protocol::code::kCheck), *outcome);
            if (verdict == protocol::Verdict::Accepted) {
                ctx.form.paint(kOutcome, Feedback::Accepted);
                ctx.form.setText(kOutcome, QStringLiteral("OK") + QString::number(a));
                return;
            }
            if (verdict == protocol::Verdict::Refused) {
                ctx.form.paint(kOutcome, Feedback::Refused);
                ctx.form.setText(kOutcome, QStringLiteral("ERROR!"));
            } else {
                ctx.form.paint(kOutcome, Feedback::LinkError);
                ctx.form.setText(kOutcome, linkErrorText(outcome->resultCode));
            }
            // Checked after each answered address, so quitting stops the scan before the next
            // probe.
            if (ctx.state.quitting) return;
        }
    });
}

}  // namespace

void installAddressSearch(Context& ctx, Binder& binder) {
    binder.onClick(console::ControlName("Command40"), [&ctx] { search(ctx); });
}

}  // namespace korvel::commands::port
