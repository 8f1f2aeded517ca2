#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <vector>

#include "console/Binder.h"
#include "console/ControlTable.h"
#include "console/Form.h"

class QComboBox;

namespace korvel::console {

// The console's one window: every control of the control table at its fixed place, reached by
// name by the command handlers (Form) and their installers (Binder).
class MainWindow : public QWidget, public Form, public Binder {
    Q_OBJECT
public:
    // Builds the window and loads it: lists filled and selected, "Port Kapa" disabled.
    explicit MainWindow(QWidget* parent = nullptr);

    using QWidget::setEnabled;

    // Form
    QString text(const QString& name) const override;
    // On a combo box, a text equal to one of its items selects that item; any other text
    // leaves no item selected, as typing does.
    void setText(const QString& name, const QString& text) override;
    int currentIndex(const QString& combo) const override;
    void paint(const QString& name, Feedback feedback) override;
    void setEnabled(const QString& name, bool enabled) override;

    // Binder. onTextChanged fires for typing and for setText alike; onFocusLost when keyboard
    // focus moves away within the window (not for a popup or another window taking it).
    void onClick(const QString& button, std::function<void()> handler) override;
    void onTextChanged(const QString& field, std::function<void()> handler) override;
    void onFocusLost(const QString& field, std::function<void()> handler) override;

    // The control named `name` (object name as in the control table), or nullptr.
    QWidget* control(const QString& name) const;
    // Background colour of a text field or combo box as the window last set it.
    QColor background(const QString& name) const;
    // Renders the window into a PNG file; false when the file cannot be written.
    bool saveScreenshot(const QString& path);

signals:
    // The window is closing (its close button or close()); the close is always accepted.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* create(const ControlSpec& spec);
    QComboBox* createCombo();
    void load();
    QWidget* require(const QString& name) const;
    void setBackground(QWidget* widget, const QColor& colour);

    QHash<QString, QWidget*> m_controls;
    QHash<QObject*, std::vector<std::function<void()>>> m_focusLost;
};

}  // namespace korvel::console
