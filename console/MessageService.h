#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace korvel::console {

// Modal message box with an OK button only, the application's default title and the given
// text. Commands reach it through this interface so that tests can record what was shown.
class MessageService {
public:
    virtual ~MessageService() = default;
    virtual void show(const QString& text) = 0;
};

// The real thing: a QMessageBox over the window.
class MessageBoxService : public MessageService {
public:
    explicit MessageBoxService(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void show(const QString& text) override;

private:
    QWidget* m_parent;
};

// Records the texts instead of showing them (tests, headless runs).
class RecordingMessageService : public MessageService {
public:
    void show(const QString& text) override { m_texts << text; }
    const QStringList& texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    QStringList m_texts;
};

}  // namespace korvel::console
