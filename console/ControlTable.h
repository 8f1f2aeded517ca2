#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace korvel::console {

enum class ControlKind { Button, Text, Combo, Label };

// Positions and sizes are in twips, as the layout was drawn; a widget gets twips / 15 pixels.
inline constexpr int kTwipsPerPixel = 15;

// One control of the window. `text` is a button's or label's caption or a text field's default;
// a combo box shows `items[selected]` after the window has loaded.
struct ControlSpec {
    QString name;
    ControlKind kind = ControlKind::Label;
    int x = 0, y = 0, width = 0, height = 0;
    QString text;
    int maxLength = 0;       // 0: no limit
    QStringList items;       // combo boxes only
    int selected = -1;       // combo boxes only: the item selected at load
    bool lightBlue = false;  // text fields and combo boxes that start in the pending colour
};

// Every control of the window, panel by panel. The one place where the layout lives.
const std::vector<ControlSpec>& controlTable();

// The row named `name`, or nullptr.
const ControlSpec* findControl(const QString& name);

// The combo boxes in the order the window fills them at load.
const QStringList& comboLoadOrder();

}  // namespace korvel::console
