#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace korvel::gateway {

// `korvel-gateway plan-cards --config FILE [--data DIR] [--json]`: what the gateway would write
// to and delete from each terminal of every bus with a card list (`cards = FILE`, or
// `postgres:NAME` read once from the config's database) so that it holds that list, from the
// ledger in the store read read-only, touching no bus. Text or JSON Lines to stdout, faults of
// the lists to stderr. Returns the exit status: 0, 64 bad usage, 65 a bad config, a list that
// cannot be read (a database that cannot be reached) or has rows left out, or a store that
// cannot be read.
int runPlanCards(const QStringList& arguments);

}  // namespace korvel::gateway
