#pragma once

#include <QStringList>

namespace korvel::gateway {

// `korvel-gateway export --data DIR [--since SEQ|TIME] [--format csv|json] [--audit]`: the
// stored items from that seq (or received from that time) on, oldest first, to stdout, while the
// gateway may be running; with --audit, the rows of the lists' audit trail from that id (or
// time) on instead. Returns the exit status: 0, 64 bad usage, 65 no store or a failed read.
int runExport(const QStringList& arguments);

}  // namespace korvel::gateway
