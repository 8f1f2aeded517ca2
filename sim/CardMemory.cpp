#include "sim/CardMemory.h"

#include <QtEndian>

namespace korvel::sim {

// Access bytes of a trailer in the transport configuration (keys A and B, data free).
static const QByteArray kAccessBytes = QByteArray::fromHex("FF078069");
// Maker bytes after UID and check byte in block 0: SAK, ATQA, then a fixed maker tail.
static const QByteArray kMakerTail = QByteArray::fromHex("0804006263646566676869");

CardMemory::CardMemory(const QByteArray& uid, const QByteArray& key) : m_uid(uid) {
    for (auto& b : m_blocks) b = QByteArray(kBlockSize, '\0');
    QByteArray maker = uid;
    quint8 bcc = 0;
    for (char c : uid) bcc ^= quint8(c);
    maker.append(char(bcc));
    maker.append(kMakerTail);
    at(0, 0) = maker.leftJustified(kBlockSize, '\0', true);
    for (int s = 0; s < kSectors; ++s) at(s, kTrailerBlock) = key + kAccessBytes + key;
}

QByteArray CardMemory::readBlock(int sector, int block) const {
    QByteArray b = at(sector, block);
    if (block == kTrailerBlock) b.replace(0, kKeySize, QByteArray(kKeySize, '\0'));
    return b;
}

bool CardMemory::writeBlock(int sector, int block, const QByteArray& data) {
    if (!writable(sector, block) || data.size() != kBlockSize) return false;
    at(sector, block) = data;
    return true;
}

// Value-block layout: value, its complement and the value again (4 bytes each, little-endian),
// then the block's address, its complement, the address, its complement.
std::optional<qint32> CardMemory::value(int sector, int block) const {
    if (!writable(sector, block)) return std::nullopt;
    const QByteArray& b = at(sector, block);
    const auto word = [&b](int i) { return qFromLittleEndian<quint32>(b.constData() + 4 * i); };
    const quint8 a = quint8(b[12]);
    if (word(0) != word(2) || word(1) != ~word(0)) return std::nullopt;
    if (quint8(b[13]) != quint8(~a) || quint8(b[14]) != a || quint8(b[15]) != quint8(~a))
        return std::nullopt;
    return qint32(word(0));
}

bool CardMemory::writeValue(int sector, int block, qint32 v) {
    if (!writable(sector, block)) return false;
    QByteArray b(kBlockSize, '\0');
    const quint32 u = quint32(v);
    qToLittleEndian<quint32>(u, b.data());
    qToLittleEndian<quint32>(~u, b.data() + 4);
    qToLittleEndian<quint32>(u, b.data() + 8);
    const quint8 a = quint8(absoluteBlock(sector, block));
    b[12] = char(a);
    b[13] = char(~a);
    b[14] = char(a);
    b[15] = char(~a);
    at(sector, block) = b;
    return true;
}

QByteArray CardMemory::key(int sector, KeyType type) const {
    const int offset = type == KeyType::A ? 0 : kBlockSize - kKeySize;
    return at(sector, kTrailerBlock).mid(offset, kKeySize);
}

void CardMemory::setKey(int sector, KeyType type, const QByteArray& key) {
    const int offset = type == KeyType::A ? 0 : kBlockSize - kKeySize;
    at(sector, kTrailerBlock).replace(offset, kKeySize, key.left(kKeySize));
}

}  // namespace korvel::sim
