/*
 * Turns a scan's probe results into a report. Silent probes only add to the count of requests
 * sent, and the rest become entries sorted by address. Valid replies feed two maps, by speed and
 * by address, which decide the majority speed, the round-trip figures and the warnings about
 * duplicate addresses, garbled replies and minority speeds.
 */
#include "host/ScanReport.h"

#include <QMap>
#include <QSet>
#include <algorithm>

namespace korvel::host {

namespace {

double medianOf(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // For four sorted values a, b, c, d, n is 4 and the median is (b + c) / 2; for three values it
    // is the middle one. The only caller checks the list is not empty first.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int majorityOf(const QMap<int, QSet<int>>& validByBaud) {
    int best = 0;
    qsizetype bestCount = 0;
    for (auto it = validByBaud.cbegin(); it != validByBaud.cend(); ++it)
        if (it.value().size() > bestCount || (it.value().size() == bestCount && it.key() > best)) {
            best = it.key();
            bestCount = it.value().size();
        }
    return best;
}

}  // namespace

const char* probeName(protocol::Verdict verdict, bool garbled) {
    switch (verdict) {
        case protocol::Verdict::Accepted:
            return "answers";
        case protocol::Verdict::Refused:
            return "refuses";
        case protocol::Verdict::Sent:
        case protocol::Verdict::LinkFailure:
            break;
    }
    // Sent and LinkFailure both mean no valid reply, and only the garbled flag tells them apart.
    return garbled ? "corrupt" : "silent";
}

bool answered(protocol::Verdict verdict) {
    return verdict == protocol::Verdict::Accepted || verdict == protocol::Verdict::Refused;
}

ScanReport buildScanReport(const QList<ProbeResult>& probes, int ownBaud) {
    ScanReport report;
    QMap<int, QSet<int>> validByBaud;  // baud -> addresses with a valid reply
    QMap<int, QSet<int>> validBauds;   // address -> bauds with a valid reply
    QList<double> rtts;
    for (const ProbeResult& p : probes) {
        report.probes += p.attempts;
        // A probe with neither a valid reply nor garbled bytes adds its attempts but makes no
        // entry.
        if (!answered(p.verdict) && !p.garbled) continue;  // silent
        report.entries << FoundTerminal{
            p.address,        p.baud, p.verdict, p.garbled, answered(p.verdict) ? p.rttMs : 0,
            p.corruptAttempts};
        if (!answered(p.verdict)) continue;
        validByBaud[p.baud].insert(p.address);
        validBauds[p.address].insert(p.baud);
        rtts << p.rttMs;
    }
    // The sort is stable, so the entries of one address keep the probe order of their speeds.
    std::stable_sort(
        report.entries.begin(), report.entries.end(),
        [](const FoundTerminal& a, const FoundTerminal& b) { return a.address < b.address; });
    // This counts addresses rather than entries: an address valid at two speeds counts once.
    report.found = int(validBauds.size());
    QMap<int, QSet<int>> votes = validByBaud;
    for (auto it = validBauds.cbegin(); it != validBauds.cend(); ++it) {
        // An address valid at several speeds including ownBaud votes only for ownBaud. For
        // example, address 7 valid at 9600 and 19200 with ownBaud 9600 is removed from the 19200
        // set.
        if (it.value().size() < 2 || !it.value().contains(ownBaud)) continue;
        for (const int baud : it.value())
            if (baud != ownBaud) votes[baud].remove(it.key());
    }
    report.majorityBaud = majorityOf(votes);
    if (!rtts.isEmpty()) {
        report.rttMinMs = *std::min_element(rtts.cbegin(), rtts.cend());
        report.rttMaxMs = *std::max_element(rtts.cbegin(), rtts.cend());
        report.rttMedianMs = medianOf(rtts);
    }
    const int bus = report.majorityBaud;
    for (const FoundTerminal& t : report.entries) {
        if (answered(t.verdict)) continue;
        // Two terminals at one address answer over each other: garbled every time, at the speed
        // where the bus otherwise answers cleanly.
        const bool othersClean = bus && !validByBaud.value(bus).isEmpty();
        if (t.baud == bus && othersClean && t.corruptAttempts >= 2)
            report.warnings << ScanWarning{
                WarningKind::DuplicateAddress, t.address, t.baud,
                QStringLiteral("address %1: garbled replies twice at %2 baud, where the other "
                               "terminals answer cleanly: likely two terminals at this address")
                    .arg(t.address)
                    .arg(t.baud)};
        else
            report.warnings << ScanWarning{
                WarningKind::Garbled, t.address, t.baud,
                QStringLiteral("address %1: garbled reply at %2 baud").arg(t.address).arg(t.baud)};
    }
    for (auto it = validBauds.cbegin(); it != validBauds.cend(); ++it) {
        // Only an address with no valid reply at the bus speed is warned about. It lists all its
        // speeds, and the lowest becomes the warning's baud.
        if (it.value().contains(bus)) continue;
        QList<int> speeds(it.value().cbegin(), it.value().cend());
        std::sort(speeds.begin(), speeds.end());
        QStringList names;
        for (int s : speeds) names << QString::number(s);
        report.warnings << ScanWarning{
            WarningKind::MinoritySpeed, it.key(), speeds.first(),
            QStringLiteral("address %1 answers at %2 baud, the other terminals at %3 baud")
                .arg(it.key())
                .arg(names.join(QStringLiteral(", ")))
                .arg(bus)};
    }
    return report;
}

}  // namespace korvel::host
