#pragma once

// The CSV reader lives in protocol/, shared with the gateway; the command line names it as its own.
#include "protocol/CsvParser.h"

namespace korvel::cli {

using protocol::csvField;
using protocol::csvLine;
using protocol::CsvRecord;
using protocol::CsvTable;
using protocol::parseCsv;

}  // namespace korvel::cli
