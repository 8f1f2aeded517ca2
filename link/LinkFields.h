#pragma once

#include <QString>
#include <QStringList>

namespace korvel::link {

// The window controls that the transaction procedures read and write: "Adres" (Text3),
// "Timeout" (Text27), the tick display (Text31), and the message box. Kept behind this small
// interface so that the link runs without widgets (tests, benchmarks, headless use).
class LinkFields {
public:
    virtual ~LinkFields() = default;
    virtual QString addressText() const = 0;
    virtual void setAddressText(const QString& text) = 0;
    virtual QString timeoutText() const = 0;
    virtual void showTickCount(const QString& text) = 0;
    virtual void showMessage(const QString& text) = 0;
};

// LinkFields with plain values, for callers without a window.
class PlainLinkFields : public LinkFields {
public:
    QString address = QStringLiteral("150");
    QString timeout = QStringLiteral("1000");
    QString tickCount;
    QStringList messages;

    QString addressText() const override { return address; }
    void setAddressText(const QString& text) override { address = text; }
    QString timeoutText() const override { return timeout; }
    void showTickCount(const QString& text) override { tickCount = text; }
    void showMessage(const QString& text) override { messages << text; }
};

}  // namespace korvel::link
