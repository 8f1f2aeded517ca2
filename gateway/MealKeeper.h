#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <optional>

#include "gateway/BusWorker.h"
#include "gateway/MealPlan.h"
#include "gateway/Status.h"

namespace korvel::gateway {

class ListAudit;
class ListSource;

// Keeps the meal entries of some of a bus's terminals as their source says. An apply reads each
// entry the source names (read-meal), writes only those the terminal lacks or holds otherwise
// (write-meal) and reads each written entry back; entries the source does not name are left as
// they are. A terminal is applied when the source is read (at the start and after every change)
// and when it comes online. Each operation is an audit row; the summary goes to the status. A
// refusal is noted and tried again at the next apply; an I/O failure stops that terminal's
// apply, which runs again when the terminal returns or after kResumeMs: the entries already
// written then read equal and are not written again. The bus runs the requests between its
// polls, one per poll cycle; the keeper lives on the gateway's thread.
class MealKeeper : public QObject {
    Q_OBJECT
public:
    static constexpr int kResumeMs = 60 * 1000;
    // How long a request may wait for its turn: a terminal lost meanwhile stops the apply soon,
    // and it starts again when the terminal is back.
    static constexpr int kWaitMs = 10 * 1000;

    // `source` becomes the keeper's child; `addresses`: the terminals it concerns. `audit` and
    // `status` may be null.
    MealKeeper(BusWorker& worker, ListSource* source, QList<int> addresses, ListAudit* audit,
               Status* status, int statusIndex);

    // Starts the source; terminals are applied as they come online.
    void start();
    // Starts nothing more: results still coming are dropped.
    void stop();

signals:
    void note(const QString& line);
    // Audit rows were kept, for the sinks that take them.
    void audited();

private:
    enum class Phase { Read, Write, Confirm };
    struct Apply {
        protocol::ImportPlan list;
        Phase phase = Phase::Read;
        int next = 0;  // the row being read, or the plan's step being written or confirmed
        QHash<QString, QByteArray> held;
        TerminalMealPlan plan;
        ListSummary summary;
    };

    void onList(const QByteArray& csv);
    void onAvailability(const QString& bus, int address, bool online);
    void apply(int address);
    void step(int address);
    void submit(int address, const protocol::PlannedRequest& plan);
    void onResult(int address, const WorkResult& result);
    void onReadResult(int address, Apply& a, const WorkResult& result);
    void onWriteResult(int address, Apply& a, const WorkResult& result);
    void onConfirmResult(int address, Apply& a, const WorkResult& result);
    void finish(int address, const QString& state);
    void addAudit(int address, const QString& entry, const QString& op, const QString& outcome,
                  const QString& detail, int line);
    void show(int address, const ListSummary& summary);

    BusWorker& m_worker;
    ListSource* m_source;
    QList<int> m_addresses;
    ListAudit* m_audit;
    Status* m_status;
    int m_statusIndex;
    std::optional<protocol::ImportPlan> m_list;  // the source's last readable list
    QSet<int> m_online;
    QHash<int, Apply> m_applying;
    QSet<int> m_again;    // the list changed during their apply
    QSet<int> m_stopped;  // by an I/O failure; applied again by m_resume
    QTimer m_resume;
    bool m_running = false;
    bool m_auditFailed = false;  // said once until a row is kept again
};

}  // namespace korvel::gateway
