/*
 * Keeps the terminal's card list, meal list, log memory and event queue, and validates each
 * written record by fixed character positions. Queued events and log records share one sequence
 * counter that wraps at 100. poll() always serves a queued event before a clock fault report, and
 * both before the log. A log record is removed only by acknowledge() directly after the poll that
 * delivered it.
 */
#include "sim/TerminalRecords.h"

#include "sim/PayloadText.h"

namespace korvel::sim {

static constexpr QByteArrayView kDigits = "0123456789";
static constexpr QByteArrayView kHex = "0123456789ABCDEFabcdef";
static constexpr int kIdLength = 8;
// 24 fixed characters: the 8-character id, the 2-digit type, the 6-digit expiry and 8 free
// characters. A full record is therefore 24 to 45 characters long.
static constexpr int kCardFixedPart = 8 + 2 + 6 + 8;
static constexpr int kNameLength = 21;

QByteArray TerminalRecords::normalId(QByteArrayView id) {
    QByteArray n = id.toByteArray().toUpper();
    // For example, "abcd123400" becomes "ABCD1234", while "ABCD123401" keeps all 10 characters and
    // is a different key.
    if (n.size() > kIdLength && onlyChars(QByteArrayView(n).sliced(kIdLength), "0"))
        n.truncate(kIdLength);
    return n;
}

bool TerminalRecords::writeCard(QByteArrayView r) {
    if (r.size() < kCardFixedPart || r.size() > kCardFixedPart + kNameLength) return false;
    if (!onlyChars(r.first(kIdLength), kHex) || !onlyChars(r.sliced(8, 2), kDigits)) return false;
    const QByteArrayView expiry = r.sliced(10, 6);
    const auto day = decimal(expiry.sliced(0, 2), 1, 31),
               month = decimal(expiry.sliced(2, 2), 1, 12);
    if (!day || !month || !decimal(expiry.sliced(4, 2), 0, 99)) return false;
    const QByteArray id = normalId(r.first(kIdLength));
    // The capacity check applies only to new ids, so an existing card can be rewritten even when
    // the list is full.
    if (!m_cards.contains(id) && m_cards.size() >= m_cardCapacity) return false;
    // The stored value is the record without its id.
    m_cards.insert(id, r.sliced(kIdLength).toByteArray());
    return true;
}

bool TerminalRecords::deleteCard(QByteArrayView id) { return m_cards.remove(normalId(id)) > 0; }

void TerminalRecords::addLog(const QByteArray& record) {
    // The record dropped here may be the one the last poll offered, so the offer is cleared.
    // Otherwise an acknowledgement would remove the next record, which the host has never seen.
    if (m_log.size() >= kLogCapacity) {
        m_log.removeFirst();
        m_logOffered = false;
    }
    m_log.append({'d', nextSequence(), record});
}

void TerminalRecords::eraseLog() {
    m_log.clear();
    m_logOffered = false;
}

static bool validTime(QByteArrayView hhmm) {
    return decimal(hhmm.first(2), 0, 23) && decimal(hhmm.sliced(2), 0, 59);
}

bool TerminalRecords::writeMeal(QByteArrayView e) {
    // 18 digits: selector at 0..5, on at 6..7, two HHMM times at 8..11 and 12..15, entitlement at
    // 16..17.
    if (e.size() != 18 || !onlyChars(e, kDigits)) return false;
    if (!validTime(e.sliced(8, 4)) || !validTime(e.sliced(12, 4))) return false;
    // Validation comes first, so an invalid entry is refused in every mode. In Forget mode a valid
    // entry is accepted but not stored.
    if (m_mealWrites == MealWrites::Refuse) return false;
    if (m_mealWrites == MealWrites::Keep)
        m_meals.insert(e.first(6).toByteArray(), e.sliced(6).toByteArray());
    return true;
}

void TerminalRecords::queueEvent(char tag, const QByteArray& body) {
    m_events.append({tag, nextSequence(), body});
}

static QByteArray report(const TerminalEvent& e) {
    return QByteArray(1, e.tag) + twoDigits(e.sequence) + e.body;
}

QByteArray TerminalRecords::poll(bool clockFault) {
    // Cleared on every poll, so only a log record delivered by the most recent poll can be
    // acknowledged.
    m_logOffered = false;
    if (!m_events.isEmpty()) {
        ++m_delivered;
        // Queued events leave the queue as soon as they are delivered; they need no
        // acknowledgement.
        return report(m_events.takeFirst());
    }
    if (clockFault) {
        ++m_delivered;
        return "e";
    }
    if (!m_log.isEmpty()) {
        ++m_delivered;
        m_logOffered = true;
        // The log record stays at the head of the log until acknowledge(), so a repeated poll
        // delivers it again.
        return report(m_log.first());
    }
    return "a";
}

bool TerminalRecords::acknowledge() {
    if (!m_logOffered || m_log.isEmpty()) return false;
    m_log.removeFirst();
    m_logOffered = false;
    return true;
}

}  // namespace korvel::sim
