#pragma once

#include <QColor>

namespace korvel::console {

// The four feedback colours painted on the background of the fields a command works on.
enum class Feedback { Pending, Accepted, Refused, LinkError };

inline QColor colourOf(Feedback f) {
    switch (f) {
        case Feedback::Pending: return QColor(192, 192, 255);
        case Feedback::Accepted: return QColor(192, 255, 192);
        case Feedback::Refused: return QColor(255, 192, 192);
        case Feedback::LinkError: return QColor(255, 0, 0);
    }
    return {};
}

}  // namespace korvel::console
