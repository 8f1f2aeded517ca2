#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace korvel::console {

// The languages of the console's windows. Turkish is the source: its texts are written in the
// code and shown as they are, with no translator installed. English comes from the Qt
// translation file korvel_console_en.qm (translations/korvel_console_en.ts).
enum class Language { Turkish, English };

// "tr" or "en" (any case, surrounding blanks ignored); nullopt for anything else.
std::optional<Language> languageFromCode(const QString& code);

// The folders searched for the .qm files, first hit wins: $KORVEL_TRANSLATIONS, then beside the
// program: ../share/korvel/translations (installed), ../translations (the build tree).
QStringList translationDirs();

// Makes `language` the one of every text shown from now on (windows built afterwards). Turkish
// removes an installed translator. False, with *error naming the file and folders, when the
// English file cannot be loaded; the language stays as it was.
bool installLanguage(Language language, QString* error = nullptr);

// The translation context of the console window's texts (captions, labels, list items,
// messages, result texts). List items carry the disambiguation kListItem, since some of them
// are also captions with another meaning ("Çıkış": the exit button, and the direction "out").
inline constexpr char kWindowContext[] = "Window";
inline constexpr char kListItem[] = "list item";

// A Turkish text of the window in the installed language; the text itself under Turkish.
QString windowText(const QString& turkish, const char* disambiguation = nullptr);

}  // namespace korvel::console
