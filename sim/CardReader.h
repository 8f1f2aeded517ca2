#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "sim/CardMemory.h"

namespace korvel::sim {

// The terminal's card reader: the card at the antenna (if any) and the reader's own keys and
// choices. Each request function takes the request's data (the payload after the code byte)
// and returns the reply payload.
//
// A block of a sector may be read or written when that sector was logged in to (code 54) since
// the card arrived, or when the reader's own key of the requested kind (code 142) opens it; a
// wrong login key ends any login. Text blocks (70/71) lie in the working sector (121/140).
class CardReader {
public:
    CardReader();

    void insert(const CardMemory& card);
    void remove();
    bool hasCard() const { return m_card.has_value(); }
    const CardMemory* card() const { return m_card ? &*m_card : nullptr; }
    // The sector logged in to, or -1.
    int loggedSector() const { return m_loggedSector; }

    QByteArray select(QByteArrayView data = {});  // 52: "b" "08" UID as hex; data ignored
    QByteArray login(QByteArrayView data);        // 54: selector, 12 hex key digits
    QByteArray readHex(QByteArrayView data);      // 55: address -> "g" + 32 hex digits
    QByteArray writeHex(QByteArrayView data);     // 58: address, 32 hex digits
    QByteArray readText(QByteArrayView data);     // 71: block digit -> "g" + 16 characters
    QByteArray writeText(QByteArrayView data);    // 70: block digit, 1..16 characters
    QByteArray readValue(QByteArrayView data);    // 56: address -> "i" + 8 hex digits
    QByteArray writeValue(QByteArrayView data);   // 59: address, 8 hex digits
    QByteArray incValue(QByteArrayView data) { return addValue(data, +1); }  // 62: address, amount
    QByteArray decValue(QByteArrayView data) { return addValue(data, -1); }  // 63: address, amount
    QByteArray writeCardKey(QByteArrayView data);       // 61: selector, 12 hex key digits
    QByteArray writeMasterKeys(QByteArrayView data);    // 85: two keys of 32 hex digits
    QByteArray writeReadingKey(QByteArrayView data);    // 120: 12 hex key digits
    QByteArray writeWorkingBlock(QByteArrayView data);  // 121, 140: sector digits, block digit
    QByteArray writeReaderKey(QByteArrayView data);     // 142: key letter, 12 hex key digits

    QByteArray readerKey(KeyType type) const { return type == KeyType::A ? m_keyA : m_keyB; }
    int workingSector() const { return m_workingSector; }

private:
    bool mayAccess(int sector, KeyType key);
    QByteArray addValue(QByteArrayView data, int sign);
    std::optional<int> textBlock(QByteArrayView digit) const;

    std::optional<CardMemory> m_card;
    int m_loggedSector = -1;
    QByteArray m_keyA;
    QByteArray m_keyB;
    int m_workingSector = 1;
};

}  // namespace korvel::sim
