#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

#include "link/codec/LineSettings.h"

namespace korvel::sim {

// The five line speeds a terminal knows, in the order of its line speed setting (code 19,
// "1".."5").
using link::terminalSpeeds;
// The speed of a line speed setting "1".."5", or nothing.
std::optional<int> speedOfSetting(QByteArrayView setting);
// The line speed setting of a speed, or nothing for a speed the terminal does not know.
std::optional<QByteArray> settingOfSpeed(int baud);

// What a receiver at `toBaud` makes of `bytes` sent back to back at `fromBaud`, both 8N1: the
// sender's bits are sampled in the middle of each of the receiver's bit times, from each falling
// edge it takes for a start bit. Equal speeds give the bytes back; others give garbage, as a
// UART at the wrong speed does. Pure. Precondition: both speeds above 0.
QByteArray resample(QByteArrayView bytes, int fromBaud, int toBaud);

// What the line carries when several terminals answer at once: their frames byte by byte in
// turn (first bytes of all, then second bytes, ...). Every frame starts with the start byte, so
// the result starts with two of them and no receiver can take it for one reply.
QByteArray overlap(const QList<QByteArray>& frames);

}  // namespace korvel::sim
