#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "gateway/BusWorker.h"
#include "gateway/CardApply.h"
#include "gateway/ListSource.h"
#include "host/Backoff.h"

namespace korvel::gateway {

class Status;

// How a bus's card lists are kept.
struct CardOptions {
    int checkS = 3600;  // between two counts of every terminal; 0: only after applies and returns
};

// Keeps the card lists of one bus's terminals as their sources say: each list is checked row by
// row when its source reads it (protocol::planImportOnce) and applied to every online terminal
// of it (CardApply, in slices between the bus's polls); a terminal coming online, and every
// checkS, is counted first and reloaded when the count disagrees with the ledger. An apply
// stopped by an I/O failure goes on where it stopped after a back-off, without the steps it saw
// refused, or in full when the terminal is back. Summaries go to the status at each slice's end.
// The keeper lives on the gateway's thread; the applies run on the bus's.
class CardKeeper : public QObject {
    Q_OBJECT
public:
    CardKeeper(BusWorker& worker, Status* status, int statusIndex, CardOptions options);
    ~CardKeeper() override;

    // `source` (the keeper takes it) is the card list of the terminals at `addresses`; a
    // terminal named by an earlier source follows this one instead.
    void addSource(ListSource* source, const QList<int>& addresses);
    // Reads the sources and starts the schedule; terminals are applied to as they come online.
    void start();
    void stop();

signals:
    void note(const QString& line);
    // An apply ended; its audit rows are in the store for the sinks that take them.
    void applied();

private:
    // An apply stopped by an I/O failure goes on after 5 s, then twice as long each time.
    static constexpr int kRetryFirstMs = 5000;
    static constexpr int kRetryCapMs = 300000;
    struct Terminal {
        ListSource* source = nullptr;
        bool online = false;
        bool running = false;
        std::optional<ApplyStart> pending;  // asked for while an apply runs
        QSet<QByteArray> refused;           // by the stopped apply: not tried on its resumption
        int uncertain = 0;                  // its steps without an answer (CardApply)
        std::unique_ptr<QTimer> retry;      // an apply stopped by an I/O failure goes on
        host::Backoff backoff{kRetryFirstMs, kRetryCapMs};
    };

    void onRead(ListSource* source, const QByteArray& csv);
    void onAvailability(const QString& bus, int address, bool online);
    void apply(int address, ApplyStart start, bool resume = false);
    void finished(int address, const std::shared_ptr<CardApply>& job,
                  std::optional<WorkRefusal> refusal);
    void show(int address, const ListSummary& summary);
    QString who(int address) const;

    BusWorker& m_worker;
    Status* m_status;
    int m_statusIndex;
    CardOptions m_options;
    QList<ListSource*> m_sources;
    QHash<ListSource*, std::shared_ptr<const CardSource>> m_lists;  // as last read
    std::map<int, Terminal> m_terminals;
    QTimer m_schedule;
    bool m_running = false;
};

}  // namespace korvel::gateway
