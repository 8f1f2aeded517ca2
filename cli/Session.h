#pragma once

#include <memory>

#include "capture/PcapWriter.h"
#include "cli/ExitStatus.h"
#include "cli/Reporter.h"
#include "cli/Settings.h"
#include "link/engine/Link.h"
#include "link/port/SerialPort.h"
#include "protocol/RequestPlan.h"
#include "protocol/RequestRecord.h"

namespace korvel::cli {

// One open port and one Link for every request of a run: sends planned requests, repeats those
// safe to repeat after a link failure, reports each, and keeps the exit status.
class Session {
public:
    Session(const Settings& settings, Reporter& reporter);
    ~Session();

    // Opens the port (and the --capture file, attached to the link); ExitOk, or ExitUsage without
    // a port name, ExitCantCreate when the capture file cannot be created, or ExitPort (message
    // on stderr).
    int open();
    // The open port and its link for the host jobs; null before a successful open().
    link::SerialPort* port() { return m_port.get(); }
    link::Link* link() { return m_link.get(); }
    const Settings& settings() const { return m_settings; }
    // Reports on stderr when the capture file failed during the run; true when it did.
    bool captureFailed();
    // Sends `request` (retries included) and reports it. Returns ExitOk, ExitRefused,
    // ExitLinkFailure or ExitPort (the port failed: no later request can go).
    int run(const protocol::PlannedRequest& request, const QString& label = {},
            bool textOnSuccess = true, protocol::RequestRecord* record = nullptr);
    // The highest status of the requests run so far.
    int status() const { return m_status; }

private:
    protocol::RequestRecord attempt(const protocol::PlannedRequest& request);

    Settings m_settings;
    Reporter& m_reporter;
    std::unique_ptr<link::SerialPort> m_port;
    std::unique_ptr<link::Link> m_link;
    capture::PcapWriter m_capture;
    int m_status = ExitOk;
};

// The status of one request's record.
int statusOf(const protocol::RequestRecord& record);

}  // namespace korvel::cli
