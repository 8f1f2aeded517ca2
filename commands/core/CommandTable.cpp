#include "commands/core/CommandTable.h"

#include "link/FrameCodec.h"
#include "link/NumberConversion.h"
#include "link/ReplyValidator.h"
#include "link/TextCodec.h"

namespace korvel::commands {

using console::Feedback;

namespace {

void paintAll(Context& ctx, const CommandSpec& spec, Feedback f) {
    for (const char* name : spec.painted) ctx.form.paint(QString::fromLatin1(name), f);
}

void setResult(Context& ctx, const CommandSpec& spec, const QString& text) {
    ctx.form.setText(QString::fromLatin1(spec.result.control), text);
}

// The payload after the code byte, read from the fields now. Throws RuntimeError for an
// AddressByte text that is no number; returns false (message shown) for an address outside
// 5..254.
bool composeData(Context& ctx, const CommandSpec& spec, QByteArray& data) {
    for (const PayloadField& field : spec.fields) {
        const QString name = QString::fromLatin1(field.control);
        switch (field.encoding) {
            case Encoding::Fixed:
                data += field.fixed;
                break;
            case Encoding::Text:
                data += link::toWire(ctx.form.text(name));
                break;
            case Encoding::ListPosition1:
                data += QByteArray::number(ctx.form.currentIndex(name) + 1);
                break;
            case Encoding::ListPosition0:
                data += QByteArray::number(ctx.form.currentIndex(name));
                break;
            case Encoding::AddressByte: {
                // A terminal given 255 (or anything outside 5..254) could never be reached again.
                const qint16 address = link::toInt16(ctx.form.text(name));
                if (address < link::kMinAddress || address > link::kMaxAddress) {
                    ctx.messages.show(QString::fromUtf16(link::kAddressMessage));
                    return false;
                }
                data += char(address);
                break;
            }
        }
    }
    return true;
}

}  // namespace

void runCommand(Context& ctx, const CommandSpec& spec) {
    runHandler(ctx, spec.errors, [&] {
        const ResultField& r = spec.result;
        paintAll(ctx, spec, Feedback::Pending);
        if (r.control && r.whileWaiting) setResult(ctx, spec, QString::fromUtf8(r.whileWaiting));

        QByteArray data;
        if (!composeData(ctx, spec, data)) return;
        if (!sendCommand(ctx, spec.code, data)) return;

        link::Link& l = ctx.link;
        if (l.resultCode() != link::ResultOk) {
            paintAll(ctx, spec, Feedback::LinkError);
            if (spec.resultTextOnLinkError) ctx.state.resultText = QString::number(l.resultCode());
            if (r.control && r.linkErrorCode)
                setResult(ctx, spec, QStringLiteral("ERROR_") + QString::number(l.resultCode()));
            else if (r.control && r.onLinkError)
                setResult(ctx, spec, QString::fromUtf8(r.onLinkError));
            return;
        }
        if (l.replyTag() != quint8(spec.acceptedTag)) {
            paintAll(ctx, spec, Feedback::Refused);
            if (r.control && r.onRefused) setResult(ctx, spec, QString::fromUtf8(r.onRefused));
            return;
        }
        paintAll(ctx, spec, Feedback::Accepted);
        if (spec.resultTextOnSuccess) ctx.state.resultText = QString::number(l.resultCode());
        if (r.control && r.onAccepted) {
            setResult(ctx, spec, QString::fromUtf8(r.onAccepted));
        } else if (r.control && r.replyFrom > 0) {
            setResult(ctx, spec,
                      QString::fromUtf8(r.replyPrefix) + link::fromWire(l.replyData().mid(r.replyFrom - 1)));
        }
    });
}

void bindCommands(Context& ctx, Binder& binder, const std::vector<CommandSpec>& table) {
    for (const CommandSpec& spec : table)
        binder.onClick(QString::fromLatin1(spec.button), [&ctx, &spec] { runCommand(ctx, spec); });
}

}  // namespace korvel::commands
