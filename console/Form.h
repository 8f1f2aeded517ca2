#pragma once

#include <QString>

#include "console/Feedback.h"

namespace korvel::console {

// The window as the command handlers see it: controls named as in the window ("Text3",
// "Combo2", "Command4"), read and written as text, painted with the feedback colours.
// An unknown name is a programming error (asserted in debug builds, ignored otherwise).
class Form {
public:
    virtual ~Form() = default;
    // Text of a text field or of a combo box's edit field.
    virtual QString text(const QString& name) const = 0;
    virtual void setText(const QString& name, const QString& text) = 0;
    // Selected index of a combo box; -1 when the operator typed into it instead.
    virtual int currentIndex(const QString& combo) const = 0;
    virtual void paint(const QString& name, Feedback feedback) = 0;
    virtual void setEnabled(const QString& name, bool enabled) = 0;
};

}  // namespace korvel::console
