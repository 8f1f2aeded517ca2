/*
 * Validates and converts the fixed-width fields of request payloads: hex byte strings, bounded
 * decimals, and sector, block and key addresses. The address parsers build on decimal and on the
 * key-character helpers, and each returns nothing, never a partial result, on any bad character,
 * length or range.
 */
#include "sim/PayloadText.h"

namespace korvel::sim {

static constexpr QByteArrayView kHexDigits = "0123456789ABCDEFabcdef";
static constexpr QByteArrayView kDecimalDigits = "0123456789";

std::optional<QByteArray> fromHexText(QByteArrayView text, int bytes) {
    if (text.size() != 2 * bytes || !onlyChars(text, kHexDigits)) return std::nullopt;
    // fromHex would skip stray characters, so the length and charset checks above are what reject
    // them.
    return QByteArray::fromHex(text.toByteArray());
}

QByteArray toHexText(const QByteArray& bytes) { return bytes.toHex().toUpper(); }

std::optional<int> decimal(QByteArrayView text, int min, int max) {
    // Allowing at most 9 digits keeps any accepted text, up to 999999999, within int before toInt
    // runs.
    if (text.isEmpty() || text.size() > 9 || !onlyChars(text, kDecimalDigits)) return std::nullopt;
    const int n = text.toByteArray().toInt();
    if (n < min || n > max) return std::nullopt;
    return n;
}

bool onlyChars(QByteArrayView text, QByteArrayView charset) {
    for (char c : text)
        if (!charset.contains(c)) return false;
    return true;
}

// For example, 7 becomes "07" and 123 becomes "23".
QByteArray twoDigits(int n) { return QByteArray::number(n % 100).rightJustified(2, '0'); }

// Unlike parseKeyLetter, this also accepts the digits 0 and 1 that block addresses use for the
// keys.
static std::optional<KeyType> keyFromChar(char c) {
    if (c == '0' || c == 'A' || c == 'a') return KeyType::A;
    if (c == '1' || c == 'B' || c == 'b') return KeyType::B;
    return std::nullopt;
}

std::optional<KeyType> parseKeyLetter(char c) {
    if (c == 'A' || c == 'a') return KeyType::A;
    if (c == 'B' || c == 'b') return KeyType::B;
    return std::nullopt;
}

std::optional<BlockAddress> parseSectorBlock(QByteArrayView text) {
    if (text.size() < 2 || text.size() > 3) return std::nullopt;
    // Every character but the last is the sector and the last is the block, so "153" is sector 15,
    // block 3; the key is set to A.
    const auto sector = decimal(text.first(text.size() - 1), 0, CardMemory::kSectors - 1);
    const auto block = decimal(text.last(1), 0, CardMemory::kBlocksPerSector - 1);
    if (!sector || !block) return std::nullopt;
    return BlockAddress{*sector, *block, KeyType::A};
}

std::optional<BlockAddress> parseBlockAddress(QByteArrayView text) {
    if (text.isEmpty()) return std::nullopt;
    const auto key = keyFromChar(text.back());
    // The last character is the key, so "1530" is sector 15, block 3, key A.
    auto address = parseSectorBlock(text.chopped(1));
    if (!key || !address) return std::nullopt;
    address->key = *key;
    return address;
}

std::optional<BlockAddress> parseKeySelector(QByteArrayView text) {
    if (text.size() < 2) return std::nullopt;
    // A leading non-digit means the letter comes first, so "B15" and "15B" both give key B, sector
    // 15; the block is always 0.
    const bool letterFirst = !kDecimalDigits.contains(text.front());
    const char letter = letterFirst ? text.front() : text.back();
    const QByteArrayView digits = letterFirst ? text.sliced(1) : text.chopped(1);
    const auto key = parseKeyLetter(letter);
    const auto sector = decimal(digits, 0, CardMemory::kSectors - 1);
    if (!key || !sector) return std::nullopt;
    return BlockAddress{*sector, 0, *key};
}

}  // namespace korvel::sim
