/*
 * Renders a StatusSnapshot and a ProcessSample in the Prometheus text format. A Writer builds the
 * text: family() sets the current metric name and writes its HELP and TYPE lines, and sample()
 * appends value lines under that name, so each sample must follow its own family. metricsText
 * calls the groups in a fixed order (terminals, clocks, lists, buses, sinks, process, store), and
 * each group loops over buses and terminals once per family, so a family's samples stay together.
 * Some samples are skipped when their value is absent or negative; process and store-size families
 * are left out entirely then.
 */
#include "gateway/Metrics.h"

namespace korvel::gateway {

namespace {

// A label value: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
    // Escapes byte by byte over the UTF-8 form; bytes of multibyte characters never equal these
    // ASCII characters, so they pass through unchanged.
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Uses 'g' with 12 significant digits, so 0.0025 prints as "0.0025" and 10 as "10", with no
// trailing zeros.
QByteArray number(double value, int digits = 12) { return QByteArray::number(value, 'g', digits); }

// Microseconds as seconds, written as short as they are ("0.0025", "10").
QByteArray seconds(qint64 us) { return number(double(us) / 1e6); }

// Accumulates the whole exposition text; m_name is the family that later sample() calls write
// under.
class Writer {
public:
    void family(const char* name, const char* type, const char* help) {
        // "polls_total" becomes "korvel_gateway_polls_total".
        namedFamily(QByteArray("korvel_gateway_") + name, type, help);
    }
    // A family of a name of its own, without the gateway's prefix.
    void namedFamily(const QByteArray& name, const char* type, const char* help) {
        m_name = name;
        m_text += "# HELP " + m_name + ' ' + help + "\n# TYPE " + m_name + ' ' + type + '\n';
    }
    // One sample of the current family; `labels` as name, value pairs.
    void sample(const QList<QPair<const char*, QString>>& labels, const QByteArray& value,
                const char* suffix = "") {
        // The suffix ("_bucket", "_sum", "_count") goes straight after the family name, as
        // histogram series need.
        m_text += m_name + suffix;
        // With no labels the line is just "name value", with no braces.
        if (!labels.isEmpty()) {
            m_text += '{';
            for (qsizetype i = 0; i < labels.size(); ++i) {
                if (i) m_text += ',';
                // Label names are written raw and only values are escaped: bus a"b gives
                // bus="a\"b".
                m_text += QByteArray(labels[i].first) + "=\"" + labelValue(labels[i].second) + '"';
            }
            m_text += '}';
        }
        m_text += ' ' + value + '\n';
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_name;
    QByteArray m_text;
};

QString addressText(int address) { return QString::number(address); }

// The terminal families are written even when there are no terminals, as HELP and TYPE with no
// samples.
void terminalFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("polls_total", "counter", "Polls sent to a terminal.");
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            w.sample({{"bus", b.name}, {"address", addressText(t.address)}},
                     QByteArray::number(t.polls));
    w.family("poll_failures_total", "counter",
             "Polls without a valid reply, by the link's result, or refused by the terminal.");
    // One sample per failure kind is written even at zero, so every result series exists from the
    // start.
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            for (int kind = 0; kind < kFailureKinds; ++kind)
                w.sample({{"bus", b.name},
                          {"address", addressText(t.address)},
                          {"result", QString::fromLatin1(failureKindName(kind))}},
                         QByteArray::number(t.failures[size_t(kind)]));
    // online is written as the literal "1" or "0".
    w.family("terminal_online", "gauge", "1 while the terminal answers its polls, else 0.");
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            w.sample({{"bus", b.name}, {"address", addressText(t.address)}}, t.online ? "1" : "0");
}

void clockFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("terminal_clock_drift_seconds", "gauge",
             "The terminal's clock minus the installation's time when last read, in seconds.");
    // Only terminals whose clock was read have a drift sample; the others are skipped rather than
    // shown as 0.
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            if (t.clock.driftS)
                w.sample({{"bus", b.name}, {"address", addressText(t.address)}},
                         QByteArray::number(*t.clock.driftS));
    w.family("clock_corrections_total", "counter",
             "Corrections of a terminal's clock, by how they ended.");
    // All correction outcomes are written, zeros included.
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            for (int kind = 0; kind < kClockCorrections; ++kind)
                w.sample(
                    {{"bus", b.name},
                     {"address", addressText(t.address)},
                     {"outcome", QString::fromLatin1(clockCorrectionName(ClockCorrection(kind)))}},
                    QByteArray::number(t.corrections[size_t(kind)]));
}

// Each list a terminal has a summary of, with the summary.
template <typename Each>
void forEachList(const StatusSnapshot& s, Each each) {
    // Calls `each` for each terminal list that has a summary, cards before meals; lists without
    // one are skipped.
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals) {
            if (t.cards) each(b, t, QStringLiteral("cards"), *t.cards);
            if (t.meals) each(b, t, QStringLiteral("meals"), *t.meals);
        }
}

// labels builds the bus, address and list triple that all three list families share.
void listFamilies(Writer& w, const StatusSnapshot& s) {
    using Labels = QList<QPair<const char*, QString>>;
    const auto labels = [](const BusStatus& b, const TerminalStatus& t, const QString& list) {
        return Labels{{"bus", b.name}, {"address", addressText(t.address)}, {"list", list}};
    };
    w.family("terminal_list_lacking", "gauge",
             "Entries of the list's source the terminal does not hold as the source says.");
    forEachList(s, [&](const BusStatus& b, const TerminalStatus& t, const QString& list,
                       const ListSummary& l) {
        w.sample(labels(b, t, list), QByteArray::number(l.lacking));
    });
    w.family("terminal_list_counted", "gauge",
             "Entries the terminal said it holds when its list was last counted.");
    forEachList(s, [&](const BusStatus& b, const TerminalStatus& t, const QString& list,
                       const ListSummary& l) {
        // A list that was never counted has no sample, instead of a misleading 0.
        if (l.counted) w.sample(labels(b, t, list), QByteArray::number(*l.counted));
    });
    // Like a labelled counter of a Prometheus client, a series appears with its first operation.
    w.family("list_operations_total", "counter",
             "Operations on a terminal's list, by operation and how they ended.");
    // listOperationIndex flattens (list, op, outcome) into one index into t.listOperations; zero
    // counts are skipped, so a series appears only once its count is nonzero.
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            for (size_t l = 0; l < kListNames.size(); ++l)
                for (size_t op = 0; op < kListOps.size(); ++op)
                    for (size_t r = 0; r < kListOutcomes.size(); ++r) {
                        const qint64 n =
                            t.listOperations[size_t(listOperationIndex(int(l), int(op), int(r)))];
                        if (!n) continue;
                        // This copies the base labels and then appends op and outcome, giving five
                        // labels in all.
                        Labels ls = labels(b, t, QString::fromLatin1(kListNames[l]));
                        ls << QPair<const char*, QString>{"op", QString::fromLatin1(kListOps[op])}
                           << QPair<const char*, QString>{"outcome",
                                                          QString::fromLatin1(kListOutcomes[r])};
                        w.sample(ls, QByteArray::number(n));
                    }
}

void busFamilies(Writer& w, const StatusSnapshot& s) {
    // This gauge is per bus only, so its label is the bus name alone.
    w.family("bus_port_open", "gauge", "1 while the bus's port is open, else 0.");
    for (const BusStatus& b : s.buses) w.sample({{"bus", b.name}}, b.open ? "1" : "0");
    w.family("round_trip_seconds", "histogram", "Round trips of the polls with a valid reply.");
    for (const BusStatus& b : s.buses) {
        // Prometheus buckets are cumulative: countAtMost(i) is the count at most bound i, and its
        // le label is that bound in seconds (2500 us gives "0.0025").
        for (size_t i = 0; i < RoundTripBuckets::kBoundsUs.size(); ++i)
            w.sample({{"bus", b.name},
                      {"le", QString::fromLatin1(seconds(RoundTripBuckets::kBoundsUs[i]))}},
                     QByteArray::number(b.rttBuckets.countAtMost(i)), "_bucket");
        // The +Inf bucket holds every valid round trip, so it equals _count.
        w.sample({{"bus", b.name}, {"le", QStringLiteral("+Inf")}},
                 QByteArray::number(b.rtt.count()), "_bucket");
        // The sum is kept in milliseconds and shown in seconds: 1250 ms gives 1.25.
        w.sample({{"bus", b.name}}, number(b.rtt.sumMs() / 1000.0), "_sum");
        w.sample({{"bus", b.name}}, QByteArray::number(b.rtt.count()), "_count");
    }
    w.family("items_total", "counter", "Cards, keypad codes and log records stored, by kind.");
    for (const BusStatus& b : s.buses) {
        // This array is zero-initialised and sums each kind over all of the bus's terminals, so
        // items are counted per bus and not per terminal.
        std::array<qint64, kItemKinds> items{};
        for (const TerminalStatus& t : b.terminals)
            for (int kind = 0; kind < kItemKinds; ++kind)
                items[size_t(kind)] += t.items[size_t(kind)];
        for (int kind = 0; kind < kItemKinds; ++kind)
            w.sample({{"bus", b.name}, {"kind", QString::fromLatin1(itemKindName(ItemKind(kind)))}},
                     QByteArray::number(items[size_t(kind)]));
    }
}

void sinkFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("outbox_backlog", "gauge", "Stored items not yet delivered to the sink.");
    // A negative backlog means unknown, so that sink gets no sample.
    for (const SinkStatus& sink : s.sinks)
        if (sink.backlog >= 0) w.sample({{"sink", sink.name}}, QByteArray::number(sink.backlog));
    w.family("sink_connected", "gauge",
             "1 while the sink (mqtt: the broker, postgres: the database) is connected, else 0.");
    for (const SinkStatus& sink : s.sinks)
        w.sample({{"sink", sink.name}}, sink.connected ? "1" : "0");
    w.family("sink_delivered_total", "counter",
             "Stored items the sink delivered and marked sent since the start.");
    for (const SinkStatus& sink : s.sinks)
        w.sample({{"sink", sink.name}}, QByteArray::number(sink.delivered));
}

// The process's own figures, named as every Prometheus client names them; a figure the kernel
// did not give is left out.
void processFamilies(Writer& w, const ProcessSample& p) {
    // When a figure is unknown (negative), its whole family is left out, HELP and TYPE included;
    // namedFamily keeps the standard unprefixed names.
    const auto family = [&w](const char* name, const char* type, const char* help,
                             const QByteArray& value, bool known) {
        if (!known) return;
        w.namedFamily(name, type, help);
        w.sample({}, value);
    };
    family("process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.", number(p.cpuSeconds),
           p.cpuSeconds >= 0);
    family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           QByteArray::number(p.residentBytes), p.residentBytes >= 0);
    family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
           QByteArray::number(p.virtualBytes), p.virtualBytes >= 0);
    family("process_open_fds", "gauge", "Number of open file descriptors.",
           QByteArray::number(p.openFds), p.openFds >= 0);
    family("process_max_fds", "gauge", "Maximum number of open file descriptors.",
           QByteArray::number(p.maxFds), p.maxFds >= 0);
    family("process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.", number(p.startSeconds),
           p.startSeconds >= 0);
}

void storeFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("store_writable", "gauge",
             "1 while the local store takes new items, 0 while it cannot write (a full disk).");
    // The store counts as writable exactly when no fault text is set.
    w.sample({}, s.store.fault.isEmpty() ? "1" : "0");
    w.family("items_not_stored_total", "counter",
             "Items that could not be stored: cards and keypad codes answered all the same, log "
             "records left with their terminal (each offer counted).");
    for (int kind = 0; kind < kItemKinds; ++kind)
        w.sample({{"kind", QString::fromLatin1(itemKindName(ItemKind(kind)))}},
                 QByteArray::number(s.store.notStored[size_t(kind)]));
    // The store's size family appears only when its size is known (not negative).
    if (s.store.bytes >= 0) {
        w.family("store_bytes", "gauge", "Size of the local store's files (database and WAL).");
        w.sample({}, QByteArray::number(s.store.bytes));
    }
    w.family("store_removed_total", "counter",
             "Delivered items removed by retention since the start.");
    w.sample({}, QByteArray::number(s.store.removed));
}

}  // namespace

// The group order fixes the order of families in the output; each group writes through the same
// Writer.
QByteArray metricsText(const StatusSnapshot& s, const ProcessSample& process) {
    Writer w;
    terminalFamilies(w, s);
    clockFamilies(w, s);
    listFamilies(w, s);
    busFamilies(w, s);
    sinkFamilies(w, s);
    processFamilies(w, process);
    storeFamilies(w, s);
    return w.text();
}

}  // namespace korvel::gateway
