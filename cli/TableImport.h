#pragma once

// The import's rows are read and checked in protocol/, shared with the gateway; the command line
// names them as its own.
#include "protocol/TableImport.h"

namespace korvel::cli {

using protocol::ImportPlan;
using protocol::ImportRow;
using protocol::planImport;

}  // namespace korvel::cli
