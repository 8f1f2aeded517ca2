/*
 * Removes old delivered items and old audit rows in passes: start runs one at once, and the hourly
 * timer runs the rest. A pass fixes its cutoff, trims the audit trail, then removes items in
 * batches of kBatch. Between two batches the zero-interval single-shot timer gives the event loop
 * its turn. Each fault note is emitted once, until a success clears its flag.
 */
#include "gateway/Retention.h"

#include <QDateTime>

#include "gateway/Status.h"

namespace korvel::gateway {

namespace {
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
}  // namespace

Retention::Retention(QString dataDir, int days, Status* status, QObject* parent)
    : QObject(parent), m_dataDir(std::move(dataDir)), m_days(days), m_status(status) {
    m_every.setInterval(kEveryMs);
    connect(&m_every, &QTimer::timeout, this, &Retention::pass);
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &Retention::batch);
}

// m_audit is only made here on success, and trimAudit uses it, so start must follow an open that
// returned true.
bool Retention::open(QString* error) {
    // Removals need no sync of their own: one lost with a crash is done again at the next pass.
    if (m_store.open(m_dataDir, true, false)) {
        m_audit = std::make_unique<ListAudit>(m_store);
        return true;
    }
    *error = m_store.error();
    return false;
}

void Retention::start() {
    m_every.start();
    pass();
}

void Retention::stop() {
    m_every.stop();
    m_next.stop();
}

void Retention::pass() {
    if (m_next.isActive()) return;  // the last pass is still going
    // With 90 days the cutoff is now minus 7,776,000,000 ms, and every batch of this pass keeps
    // that same cutoff.
    m_cutoffMs = QDateTime::currentMSecsSinceEpoch() - m_days * kDayMs;
    m_afterSeq = 0;
    m_removed = 0;
    trimAudit();
    batch();
}

void Retention::trimAudit() {
    // With no audit sink, every row before the cutoff goes; with one, only the rows that sink has
    // delivered.
    const bool ok = m_auditSink.isEmpty() ? m_audit->removeBefore(m_cutoffMs)
                                          : m_audit->removeDeliveredBefore(m_cutoffMs, m_auditSink);
    if (!ok && !m_auditFaultSaid)
        emit note(QStringLiteral("store: retention: %1; trying again in an hour")
                      .arg(m_audit->error()));
    // Cleared on success, so the first failure after a recovery is reported again.
    m_auditFaultSaid = !ok;
}

void Retention::batch() {
    Store::Removal r;
    if (!m_store.removeDelivered(m_cutoffMs, m_afterSeq, kBatch, &r)) {
        // A store that cannot write now (a full disk) is tried again at the next pass.
        if (!m_faultSaid)
            emit note(QStringLiteral("store: retention: %1; trying again in an hour")
                          .arg(m_store.error()));
        m_faultSaid = true;
        return;
    }
    m_faultSaid = false;
    // The next batch starts after this one's last sequence, so the pass moves forward through the
    // store.
    m_afterSeq = r.lastSeq;
    m_removed += r.removed;
    if (m_status && r.removed > 0) m_status->addRemoved(r.removed);
    if (!r.done) {
        m_next.start();
        return;
    }
    // A pass that removed nothing gives back no pages and writes no note.
    if (m_removed == 0) return;
    m_store.releaseFreePages();
    emit note(QStringLiteral("store: %1 delivered item(s) older than %2 days removed")
                  .arg(m_removed)
                  .arg(m_days));
}

}  // namespace korvel::gateway
