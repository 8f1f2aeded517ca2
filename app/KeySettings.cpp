/*
 * Reads the start texts of the card-key fields from the [keys] group of an INI file and copies
 * them onto a form. load() resets all state, checks the file and keeps only entries whose names
 * are in the fixed field list. Unknown names are collected, and a value that is not one text
 * rejects the whole file. applyTo() writes the kept texts, so after a failed load it changes
 * nothing.
 */
#include "app/KeySettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "console/ControlName.h"

namespace korvel::app {

namespace {
const QString kGroup = QStringLiteral("keys");
const QString kFileName = QStringLiteral("korvel-console.ini");
}  // namespace

// Built once on first call and shared by load() and applyTo().
const QStringList& KeySettings::keyFields() {
    static const QStringList fields = {
        console::ControlName("Text37"), console::ControlName("Text34"),
        console::ControlName("Text71"), console::ControlName("Text69"),
        console::ControlName("Text90"), console::ControlName("Text85"),
        console::ControlName("Text84"),
    };
    return fields;
}

QString KeySettings::standardFile() {
    // locate() returns an empty string when no config directory holds the file; main() then skips
    // loading.
    return QStandardPaths::locate(QStandardPaths::AppConfigLocation, kFileName);
}

bool KeySettings::load(const QString& file) {
    // Clearing first means a failed load keeps no texts from an earlier call.
    m_texts.clear();
    m_unknown.clear();
    m_error.clear();
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        m_error = QStringLiteral("cannot read %1").arg(file);
        return false;
    }
    // Read-only use: QSettings writes a file back only after setValue() or remove().
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        m_error = QStringLiteral("%1 is not a readable INI file").arg(file);
        return false;
    }
    // allKeys() lists grouped entries as "keys/Text34", so the group name and slash are stripped
    // to get the field name; other groups are skipped.
    const QString prefix = kGroup + u'/';
    for (const QString& key : settings.allKeys()) {
        if (!key.startsWith(prefix)) continue;
        const QString field = key.mid(prefix.size());
        if (!keyFields().contains(field)) {
            m_unknown << field;
            continue;
        }
        const QVariant value = settings.value(key);
        // An unquoted value with a comma comes back as a list: refuse it rather than guess.
        if (value.typeId() != QMetaType::QString) {
            m_error = QStringLiteral("%1: [keys] %2 is not one text; put it in double quotes")
                          .arg(file, field);
            // Texts taken from earlier entries are dropped as well, so a rejected file applies
            // nothing; names already in m_unknown stay.
            m_texts.clear();
            return false;
        }
        m_texts.insert(field, value.toString());
    }
    return true;
}

void KeySettings::applyTo(console::Form& form) const {
    // Walks the fixed field list, so fields the file leaves out keep their current text.
    for (const QString& field : keyFields()) {
        const auto it = m_texts.constFind(field);
        if (it != m_texts.cend()) form.setText(field, *it);
    }
}

}  // namespace korvel::app
