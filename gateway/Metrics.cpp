#include "gateway/Metrics.h"

namespace korvel::gateway {

namespace {

// A label value: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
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

QByteArray number(double value, int digits = 12) { return QByteArray::number(value, 'g', digits); }

class Writer {
public:
    void family(const char* name, const char* type, const char* help) {
        m_name = QByteArray("korvel_gateway_") + name;
        m_text += "# HELP " + m_name + ' ' + help + "\n# TYPE " + m_name + ' ' + type + '\n';
    }
    // One sample of the current family; `labels` as name, value pairs.
    void sample(const QList<QPair<const char*, QString>>& labels, const QByteArray& value,
                const char* suffix = "") {
        m_text += m_name + suffix;
        if (!labels.isEmpty()) {
            m_text += '{';
            for (qsizetype i = 0; i < labels.size(); ++i) {
                if (i) m_text += ',';
                m_text += QByteArray(labels[i].first) + "=\"" + labelValue(labels[i].second) + '"';
            }
            m_text += '}';
        }
        m_text += ' ' + value + '\n';
    }
    void raw(const QByteArray& text) { m_text += text; }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_name;
    QByteArray m_text;
};

QString addressText(int address) { return QString::number(address); }

void terminalFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("polls_total", "counter", "Polls sent to a terminal.");
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            w.sample({{"bus", b.name}, {"address", addressText(t.address)}},
                     QByteArray::number(t.polls));
    w.family("poll_failures_total", "counter",
             "Polls without a valid reply, by the link's result, or refused by the terminal.");
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            for (int kind = 0; kind < kFailureKinds; ++kind)
                w.sample({{"bus", b.name},
                          {"address", addressText(t.address)},
                          {"result", QString::fromLatin1(failureKindName(kind))}},
                         QByteArray::number(t.failures[size_t(kind)]));
    w.family("terminal_online", "gauge", "1 while the terminal answers its polls, else 0.");
    for (const BusStatus& b : s.buses)
        for (const TerminalStatus& t : b.terminals)
            w.sample({{"bus", b.name}, {"address", addressText(t.address)}}, t.online ? "1" : "0");
}

void busFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("bus_port_open", "gauge", "1 while the bus's port is open, else 0.");
    for (const BusStatus& b : s.buses) w.sample({{"bus", b.name}}, b.open ? "1" : "0");
    w.family("round_trip_seconds", "histogram", "Round trips of the polls with a valid reply.");
    const QList<double> edges = roundTripEdgesMs();
    for (const BusStatus& b : s.buses) {
        for (const double ms : edges)
            w.sample({{"bus", b.name}, {"le", QString::fromLatin1(number(ms / 1000.0, 9))}},
                     QByteArray::number(b.rtt.countAtMost(ms)), "_bucket");
        w.sample({{"bus", b.name}, {"le", QStringLiteral("+Inf")}},
                 QByteArray::number(b.rtt.count()), "_bucket");
        w.sample({{"bus", b.name}}, number(b.rtt.sumMs() / 1000.0), "_sum");
        w.sample({{"bus", b.name}}, QByteArray::number(b.rtt.count()), "_count");
    }
    w.family("items_total", "counter", "Cards, keypad codes and log records stored, by kind.");
    for (const BusStatus& b : s.buses) {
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

void storeFamilies(Writer& w, const StatusSnapshot& s) {
    w.family("store_writable", "gauge",
             "1 while the local store takes new items, 0 while it cannot write (a full disk).");
    w.sample({}, s.store.fault.isEmpty() ? "1" : "0");
    w.family("items_not_stored_total", "counter",
             "Items that could not be stored: cards and keypad codes answered all the same, log "
             "records left with their terminal (each offer counted).");
    for (int kind = 0; kind < kItemKinds; ++kind)
        w.sample({{"kind", QString::fromLatin1(itemKindName(ItemKind(kind)))}},
                 QByteArray::number(s.store.notStored[size_t(kind)]));
    if (s.store.bytes >= 0) {
        w.family("store_bytes", "gauge", "Size of the local store's files (database and WAL).");
        w.sample({}, QByteArray::number(s.store.bytes));
    }
    w.family("store_removed_total", "counter",
             "Delivered items removed by retention since the start.");
    w.sample({}, QByteArray::number(s.store.removed));
}

}  // namespace

QList<double> roundTripEdgesMs() {
    static const QList<double> edges = [] {
        QList<double> list;
        for (const double ms : {0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0,
                                1000.0, 2000.0, 5000.0, 10000.0})
            list << host::RoundTripHistogram::edgeAtMostMs(ms);
        return list;
    }();
    return edges;
}

QByteArray metricsText(const StatusSnapshot& s) {
    Writer w;
    terminalFamilies(w, s);
    busFamilies(w, s);
    sinkFamilies(w, s);
    storeFamilies(w, s);
    w.raw(
        "# HELP process_start_time_seconds Start time of the process since unix epoch in "
        "seconds.\n# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds " +
        number(double(s.startedMs) / 1000.0) + '\n');
    return w.text();
}

}  // namespace korvel::gateway
