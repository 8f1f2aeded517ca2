#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>

namespace korvel::sim {

// Something the terminal reports to a poll: a tag ("b" card, "t" keypad, "d" log record), the
// two-digit sequence number it got when it arose, and its body.
struct TerminalEvent {
    char tag = 'a';
    int sequence = 0;
    QByteArray body;
};

// The terminal's card list, log memory, meal list and queue of events for the host.
//
// Card record (code 31): card id of 8 hex digits, type (2 digits), expiry DDMMYY (6 digits),
// 8 free characters, then a name of up to 21 characters. A card id is kept in upper case; an
// id longer than 8 characters whose extra characters are all "0" names the same card.
// Meal entry (code 34): type, day and meal (2 digits each) select it; on (2 digits), times
// HHMMHHMM and entitlement (2 digits) are its data, returned by a read.
class TerminalRecords {
public:
    static constexpr int kCardCapacity = 10000;
    static constexpr int kLogCapacity = 100000;

    bool writeCard(QByteArrayView record);
    bool deleteCard(QByteArrayView id);
    void deleteAllCards() { m_cards.clear(); }
    // A list that takes fewer cards than kCardCapacity (a smaller model): a new card beyond it
    // is refused.
    void setCardCapacity(int capacity) { m_cardCapacity = capacity; }
    int cardCount() const { return int(m_cards.size()); }
    bool hasCard(QByteArrayView id) const { return m_cards.contains(normalId(id)); }
    QByteArray cardRecord(QByteArrayView id) const { return m_cards.value(normalId(id)); }
    // Every card by id: the record after the id (type, expiry, the 8 free characters, name).
    const QMap<QByteArray, QByteArray>& cards() const { return m_cards; }

    // Appends a log record; a full memory drops its oldest record.
    void addLog(const QByteArray& record);
    void eraseLog();
    int logCount() const { return int(m_log.size()); }
    QList<TerminalEvent> logRecords() const { return m_log; }

    // What becomes of a valid meal entry written: kept (the start), taken and forgotten, or
    // refused as a terminal whose list is full or locked.
    enum class MealWrites { Keep, Forget, Refuse };
    bool writeMeal(QByteArrayView entry);
    void setMealWrites(MealWrites mode) { m_mealWrites = mode; }
    // The stored data of the entry selected by 6 digits, or an empty array.
    QByteArray meal(QByteArrayView selector) const { return m_meals.value(selector.toByteArray()); }
    // Every entry by its 6 selecting digits: its data (on, times, entitlement).
    const QMap<QByteArray, QByteArray>& meals() const { return m_meals; }

    void queueEvent(char tag, const QByteArray& body);
    int queuedEvents() const { return int(m_events.size()); }

    // The poll's reply: the oldest queued event, else (with a clock fault) "e", else the oldest
    // log record, else "a". A log record stays until acknowledge() follows its delivery.
    QByteArray poll(bool clockFault);
    // The host's acknowledgement "o": removes the log record the last poll delivered. False when
    // the last poll delivered none.
    bool acknowledge();
    // Number of events (b, t, d, e) polls have delivered.
    int delivered() const { return m_delivered; }

private:
    static QByteArray normalId(QByteArrayView id);
    int nextSequence() { return m_sequence++ % 100; }

    int m_cardCapacity = kCardCapacity;
    QMap<QByteArray, QByteArray> m_cards;
    QList<TerminalEvent> m_log;
    QMap<QByteArray, QByteArray> m_meals;
    MealWrites m_mealWrites = MealWrites::Keep;
    QList<TerminalEvent> m_events;
    bool m_logOffered = false;
    int m_sequence = 0;
    int m_delivered = 0;
};

}  // namespace korvel::sim
