#pragma once

#include <QByteArray>

#include "gateway/Status.h"

namespace korvel::gateway {

// The status in the Prometheus text format 0.0.4: every family with its HELP and TYPE, names
// prefixed korvel_gateway_ (and the standard process_start_time_seconds), label values from
// bounded sets only (bus and sink names, addresses, result and item kinds). Pure.
QByteArray metricsText(const StatusSnapshot& snapshot);

// The `le` bounds of the round-trip histogram, ms: the exact bin edges of
// host::RoundTripHistogram at or just below 0.25, 0.5, 1, 2, 5 ... 10000 ms.
QList<double> roundTripEdgesMs();

}  // namespace korvel::gateway
