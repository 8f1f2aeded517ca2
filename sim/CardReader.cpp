/*
 * Simulates a reader's card requests over an optional inserted CardMemory. Each handler parses the
 * data after the code byte, checks access, acts on the card and returns one tag byte plus a body,
 * or the refused() reply. One logged-in sector is remembered; insert, remove and a failed login
 * clear it. mayAccess can also set it when the card's key matches the reader's own key A or B,
 * which writeReaderKey sets. The text requests use the working sector chosen by writeWorkingBlock.
 */
#include "sim/CardReader.h"

#include <QtEndian>
#include <limits>

#include "sim/PayloadText.h"

namespace korvel::sim {

// Hex text takes two digits per byte: 12 digits for a 6-byte key and 32 for a 16-byte block.
static constexpr int kKeyDigits = 2 * CardMemory::kKeySize;
static constexpr int kBlockDigits = 2 * CardMemory::kBlockSize;
static constexpr int kValueDigits = 8;

static QByteArray tagged(char tag, const QByteArray& body) { return QByteArray(1, tag) + body; }

CardReader::CardReader() : m_keyA(CardMemory::transportKey()), m_keyB(CardMemory::transportKey()) {}

void CardReader::insert(const CardMemory& card) {
    m_card = card;
    m_loggedSector = -1;
}

void CardReader::remove() {
    m_card.reset();
    m_loggedSector = -1;
}

// Once a sector is logged in, any key type passes for that sector. Otherwise the card's key must
// equal the reader's stored key, and a match makes that sector the logged-in one, replacing any
// other.
bool CardReader::mayAccess(int sector, KeyType key) {
    if (!m_card) return false;
    if (m_loggedSector == sector) return true;
    if (m_card->key(sector, key) != readerKey(key)) return false;
    m_loggedSector = sector;
    return true;
}

QByteArray CardReader::select(QByteArrayView) {
    if (!m_card) return refused();
    return tagged('b', toHexText(QByteArray(1, char(CardMemory::kSak))) + toHexText(m_card->uid()));
}

QByteArray CardReader::login(QByteArrayView data) {
    if (!m_card || data.size() < kKeyDigits) return refused();
    // The key digits always end the data, so everything before the last 12 digits is parsed as the
    // selector.
    const auto selector = parseKeySelector(data.chopped(kKeyDigits));
    const auto key = fromHexText(data.last(kKeyDigits), CardMemory::kKeySize);
    if (!selector || !key) return refused();
    // A wrong key also ends any earlier login, so a failed login leaves no sector open.
    if (m_card->key(selector->sector, selector->key) != *key) {
        m_loggedSector = -1;
        return refused();
    }
    m_loggedSector = selector->sector;
    return accepted();
}

QByteArray CardReader::readHex(QByteArrayView data) {
    const auto a = parseBlockAddress(data);
    if (!a || !mayAccess(a->sector, a->key)) return refused();
    return tagged('g', toHexText(m_card->readBlock(a->sector, a->block)));
}

QByteArray CardReader::writeHex(QByteArrayView data) {
    if (data.size() < kBlockDigits) return refused();
    const auto a = parseBlockAddress(data.chopped(kBlockDigits));
    const auto bytes = fromHexText(data.last(kBlockDigits), CardMemory::kBlockSize);
    if (!a || !bytes || !mayAccess(a->sector, a->key)) return refused();
    // Even with access, writeBlock refuses the maker block and every trailer.
    return m_card->writeBlock(a->sector, a->block, *bytes) ? accepted() : refused();
}

std::optional<int> CardReader::textBlock(QByteArrayView digit) const {
    return decimal(digit, 0, CardMemory::kBlocksPerSector - 1);
}

QByteArray CardReader::readText(QByteArrayView data) {
    const auto block = textBlock(data);
    if (!block || !mayAccess(m_workingSector, KeyType::A)) return refused();
    return tagged('g', m_card->readBlock(m_workingSector, *block));
}

QByteArray CardReader::writeText(QByteArrayView data) {
    // The data must be one block digit plus 1..16 text bytes; shorter text is padded with spaces
    // to the full 16-byte block.
    if (data.size() < 2 || data.size() > 1 + CardMemory::kBlockSize) return refused();
    const auto block = textBlock(data.first(1));
    if (!block || !mayAccess(m_workingSector, KeyType::A)) return refused();
    const QByteArray text = data.sliced(1).toByteArray().leftJustified(CardMemory::kBlockSize, ' ');
    return m_card->writeBlock(m_workingSector, *block, text) ? accepted() : refused();
}

QByteArray CardReader::readValue(QByteArrayView data) {
    const auto a = parseBlockAddress(data);
    if (!a || !mayAccess(a->sector, a->key)) return refused();
    const auto v = m_card->value(a->sector, a->block);
    if (!v) return refused();
    // Shows the 32-bit pattern as 8 upper-case hex digits: -1 gives FFFFFFFF and 255 gives
    // 000000FF.
    return tagged('i', QByteArray::number(quint32(*v), 16).toUpper().rightJustified(8, '0'));
}

// The address and the 8 hex digits that end a value request.
static std::optional<std::pair<BlockAddress, quint32>> addressAndValue(QByteArrayView data) {
    if (data.size() < kValueDigits) return std::nullopt;
    const auto a = parseBlockAddress(data.chopped(kValueDigits));
    const auto bytes = fromHexText(data.last(kValueDigits), 4);
    if (!a || !bytes) return std::nullopt;
    // The 8 digits are read big-endian, so "000000FF" gives 255, while the card stores the value
    // little-endian.
    return std::pair{*a, qFromBigEndian<quint32>(bytes->constData())};
}

QByteArray CardReader::writeValue(QByteArrayView data) {
    const auto av = addressAndValue(data);
    if (!av || !mayAccess(av->first.sector, av->first.key)) return refused();
    const bool ok = m_card->writeValue(av->first.sector, av->first.block, qint32(av->second));
    return ok ? accepted() : refused();
}

QByteArray CardReader::addValue(QByteArrayView data, int sign) {
    const auto av = addressAndValue(data);
    if (!av || !mayAccess(av->first.sector, av->first.key)) return refused();
    const auto [a, amount] = *av;
    const auto v = m_card->value(a.sector, a.block);
    if (!v) return refused();
    // The sum is taken in 64 bits so the range check sees the true result. 0x7FFFFFFF plus 1 is
    // 2147483648 and is refused rather than wrapped. The amount is unsigned, so FFFFFFFF adds
    // 4294967295, not -1.
    const qint64 result = qint64(*v) + sign * qint64(amount);
    if (result < std::numeric_limits<qint32>::min() || result > std::numeric_limits<qint32>::max())
        return refused();
    return m_card->writeValue(a.sector, a.block, qint32(result)) ? accepted() : refused();
}

QByteArray CardReader::writeCardKey(QByteArrayView data) {
    if (data.size() < kKeyDigits) return refused();
    const auto selector = parseKeySelector(data.chopped(kKeyDigits));
    const auto key = fromHexText(data.last(kKeyDigits), CardMemory::kKeySize);
    // Needs the sector logged in, or the selector's key matching the reader's own key; the new key
    // is then stored with no further check.
    if (!selector || !key || !mayAccess(selector->sector, selector->key)) return refused();
    m_card->setKey(selector->sector, selector->key, *key);
    return accepted();
}

QByteArray CardReader::writeMasterKeys(QByteArrayView data) {
    // The keys are checked for form only: no request of the simulator uses them.
    return fromHexText(data, 32) ? accepted() : refused();
}

QByteArray CardReader::writeReadingKey(QByteArrayView data) {
    // Checked for form only: the simulated card is read with its own keys.
    return fromHexText(data, CardMemory::kKeySize) ? accepted() : refused();
}

QByteArray CardReader::writeWorkingBlock(QByteArrayView data) {
    const auto choice = parseSectorBlock(data);
    if (!choice) return refused();
    m_workingSector = choice->sector;  // the block is checked for form only
    return accepted();
}

QByteArray CardReader::writeReaderKey(QByteArrayView data) {
    // Exactly one key letter plus 12 hex digits, 13 characters in all. The key replaces the
    // reader's own key of that letter, the one mayAccess compares cards against.
    if (data.size() != 1 + kKeyDigits) return refused();
    const auto type = parseKeyLetter(data.front());
    const auto key = fromHexText(data.sliced(1), CardMemory::kKeySize);
    if (!type || !key) return refused();
    (*type == KeyType::A ? m_keyA : m_keyB) = *key;
    return accepted();
}

}  // namespace korvel::sim
