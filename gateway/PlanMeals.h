#pragma once

#include <QStringList>

namespace korvel::gateway {

// `korvel-gateway plan-meals --config FILE [--json]`: what the gateway would write to each
// terminal of every bus with a meal list (`meals = FILE`) so that it holds that list, from the
// entries read from the terminals (read-meal); nothing is written. It opens the buses' ports, so
// it runs only while the gateway of that config is stopped: it takes the store's lock and says
// so when a running gateway holds it. Text or JSON Lines to stdout, faults to stderr. Returns 0,
// 64 bad usage, 65 a bad config or a list that cannot be read or has rows left out, 69 a port
// that cannot be opened or a terminal that does not answer (no plan for it), 75 the gateway
// runs.
int runPlanMeals(const QStringList& arguments);

}  // namespace korvel::gateway
