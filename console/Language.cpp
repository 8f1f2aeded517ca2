/*
 * Switches the console's shown language by installing or removing one application-wide
 * QTranslator, held in a function-local static so this code keeps at most one installed. Turkish
 * needs no file; English loads a .qm from the first folder of translationDirs() that has it, and
 * windowText() looks texts up through whatever translator is installed.
 */
#include "console/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <memory>

namespace korvel::console {

namespace {

constexpr char kEnglishFile[] = "korvel_console_en.qm";

std::unique_ptr<QTranslator>& installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

std::optional<Language> languageFromCode(const QString& code) {
    // Trimmed and lowercased first, so " EN " gives English.
    const QString c = code.trimmed().toLower();
    if (c == u"tr") return Language::Turkish;
    if (c == u"en") return Language::English;
    return std::nullopt;
}

QStringList translationDirs() {
    QStringList dirs;
    const QString fromEnvironment = qEnvironmentVariable("KORVEL_TRANSLATIONS");
    if (!fromEnvironment.isEmpty()) dirs << fromEnvironment;
    // Installed (bin/../share/korvel/translations), then the build tree (bin/../translations).
    const QString programDir = QCoreApplication::applicationDirPath();
    dirs << QDir::cleanPath(programDir + QStringLiteral("/../share/korvel/translations"));
    dirs << QDir::cleanPath(programDir + QStringLiteral("/../translations"));
    return dirs;
}

bool installLanguage(Language language, QString* error) {
    if (language == Language::Turkish) {
        if (installed()) QCoreApplication::removeTranslator(installed().get());
        installed().reset();
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    const QStringList dirs = translationDirs();
    for (const QString& dir : dirs) {
        if (!translator->load(QString::fromLatin1(kEnglishFile), dir)) continue;
        // The old translator is removed only after the new file has loaded, so a failed load
        // leaves the current language in place.
        installLanguage(Language::Turkish);
        QCoreApplication::installTranslator(translator.get());
        // The static holder takes ownership and keeps the translator alive for as long as it stays
        // installed.
        installed() = std::move(translator);
        return true;
    }
    if (error)
        *error = QStringLiteral("cannot load %1 from %2")
                     .arg(QString::fromLatin1(kEnglishFile), dirs.join(QStringLiteral(", ")));
    return false;
}

QString windowText(const QString& turkish, const char* disambiguation) {
    // An empty text skips the lookup and comes back as it is.
    if (turkish.isEmpty()) return turkish;
    return QCoreApplication::translate(kWindowContext, turkish.toUtf8().constData(),
                                       disambiguation);
}

}  // namespace korvel::console
