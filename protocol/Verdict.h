#pragma once

#include <QString>

#include "link/engine/Request.h"
#include "protocol/Vocabulary.h"

namespace korvel::protocol {

// How a finished request went: the one judgement the window's rows, the inspector and the
// command line share.
enum class Verdict {
    Sent,         // no reply was awaited (result code 0)
    Accepted,     // a valid reply with a tag the command accepts
    Refused,      // a valid reply with any other tag
    LinkFailure,  // no valid reply (2000..2004)
};

// Judges `outcome` by `command`'s accepted tags; for a code the vocabulary lacks (`command`
// null) any tag but the refusal tag counts as taken. Pure.
Verdict judge(const Command* command, const link::Outcome& outcome);
// The same with the command of the request's code byte.
Verdict judge(const link::Request& request, const link::Outcome& outcome);

// The one name of each verdict, for every program that shows one: "sent" (no reply awaited),
// "ok", "refused", or the link failure's name for `resultCode` ("timeout", "bad-frame", ...).
QString verdictName(Verdict verdict, int resultCode);

}  // namespace korvel::protocol
