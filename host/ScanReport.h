#pragma once

#include <QList>
#include <QString>

#include "protocol/Verdict.h"

namespace korvel::host {

// What one address gave at one line speed is protocol::judge's verdict on its check request:
// Accepted (a terminal that answers), Refused (a terminal that refused the check) or
// LinkFailure, which the scan tells apart by whether bytes came back: garbled (result codes
// 2001..2004, or a cut frame) or silent.
// "answers", "refuses", "corrupt" (garbled) or "silent".
const char* probeName(protocol::Verdict verdict, bool garbled);
// Whether a verdict is a valid reply, taken or refused: a terminal is there.
bool answered(protocol::Verdict verdict);

// One check request (and its one retry after a corrupt reply) at one address and speed.
struct ProbeResult {
    int address = 0;
    int baud = 0;
    protocol::Verdict verdict = protocol::Verdict::LinkFailure;
    bool garbled = false;     // a link failure with bytes back
    int resultCode = 0;       // of the last attempt
    int attempts = 1;         // 2 after a retry
    int corruptAttempts = 0;  // how many attempts came back corrupt
    double rttMs = 0;         // of the valid reply, else 0
};

// An address and speed where something answered.
struct FoundTerminal {
    int address = 0;
    int baud = 0;
    protocol::Verdict verdict = protocol::Verdict::LinkFailure;
    bool garbled = false;
    double rttMs = 0;
    int corruptAttempts = 0;
};

enum class WarningKind {
    DuplicateAddress,  // garbled twice at the bus's speed, where the others answer cleanly
    MinoritySpeed,     // answers, but not at the speed most terminals use
    Garbled,           // a garbled reply that is no duplicate sign (another speed, or once)
};

struct ScanWarning {
    WarningKind kind = WarningKind::Garbled;
    int address = 0;
    int baud = 0;
    QString text;  // one line, naming the address
};

struct ScanReport {
    QList<FoundTerminal> entries;  // by address, then speed in probe order
    int found = 0;                 // addresses that gave a valid reply at some speed
    int majorityBaud = 0;  // where most addresses answer validly (ties: the faster); 0: none
    double rttMinMs = 0;   // over the valid replies
    double rttMedianMs = 0;
    double rttMaxMs = 0;
    QList<ScanWarning> warnings;
    int probes = 0;            // check requests sent, retries included
    bool interrupted = false;  // stopped before the last address
};

// The report of a scan from its probe results (silent ones may be left out). An address that
// answers at several speeds (a line that does not carry the speed, as a pty or a raw TCP server)
// counts for the bus's speed at `ownBaud`, the program's own, when that is one of them. Pure.
ScanReport buildScanReport(const QList<ProbeResult>& probes, int ownBaud = 0);

}  // namespace korvel::host
