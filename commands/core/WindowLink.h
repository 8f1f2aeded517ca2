#pragma once

#include "console/Form.h"
#include "link/engine/Link.h"

namespace korvel::commands {

// "Timeout" (Text27) as a number. Throws the field conversion's RuntimeError for a text that is
// none; the link refuses one out of range.
int timeoutField(const console::Form& form);

// The window's link: the rest of a reply is awaited for "Timeout" as it reads when that wait
// starts, since the operator may change it during the first.
class WindowLink : public link::Link {
public:
    WindowLink(link::SerialPort& port, const console::Form& form, QObject* parent = nullptr)
        : Link(port, parent), m_form(form) {}

protected:
    int restTimeout(const link::Request&) override { return timeoutField(m_form); }

private:
    const console::Form& m_form;
};

}  // namespace korvel::commands
