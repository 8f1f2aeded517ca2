#include "console/MainWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "console/ControlName.h"
#include "console/Language.h"

namespace korvel::console {

namespace {

constexpr int kClientWidth = 973;
// Tall enough for the lowest row (y 10920, 375 high: 753 pixels) with a small margin.
constexpr int kClientHeight = 760;
// The layout was drawn for a small system font of about 11 pixels; the platform's default
// family at that size keeps the captions inside their buttons and the texts inside their fields.
constexpr int kFontPixels = 11;

QRect pixels(const ControlSpec& spec) {
    return QRect(spec.x / kTwipsPerPixel, spec.y / kTwipsPerPixel, spec.width / kTwipsPerPixel,
                 spec.height / kTwipsPerPixel);
}

// A text put in by the program shows its beginning, with the cursor before the first character.
// A field that shows exactly that already, untouched since, is left alone: rewriting it would
// change nothing but cost a repaint (online monitoring writes the same text on every poll).
void showFromStart(QLineEdit* edit, const QString& text) {
    const bool unchanged = edit->cursorPosition() == 0 && !edit->hasSelectedText() &&
                           !edit->isModified() && !edit->isUndoAvailable() &&
                           !edit->isRedoAvailable() && edit->text() == text;
    if (unchanged) return;
    edit->setText(text);
    edit->setCursorPosition(0);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(windowText(QStringLiteral("Korvel-A1,A2,A3 Test Program")));
    setFixedSize(kClientWidth, kClientHeight);
    QFont small = font();
    small.setPixelSize(kFontPixels);
    setFont(small);
    for (const ControlSpec& spec : controlTable()) {
        QWidget* widget = create(spec);
        widget->setObjectName(spec.name);
        widget->setGeometry(pixels(spec));
        if (spec.lightBlue) setBackground(widget, colourOf(Feedback::Pending));
        m_controls.insert(spec.name, widget);
    }
    load();
}

QWidget* MainWindow::create(const ControlSpec& spec) {
    switch (spec.kind) {
        // Captions and labels in the installed language; a field's text is data and stays.
        case ControlKind::Button:
            return new QPushButton(windowText(spec.text), this);
        case ControlKind::Label:
            return new QLabel(windowText(spec.text), this);
        case ControlKind::Combo:
            return createCombo();
        case ControlKind::Text:
            break;
    }
    auto* edit = new QLineEdit(this);
    if (spec.maxLength > 0) edit->setMaxLength(spec.maxLength);
    showFromStart(edit, spec.text);
    return edit;
}

// An editable list that never adds what the operator types and never completes it; typing
// leaves no item selected (Qt would keep the previous index), with the typed text kept.
QComboBox* MainWindow::createCombo() {
    auto* combo = new QComboBox(this);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    QLineEdit* edit = combo->lineEdit();
    connect(edit, &QLineEdit::textEdited, combo, [combo, edit](const QString& typed) {
        if (combo->currentIndex() == -1) return;
        // Silently: the change was already announced once, with the typed text.
        const QSignalBlocker quiet(edit);
        const int cursor = edit->cursorPosition();
        combo->setCurrentIndex(-1);
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    });
    return combo;
}

// Fills the lists in their load order, each selected at once, and disables "Port Kapa".
void MainWindow::load() {
    for (const QString& name : comboLoadOrder()) {
        const ControlSpec* spec = findControl(name);
        auto* combo = qobject_cast<QComboBox*>(m_controls.value(name));
        // The items in the installed language: commands send a list's position, not its text.
        for (const QString& item : spec->items) combo->addItem(windowText(item, kListItem));
        combo->setCurrentIndex(spec->selected);
    }
    setEnabled(ControlName("Command4"), false);
}

QWidget* MainWindow::control(const QString& name) const { return m_controls.value(name); }

QWidget* MainWindow::require(const QString& name) const {
    QWidget* widget = m_controls.value(name);
    Q_ASSERT_X(widget, "MainWindow", qPrintable(QStringLiteral("no control ") + name));
    return widget;
}

QString MainWindow::text(const QString& name) const {
    QWidget* widget = require(name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    Q_ASSERT_X(!widget, "MainWindow::text", "not a text field or list");
    return {};
}

void MainWindow::setText(const QString& name, const QString& text) {
    QWidget* widget = require(name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        showFromStart(edit, text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(index);
        if (index == -1) combo->setEditText(text);
    } else {
        Q_ASSERT_X(!widget, "MainWindow::setText", "not a text field or list");
    }
}

int MainWindow::currentIndex(const QString& name) const {
    auto* combo = qobject_cast<QComboBox*>(require(name));
    Q_ASSERT_X(combo, "MainWindow::currentIndex", "not a list");
    return combo ? combo->currentIndex() : -1;
}

void MainWindow::paint(const QString& name, Feedback feedback) {
    if (QWidget* widget = require(name)) setBackground(widget, colourOf(feedback));
}

// The Base role is what QLineEdit and an editable QComboBox (and its inner line edit, which
// inherits the palette) fill their text area with.
void MainWindow::setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

QColor MainWindow::background(const QString& name) const {
    QWidget* widget = require(name);
    return widget ? widget->palette().color(QPalette::Base) : QColor();
}

void MainWindow::setEnabled(const QString& name, bool enabled) {
    if (QWidget* widget = require(name)) widget->setEnabled(enabled);
}

void MainWindow::onClick(const QString& button, std::function<void()> handler) {
    auto* push = qobject_cast<QPushButton*>(require(button));
    Q_ASSERT_X(push, "MainWindow::onClick", "not a button");
    if (push) connect(push, &QPushButton::clicked, this, [handler] { handler(); });
}

void MainWindow::onTextChanged(const QString& field, std::function<void()> handler) {
    QWidget* widget = require(field);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        connect(edit, &QLineEdit::textChanged, this, [handler] { handler(); });
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        connect(combo, &QComboBox::editTextChanged, this, [handler] { handler(); });
    else
        Q_ASSERT_X(!widget, "MainWindow::onTextChanged", "not a text field or list");
}

void MainWindow::onFocusLost(const QString& field, std::function<void()> handler) {
    QWidget* widget = require(field);
    if (!widget) return;
    auto& handlers = m_focusLost[widget];
    if (handlers.empty()) widget->installEventFilter(this);
    handlers.push_back(std::move(handler));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // A context menu or another window (a message box included) taking the focus for a
        // while is not the operator leaving the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            const auto handlers = m_focusLost.value(watched);
            for (const auto& handler : handlers) handler();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::saveScreenshot(const QString& path) { return grab().save(path, "PNG"); }

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    event->accept();
}

}  // namespace korvel::console
