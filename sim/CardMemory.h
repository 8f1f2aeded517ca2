#pragma once

#include <QByteArray>
#include <array>
#include <optional>

namespace korvel::sim {

enum class KeyType { A, B };

// A 1K contactless memory card: 16 sectors of 4 blocks of 16 bytes. Block 0 of sector 0 holds
// the UID and maker data and cannot be written; block 3 of every sector is the trailer with
// key A, four access bytes and key B. Keys are changed only through setKey, never by a block
// write. Pure data: no reader logic, no authentication state.
class CardMemory {
public:
    static constexpr int kSectors = 16;
    static constexpr int kBlocksPerSector = 4;
    static constexpr int kBlockSize = 16;
    static constexpr int kKeySize = 6;
    static constexpr int kTrailerBlock = 3;

    // A blank card: data blocks zero, both keys of every sector `key` (6 bytes).
    // Precondition: uid is 4 to 10 bytes.
    explicit CardMemory(const QByteArray& uid, const QByteArray& key = transportKey());

    static QByteArray transportKey() { return QByteArray(kKeySize, char(0xFF)); }
    static bool validSector(int sector) { return sector >= 0 && sector < kSectors; }
    static bool validBlock(int block) { return block >= 0 && block < kBlocksPerSector; }
    // The block number of (sector, block) counted over the whole card, 0..63.
    static int absoluteBlock(int sector, int block) { return sector * kBlocksPerSector + block; }

    QByteArray uid() const { return m_uid; }
    // Select-acknowledge byte of a 1K card.
    static constexpr quint8 kSak = 0x08;

    // The 16 bytes of a block as a reader sees them: a trailer shows key A as zeros.
    QByteArray readBlock(int sector, int block) const;
    // Writes a data block; false for the maker block, a trailer or data not 16 bytes long.
    bool writeBlock(int sector, int block, const QByteArray& data);
    // The value held by a block in value-block format, or nothing when the block is not one.
    std::optional<qint32> value(int sector, int block) const;
    // Formats a data block as a value block holding `v`; false where writeBlock would refuse.
    bool writeValue(int sector, int block, qint32 v);

    QByteArray key(int sector, KeyType type) const;
    void setKey(int sector, KeyType type, const QByteArray& key);

private:
    QByteArray& at(int sector, int block) { return m_blocks[absoluteBlock(sector, block)]; }
    const QByteArray& at(int sector, int block) const {
        return m_blocks[absoluteBlock(sector, block)];
    }
    static bool writable(int sector, int block) {
        return validSector(sector) && validBlock(block) && block != kTrailerBlock &&
               !(sector == 0 && block == 0);
    }

    QByteArray m_uid;
    std::array<QByteArray, kSectors * kBlocksPerSector> m_blocks;
};

}  // namespace korvel::sim
