#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "sim/CardMemory.h"

// Reply tags and the small parsers the terminal model uses on request payload texts. Fields of a
// request run together without separators, so parsers take exact slices.
namespace korvel::sim {

constexpr char kAccepted = 'o';
constexpr char kRefused = 'n';  // one refusal tag for a wrong key, no card, bad data, unknown code
inline QByteArray accepted() { return QByteArray(1, kAccepted); }
inline QByteArray refused() { return QByteArray(1, kRefused); }

// Exactly 2 * bytes hexadecimal digits (either case) as bytes; nothing otherwise.
std::optional<QByteArray> fromHexText(QByteArrayView text, int bytes);
// Upper-case hexadecimal digits of `bytes`.
QByteArray toHexText(const QByteArray& bytes);
// A text of decimal digits only (1 to 9 of them) within [min, max]; nothing otherwise.
std::optional<int> decimal(QByteArrayView text, int min, int max);
// True when every character of text is one of `charset`.
bool onlyChars(QByteArrayView text, QByteArrayView charset);
// n modulo 100 as two decimal digits.
QByteArray twoDigits(int n);

// A block address of the card commands: sector digits, one block digit, one key character
// ("0"/"A" for key A, "1"/"B" for key B), e.g. "120" or "1530".
struct BlockAddress {
    int sector = 0;
    int block = 0;
    KeyType key = KeyType::A;
};
std::optional<BlockAddress> parseBlockAddress(QByteArrayView text);
// A sector and block choice: sector digits then one block digit, e.g. "10" or "153".
std::optional<BlockAddress> parseSectorBlock(QByteArrayView text);
// A key letter: A or B, either case.
std::optional<KeyType> parseKeyLetter(char c);
// A key selector: a key letter A or B and sector digits, in either order ("A1", "1A", "B15").
std::optional<BlockAddress> parseKeySelector(QByteArrayView text);

}  // namespace korvel::sim
