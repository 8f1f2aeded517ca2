/*
 * Turns a finished request's outcome into one of four verdicts and names each for display. judge
 * tests, in this order, a result code of 0, then link health, then the reply tag. The request
 * overload finds the command from the payload's first byte.
 */
#include "protocol/Verdict.h"

namespace korvel::protocol {

Verdict judge(const Command* command, const link::Outcome& outcome) {
    if (outcome.resultCode == 0) return Verdict::Sent;
    if (!outcome.ok()) return Verdict::LinkFailure;
    const int tag = outcome.tag();
    // With no command, a negative tag or the refusal tag 'n' counts as refused and any other tag
    // as taken; e.g. 'o' with a null command gives Accepted.
    const bool taken = command ? command->accepts(tag) : tag >= 0 && tag != kRefusedTag;
    return taken ? Verdict::Accepted : Verdict::Refused;
}

Verdict judge(const link::Request& request, const link::Outcome& outcome) {
    const Command* command =
        request.payload.isEmpty() ? nullptr : commandByCode(quint8(request.payload[0]));
    return judge(command, outcome);
}

QString verdictName(Verdict verdict, int resultCode) {
    switch (verdict) {
        case Verdict::Sent:
            return QStringLiteral("sent");
        case Verdict::Accepted:
            return QStringLiteral("ok");
        case Verdict::Refused:
            return QStringLiteral("refused");
        case Verdict::LinkFailure:
            break;
    }
    return QString::fromLatin1(link::resultName(resultCode));
}

}  // namespace korvel::protocol
