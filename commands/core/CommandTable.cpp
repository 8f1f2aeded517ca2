#include "commands/core/CommandTable.h"

#include "console/Language.h"
#include "console/NumberConversion.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/TextCodec.h"
#include "protocol/Verdict.h"

namespace korvel::commands {

using console::Feedback;
using protocol::FieldKind;

namespace {

void paintAll(Context& ctx, const CommandSpec& spec, Feedback f) {
    for (console::ControlName name : spec.painted) ctx.form.paint(name, f);
}

void setResult(Context& ctx, const CommandSpec& spec, const QString& text) {
    ctx.form.setText(spec.result.control, text);
}

// A result text of the row itself (never the terminal's data) in the window's language.
QString rowText(const char* text) { return console::windowText(QString::fromUtf8(text)); }

// One field's bytes as the window sends them: list positions for lists, one byte for an
// address, otherwise the control's text as typed. Throws RuntimeError for an address text that
// is no number; returns false (message shown) for an address outside 5..254.
bool composeField(Context& ctx, const protocol::Field& field, console::ControlName control,
                  QByteArray& data) {
    if (!control || field.kind == FieldKind::Fixed) {
        data += field.value;
        return true;
    }
    const QString name = control;
    switch (field.kind) {
        case FieldKind::Choice:
            data += QByteArray::number(ctx.form.currentIndex(name) + field.firstPosition);
            return true;
        case FieldKind::AddressByte: {
            // A terminal given 255 (or anything outside 5..254) could never be reached again.
            const qint16 address = console::toInt16(ctx.form.text(name));
            if (!link::isBusAddress(address)) {
                ctx.messages.show(addressMessage());
                return false;
            }
            data += char(address);
            return true;
        }
        default:
            data += link::toWire(ctx.form.text(name));
            return true;
    }
}

// The whole payload, code byte first, read from the fields now.
bool composePayload(Context& ctx, const CommandSpec& spec, QByteArray& payload) {
    const protocol::Command& command = spec.command();
    payload += char(command.code);
    for (size_t i = 0; i < command.fields.size(); ++i) {
        const console::ControlName control =
            i < spec.controls.size() ? spec.controls[i] : console::ControlName();
        if (!composeField(ctx, command.fields[i], control, payload)) return false;
    }
    return true;
}

}  // namespace

const protocol::Command& CommandSpec::command() const {
    const protocol::Command* c = protocol::commandByName(QLatin1StringView(request));
    Q_ASSERT_X(c, "CommandSpec", request);
    return *c;
}

void runCommand(Context& ctx, const CommandSpec& spec) {
    runHandler(ctx, spec.errors, [&] {
        const ResultField& r = spec.result;
        paintAll(ctx, spec, Feedback::Pending);
        if (r.control && r.whileWaiting) setResult(ctx, spec, rowText(r.whileWaiting));

        QByteArray payload;
        if (!composePayload(ctx, spec, payload)) return;
        const auto outcome = sendCommand(ctx, payload);
        if (!outcome) return;

        const protocol::Verdict verdict = protocol::judge(&spec.command(), *outcome);
        if (verdict == protocol::Verdict::LinkFailure) {
            paintAll(ctx, spec, Feedback::LinkError);
            if (r.control && r.linkErrorCode)
                setResult(ctx, spec, linkErrorText(outcome->resultCode));
            else if (r.control && r.onLinkError)
                setResult(ctx, spec, rowText(r.onLinkError));
            return;
        }
        if (verdict == protocol::Verdict::Refused) {
            paintAll(ctx, spec, Feedback::Refused);
            if (r.control && r.onRefused) setResult(ctx, spec, rowText(r.onRefused));
            return;
        }
        paintAll(ctx, spec, Feedback::Accepted);
        if (r.control && r.onAccepted) {
            setResult(ctx, spec, rowText(r.onAccepted));
        } else if (r.control && r.replyFrom > 0) {
            setResult(ctx, spec,
                      rowText(r.replyPrefix) + link::fromWire(outcome->reply.mid(r.replyFrom - 1)));
        }
    });
}

void bindCommands(Context& ctx, Binder& binder, const std::vector<CommandSpec>& table) {
    for (const CommandSpec& spec : table)
        binder.onClick(spec.button, [&ctx, &spec] { runCommand(ctx, spec); });
}

}  // namespace korvel::commands
