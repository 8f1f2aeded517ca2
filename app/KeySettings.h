#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "console/Form.h"

namespace korvel::app {

// The texts the card-key fields start with. The window itself carries no keys: they come from
// an INI settings file, group [keys], one entry per field ("Text34=..."). The file is only
// ever read, and its values are never printed.
class KeySettings {
public:
    // The fields whose start text the file may give: login selector and key, the keys of
    // "Key Yaz", "Key_Write" and the two "WriteKeys" rows.
    static const QStringList& keyFields();
    // The file in the platform's configuration location (on Linux
    // ~/.config/korvel-console/korvel-console.ini, then /etc/xdg/...), or empty when none exists.
    static QString standardFile();

    // Reads `file`. False, with error() saying why, when it is missing, unreadable or not INI.
    bool load(const QString& file);
    // Sets every key field the file names to its text; fields it does not name stay as they are.
    void applyTo(console::Form& form) const;

    QString error() const { return m_error; }
    // Entries of [keys] that name no key field (names only, never values).
    QStringList unknownEntries() const { return m_unknown; }

private:
    QHash<QString, QString> m_texts;
    QStringList m_unknown;
    QString m_error;
};

}  // namespace korvel::app
