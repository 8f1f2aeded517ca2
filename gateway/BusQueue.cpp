/*
 * Holds a bus's waiting items and sliced jobs under one mutex and grants one turn per poll cycle:
 * next() clears m_mayRun when it hands out work, and cycleDone() sets it again. Items go before
 * jobs; an unfinished job rejoins the back of m_jobs. Refusal callbacks always run after the lock
 * is released.
 */
#include "gateway/BusQueue.h"

namespace korvel::gateway {

const char* workRefusalName(WorkRefusal refusal) {
    switch (refusal) {
        case WorkRefusal::Busy:
            return "busy";
        case WorkRefusal::Expired:
            return "expired";
        case WorkRefusal::PortLost:
            return "port-lost";
    }
    // Reached only for a value outside the enum's three cases.
    return "";
}

bool BusQueue::push(BusWork work) {
    std::optional<WorkRefusal> refusal;
    {
        QMutexLocker lock(&m_mutex);
        if (m_portDown)
            refusal = WorkRefusal::PortLost;
        else if (m_items.size() >= m_bound)
            refusal = WorkRefusal::Busy;
        else
            m_items << std::move(work);
    }
    if (!refusal) return true;
    // On refusal, work was never moved from, so its refuse callback is still intact.
    if (work.refuse) work.refuse(*refusal);
    return false;
}

std::optional<BusWork> BusQueue::next(qint64 nowMs) {
    QList<BusWork> expired;
    std::optional<BusWork> item;
    {
        QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < m_items.size();) {
            // Only deadlines strictly before nowMs expire: deadlineMs 1000 still runs at nowMs
            // 1000 and is refused at 1001. The sweep runs even when no turn is due.
            if (m_items[i].deadlineMs < nowMs)
                expired << m_items.takeAt(i);
            else
                ++i;
        }
        if (m_mayRun && !m_items.isEmpty()) {
            item = m_items.takeFirst();
            m_mayRun = false;
        } else if (m_mayRun && !m_jobs.isEmpty()) {
            // The job leaves m_jobs for its slice; its run() re-queues it at the end, so the jobs
            // take turns.
            item = sliceOf(m_jobs.takeFirst(), nowMs + kSliceMs);
            m_mayRun = false;
        }
    }
    refuseAll(expired, WorkRefusal::Expired);
    return item;
}

bool BusQueue::pushJob(BusJob job) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_portDown) {
            m_jobs << std::make_shared<BusJob>(std::move(job));
            return true;
        }
    }
    if (job.refuse) job.refuse(WorkRefusal::PortLost);
    return false;
}

// A job's turn: its slice, then back in line behind the other jobs unless it is over (or the
// port went meanwhile, which refuses it).
BusWork BusQueue::sliceOf(std::shared_ptr<BusJob> job, qint64 endMs) {
    BusWork work;
    work.origin = job->origin;
    work.deadlineMs = endMs;
    // Capturing the shared_ptr keeps the job alive while its slice runs, even though it is in no
    // list then.
    work.run = [this, job, endMs] {
        if (job->slice(endMs)) return;
        bool refuse = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_portDown)
                refuse = true;
            else
                m_jobs << job;
        }
        if (refuse && job->refuse) job->refuse(WorkRefusal::PortLost);
    };
    return work;
}

void BusQueue::cycleDone() {
    QMutexLocker lock(&m_mutex);
    m_mayRun = true;
}

void BusQueue::portLost() {
    QList<BusWork> waiting;
    QList<std::shared_ptr<BusJob>> jobs;
    {
        QMutexLocker lock(&m_mutex);
        m_portDown = true;
        // Swapped out under the lock and refused after it, so a refuse callback that pushes again
        // finds the port down and is refused too.
        waiting.swap(m_items);
        jobs.swap(m_jobs);
    }
    refuseAll(waiting, WorkRefusal::PortLost);
    for (const auto& job : jobs)
        if (job->refuse) job->refuse(WorkRefusal::PortLost);
}

void BusQueue::portBack() {
    QMutexLocker lock(&m_mutex);
    m_portDown = false;
}

qsizetype BusQueue::size() const {
    QMutexLocker lock(&m_mutex);
    return m_items.size();
}

void BusQueue::refuseAll(QList<BusWork>& items, WorkRefusal refusal) {
    for (const BusWork& work : items)
        if (work.refuse) work.refuse(refusal);
}

}  // namespace korvel::gateway
