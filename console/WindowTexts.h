#pragma once

#include <vector>

namespace korvel::console {

// One Turkish text of the console window that has an English form in the translation file.
struct WindowTextEntry {
    const char* source;
    const char* disambiguation;  // kListItem for list items, otherwise ""
};

// The window's captions, labels, list items and result texts as lupdate finds them, so that the
// translation file holds every one (the texts of messages are marked where they are made).
// Tests check each against the control table and the command rows.
const std::vector<WindowTextEntry>& windowTexts();

}  // namespace korvel::console
