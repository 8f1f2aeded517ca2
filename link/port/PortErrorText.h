#pragma once

#include <QString>

namespace korvel::link {

class RuntimeError;

// What a port's error number means, in words: "no such device", "cannot be opened (busy, or no
// permission)", "the line settings were refused", "the device failed or vanished"; "error N" for
// a number that is no port's.
QString portErrorText(int number);

// A port's error in words: its own detail when it has one (the cause, or the fix for a missing
// permission), else portErrorText of its number.
QString portErrorWords(const RuntimeError& error);

}  // namespace korvel::link
