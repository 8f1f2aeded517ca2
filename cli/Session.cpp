/*
 * Owns the port and Link for one run. open() sets up the optional capture file, then the port,
 * then the Link. run() sends a planned request through attempt(), repeats it after link failures
 * when allowed, reports it, and raises the kept status. A port exception during run() drops the
 * Link, so each later run() returns ExitPort at once.
 */
#include "cli/Session.h"

#include "cli/PortOpener.h"
#include "link/codec/ReplyValidator.h"
#include "link/port/PortErrorText.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

// A record that is not accepted gives ExitLinkFailure for a link-failure result code; any other
// code means the terminal refused.
int statusOf(const protocol::RequestRecord& record) {
    if (record.accepted()) return ExitOk;
    return link::isLinkFailure(record.resultCode) ? ExitLinkFailure : ExitRefused;
}

Session::Session(const Settings& settings, Reporter& reporter)
    : m_settings(settings), m_reporter(reporter) {}

// The Link was built on *m_port, so it is destroyed before the port is closed.
Session::~Session() {
    m_capture.close();
    m_link.reset();
    if (m_port) m_port->close();
}

int Session::open() {
    if (m_settings.port.isEmpty()) {
        m_reporter.error(QStringLiteral("no port given: --port NAME or KORVEL_PORT"));
        return ExitUsage;
    }
    QString error;
    // The capture file is opened before the port, so a bad path fails without the port ever being
    // opened.
    if (!m_settings.capturePath.isEmpty() &&
        !m_capture.open(m_settings.capturePath, m_settings.traceKeys, &error)) {
        m_reporter.error(QStringLiteral("--capture: ") + error);
        m_status = ExitCantCreate;
        return ExitCantCreate;
    }
    try {
        m_port = openPort(m_settings.port, m_settings.baud);
    } catch (const link::RuntimeError& e) {
        // The port's own detail names the cause and, for a missing permission, the fix.
        const QString detail = QString::fromStdString(e.what());
        // A what() equal to the bare error number counts as having no detail.
        const bool detailed = detail != QString::number(e.number());
        // A detail that already names the port is shown alone. Otherwise the port name and the
        // standard text for the number come first, followed by any detail.
        m_reporter.error(detailed && detail.contains(m_settings.port)
                             ? detail
                             : m_settings.port + QStringLiteral(": ") +
                                   link::portErrorText(e.number()) +
                                   (detailed ? QStringLiteral(": ") + detail : QString()));
        m_status = ExitPort;
        return ExitPort;
    }
    m_link = std::make_unique<link::Link>(*m_port);
    m_link->setTrace(m_settings.trace, m_settings.traceKeys);
    if (m_capture.isOpen()) m_capture.attach(*m_link);
    return ExitOk;
}

bool Session::captureFailed() {
    if (!m_capture.isOpen() || m_capture.error().isEmpty()) return false;
    m_reporter.error(QStringLiteral("--capture: ") + m_capture.error());
    return true;
}

protocol::RequestRecord Session::attempt(const protocol::PlannedRequest& request) {
    const link::Request r = request.linkRequest(m_settings.address, m_settings.timeoutMs);
    return protocol::recordOf(request, r, m_link->send(r), m_settings.port);
}

int Session::run(const protocol::PlannedRequest& request, const QString& label, bool textOnSuccess,
                 protocol::RequestRecord* record) {
    if (!m_link) return ExitPort;
    const QString name = label.isEmpty() ? request.command : label;
    try {
        protocol::RequestRecord rec = attempt(request);
        // Only a request that does no more when sent twice is repeated, and only after a link
        // failure: a refusal is the terminal's answer.
        for (int retry = 0; retry < m_settings.retries && request.safeToRepeat &&
                            link::isLinkFailure(rec.resultCode);
             ++retry) {
            m_reporter.note(QStringLiteral("korvel: %1: %2, sending again (%3 of %4)")
                                .arg(name, rec.outcome)
                                .arg(retry + 1)
                                .arg(m_settings.retries));
            rec = attempt(request);
        }
        m_reporter.request(rec, label, textOnSuccess);
        if (record) *record = rec;
        const int status = statusOf(rec);
        m_status = std::max(m_status, status);
        return status;
    } catch (const link::RuntimeError& e) {
        m_reporter.error(name + QStringLiteral(": ") + m_settings.port + QStringLiteral(": ") +
                         link::portErrorText(e.number()));
        m_link.reset();
        m_status = ExitPort;
        return ExitPort;
    }
}

}  // namespace korvel::cli
