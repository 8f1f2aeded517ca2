#pragma once

#include <QByteArray>

#include "gateway/Status.h"

namespace korvel::gateway {

// The status in the Prometheus text format 0.0.4: every family with its HELP and TYPE, names
// prefixed korvel_gateway_, then the process's own (process_cpu_seconds_total and the rest, as
// Prometheus' clients name them); label values from bounded sets only (bus and sink names,
// addresses, result and item kinds, the round bounds of the histogram). Pure.
QByteArray metricsText(const StatusSnapshot& snapshot, const ProcessSample& process);

}  // namespace korvel::gateway
