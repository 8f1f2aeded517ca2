/*
 * Probes every chosen address at every chosen speed with a one-byte check request, retrying once
 * when the reply is garbled, and builds a report from the collected results. run switches the open
 * port's settings for each speed and waits for a quiet line before the first speed. It reports
 * progress after each probe and restores the given settings on both normal and exceptional exit.
 * stop sets a flag checked before each speed and each address, so the probe in flight still
 * finishes.
 */
#include "host/BusScan.h"

#include <QSet>

#include "host/AddressList.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/LineSettings.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::host {

namespace {

// Judges one check request's outcome into `result`.
void judgeProbe(const link::Outcome& outcome, ProbeResult& result) {
    result.resultCode = outcome.resultCode;
    result.verdict = protocol::judge(protocol::commandByCode(protocol::code::kCheck), outcome);
    // A cut frame times out with bytes in hand: something is there, but garbled.
    result.garbled = result.verdict == protocol::Verdict::LinkFailure &&
                     (outcome.resultCode != link::ResultTimeout || !outcome.received.isEmpty());
}

}  // namespace

BusScan::BusScan(link::SerialPort& port, link::Link& link, ScanOptions options)
    : m_port(port), m_link(link), m_options(std::move(options)), m_quiet(port) {
    // Empty options mean every address from kMinAddress to kMaxAddress and every terminal speed.
    if (m_options.addresses.isEmpty())
        for (int a = link::kMinAddress; a <= link::kMaxAddress; ++a) m_options.addresses << a;
    if (m_options.bauds.isEmpty()) m_options.bauds = link::terminalSpeeds();
}

ProbeResult BusScan::probe(int address, int baud) {
    link::Request request;
    request.address = address;
    request.payload = QByteArray(1, char(protocol::code::kCheck));
    request.timeoutMs = m_options.timeoutMs;
    ProbeResult result{address, baud};
    // Silence or a clean reply ends the loop; two garbled replies leave the second judgment, with
    // corruptAttempts 2 and no round trip time set.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const link::Outcome outcome = m_link.send(request);
        result.attempts = attempt;
        judgeProbe(outcome, result);
        if (!result.garbled) {
            if (outcome.ok()) result.rttMs = outcome.rttMs();
            break;
        }
        ++result.corruptAttempts;
        // The rest of a garbled reply (or of two replies over each other) ends first.
        m_quiet.wait(QuietLine::gapMs(baud), m_options.timeoutMs);
    }
    // A clean second answer after a garbled first one is a terminal on a noisy line.
    return result;
}

ScanReport BusScan::run() {
    m_probes.clear();
    m_stopping = false;
    ScanProgress progress;
    progress.total = int(m_options.addresses.size() * m_options.bauds.size());
    QSet<int> found;
    const auto restore = [this] {
        if (!m_options.restoreSettings.isEmpty() && m_port.isOpen())
            m_port.setSettings(m_options.restoreSettings);
    };
    try {
        for (const int baud : m_options.bauds) {
            if (m_stopping) break;
            m_port.setSettings(QStringLiteral("%1,N,8,1").arg(baud));
            // Only the first speed waits the open gap before probing.
            if (baud == m_options.bauds.first())
                m_quiet.wait(QuietLine::openGapMs(baud), m_options.timeoutMs);
            for (const int address : m_options.addresses) {
                if (m_stopping) break;
                const ProbeResult result = probe(address, baud);
                m_probes << result;
                // A set, so an address answering at several speeds counts once in found.
                if (answered(result.verdict)) found.insert(address);
                progress.address = address;
                progress.baud = baud;
                progress.found = int(found.size());
                ++progress.done;
                if (m_progress) m_progress(progress);
            }
        }
    } catch (...) {
        // The port gets its own settings back before the error leaves; the probes made so far stay
        // in m_probes.
        restore();
        throw;
    }
    restore();
    ScanReport report = buildScanReport(m_probes, m_options.ownBaud);
    // A stop after 4 of 6 pairs gives done 4, total 6, so the report is interrupted.
    report.interrupted = progress.done < progress.total;
    return report;
}

}  // namespace korvel::host
