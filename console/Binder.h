#pragma once

#include <QString>
#include <functional>

namespace korvel::console {

// Where handlers are attached: the window connects these to its controls' signals.
class Binder {
public:
    virtual ~Binder() = default;
    virtual void onClick(const QString& button, std::function<void()> handler) = 0;
    virtual void onTextChanged(const QString& field, std::function<void()> handler) = 0;
    virtual void onFocusLost(const QString& field, std::function<void()> handler) = 0;
};

}  // namespace korvel::console
