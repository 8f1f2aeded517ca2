#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "host/QuietLine.h"
#include "host/ScanReport.h"
#include "link/engine/Link.h"
#include "link/port/SerialPort.h"

namespace korvel::host {

struct ScanOptions {
    QList<int> addresses;     // empty: 5..254
    QList<int> bauds;         // empty: the five terminal speeds
    int timeoutMs = 50;       // per check request
    QString restoreSettings;  // set again when the scan ends (the program's own speed)
    int ownBaud = 0;          // the program's own speed: the bus's speed where the line tells none
};

struct ScanProgress {
    int address = 0;
    int baud = 0;
    int found = 0;  // addresses with a valid reply so far
    int done = 0;   // (address, speed) pairs probed so far
    int total = 0;
};

// Looks for terminals on a bus: at each line speed (set on the open port, never reopened), one
// check request (code 10) to each address, a second one after a corrupt reply. Listens before
// it talks: at the start and after each corrupt reply it waits for a quiet line (QuietLine).
// Costs nothing besides the waits for replies.
class BusScan {
public:
    BusScan(link::SerialPort& port, link::Link& link, ScanOptions options);

    // Called after every (address, speed) probe.
    void setProgress(std::function<void(const ScanProgress&)> progress) {
        m_progress = std::move(progress);
    }
    // Runs the scan on the open port and returns its report. A port that fails throws its
    // RuntimeError (PortIoError, PortNotOpen, PortSettingsRejected); the probes made so far
    // stay in probes().
    ScanReport run();
    // Ends the scan after the probe in flight; run() returns the report so far, interrupted.
    void stop() {
        m_stopping = true;
        m_quiet.cancel();
    }
    const QList<ProbeResult>& probes() const { return m_probes; }

private:
    ProbeResult probe(int address, int baud);

    link::SerialPort& m_port;
    link::Link& m_link;
    ScanOptions m_options;
    std::function<void(const ScanProgress&)> m_progress;
    QList<ProbeResult> m_probes;
    QuietLine m_quiet;
    bool m_stopping = false;
};

}  // namespace korvel::host
