#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gateway/ClockJudge.h"
#include "gateway/GatewayConfig.h"
#include "gateway/ListNames.h"
#include "gateway/ProcessStats.h"
#include "gateway/RoundTripBuckets.h"
#include "gateway/StoredItem.h"
#include "host/BusMonitor.h"
#include "host/RoundTripHistogram.h"

namespace korvel::gateway {

// Why a poll failed, a bounded set (metric labels): the link's failure kinds, then "refused".
constexpr int kFailureKinds = 7;
constexpr int kRefusedKind = kFailureKinds - 1;
// "timeout", "no-start", "wrong-address", "bad-address-byte", "bad-frame", "link-error",
// "refused".
const char* failureKindName(int kind);

// A terminal's clock as last checked by the gateway.
struct ClockStatus {
    qint64 checkedMs = 0;          // when it was last read, ms since the epoch; 0: never
    std::optional<qint64> driftS;  // terminal minus installation time; nothing when unread
    // "ok", "correcting", "corrected", "not-kept", "refused", "failed", "unreadable" (a reply
    // that is no date and time), "unread" (no reply)
    QString state;
};

// What the last apply of a list (cards, meals) did to a terminal, and what it still lacks.
struct ListSummary {
    QString source;      // the list's source, as plans and audit rows name it
    qint64 appliedMs = 0;  // when the last apply ended, ms since the epoch; 0: none yet
    // "waiting" (not applied yet), "applying", "done", "stopped" (an I/O failure; it goes on
    // where it stopped), "reloading" (the count disagreed with the ledger)
    QString state;
    int unchanged = 0;  // entries the terminal already held as the source says
    int added = 0;
    int updated = 0;
    int deleted = 0;
    int refused = 0;  // operations the terminal refused; tried again at the next apply
    int failed = 0;   // operations without an answer (the port, no reply)
    int errors = 0;   // source rows left out for a fault
    int lacking = 0;  // source entries the terminal does not hold as the source says
    std::optional<int> counted;  // the count read after the apply, where there is one
    bool reloaded = false;       // the last apply was a reload after a count that disagreed
    QString detail;              // the last failure or refusal, as said to the operator
    bool operator==(const ListSummary&) const = default;
};

// A list's summary with the terminal it is of.
struct ListSummaryAt {
    QString bus;
    int address = 0;
    QString list;  // "cards", "meals"
    ListSummary summary;
};

struct TerminalStatus {
    int address = 0;
    bool online = false;
    qint64 polls = 0;
    std::array<qint64, kFailureKinds> failures{};
    std::array<qint64, kItemKinds> items{};  // by ItemKind
    double pollRate = 0;                     // polls per second over the last 10 s
    std::optional<StoredItem> lastEvent;
    std::optional<StoredItem> lastRecord;
    ClockStatus clock;
    std::array<qint64, kClockCorrections> corrections{};  // by ClockCorrection
    std::optional<ListSummary> cards;  // for a terminal with a card list
    std::optional<ListSummary> meals;  // for a terminal with a meal list
    std::array<qint64, kListOperationKinds> listOperations{};  // by listOperationIndex
    qint64 failureCount() const;
};

struct BusStatus {
    QString name;
    QString port;
    bool open = false;
    QList<TerminalStatus> terminals;
    host::RoundTripHistogram rtt;  // the round trips of every valid poll reply on the bus
    RoundTripBuckets rttBuckets;   // the same, under the round bounds of /metrics
};

struct SinkStatus {
    QString name;
    bool connected = false;
    qint64 backlog = 0;    // -1 when the store cannot be read
    qint64 delivered = 0;  // items delivered and marked sent since the start
    QString failure;       // a failure that will not mend by itself (a refused login); or empty
};

// The local store: whether it writes, its size and what retention removed.
struct StoreStatus {
    QString fault;                               // why it cannot write; empty while it writes
    qint64 bytes = -1;                           // the database file and its WAL; -1 when not known
    qint64 removed = 0;                          // items removed by retention since the start
    std::array<qint64, kItemKinds> notStored{};  // answered or left with the terminal, not stored
};

struct StatusSnapshot {
    QString gateway;
    qint64 startedMs = 0;  // the process's start
    qint64 timeMs = 0;
    QList<SinkStatus> sinks;
    QList<BusStatus> buses;
    QList<StoredItem> events;  // the last 100 cards and keypad codes, newest first
    StoreStatus store;
    QStringList problems;  // why the gateway is not healthy; empty when it is
};

// The gateway's live state, for the HTTP server. Fed from the bus threads (every poll, every
// stored item, ports and availability) and from the sinks; a snapshot is built only when asked.
// A poll costs one uncontended lock of its bus and a few additions. Signals are emitted on the
// thread the object lives in, so that the server can push what changed.
class Status : public QObject {
    Q_OBJECT
public:
    static constexpr int kEvents = 100;

    Status(QString gateway, const QList<BusConfig>& buses, QObject* parent = nullptr);
    ~Status() override;

    // Thread-safe feeds; `bus` is the index of the bus in the config.
    void polled(int bus, const host::PollDone& poll);
    void setPortOpen(int bus, bool open);
    void setOnline(int bus, int address, bool online);
    void stored(int bus, const StoredItem& item);
    // Why the store cannot write, or empty once it writes again.
    void setStoreError(const QString& error);
    void setClock(int bus, int address, const ClockStatus& clock);
    void clockCorrected(int bus, int address, ClockCorrection outcome);
    // `list`: "cards" or "meals".
    void setListSummary(int bus, int address, const QString& list, const ListSummary& summary);
    // One operation on a terminal's list, named as its audit row names it (`list` "cards" or
    // "meals", `op` "write", "delete", "delete-all", "count" or "read", `outcome` "done",
    // "refused" or "failed"); other names are not counted.
    void listOperation(int bus, int address, const QString& list, const QString& op,
                       const QString& outcome);
    // An item of `kind` that could not be stored.
    void notStored(ItemKind kind);
    // `count` more items removed by retention.
    void addRemoved(qint64 count);
    void setSinkConnected(const QString& sink, bool connected);
    // Why the sink fails in a way that will not mend by itself; empty once it works again.
    void setSinkFailure(const QString& sink, const QString& failure);

    // On the owner's thread, before start(): a sink of the outbox and how to read its delivered
    // count (thread-safe); and how to count the backlogs.
    void addSink(const QString& sink, std::function<qint64()> delivered = {});
    void setBacklogSource(std::function<qint64(const QString& sink)> source);
    // How to read the store's size in bytes, for each snapshot.
    void setStoreSizeSource(std::function<qint64()> source);
    // An extra health check, run for each snapshot: a problem, or empty.
    void setHealthCheck(std::function<QString()> check);
    // Starts the once-a-second sampling of poll rates and count changes.
    void start();
    // The whole state; on the owner's thread.
    StatusSnapshot snapshot() const;
    // Every list summary set so far, by bus, terminal and list; thread-safe and cheap (no
    // store is read), for the units that publish them.
    QList<ListSummaryAt> listSummaries() const;

signals:
    // urgent: a terminal's availability or a port changed; else counts changed (once a second).
    void changed(bool urgent);
    void eventAdded(const StoredItem& item);
    void recordAdded(const StoredItem& item);

private:
    struct Terminal;
    struct Bus;
    void tick();
    void later(std::function<void()> emitter);

    QString m_gateway;
    qint64 m_startedMs = 0;
    std::vector<std::unique_ptr<Bus>> m_buses;
    mutable QMutex m_mutex;      // guards the members below
    QList<StoredItem> m_events;  // oldest first, at most kEvents
    QList<SinkStatus> m_sinks;
    QList<std::function<qint64()>> m_delivered;  // by the place in m_sinks
    StoreStatus m_store;
    std::function<qint64(const QString&)> m_backlog;
    std::function<QString()> m_healthCheck;
    std::function<qint64()> m_storeSize;
    QTimer m_tick;
};

}  // namespace korvel::gateway
