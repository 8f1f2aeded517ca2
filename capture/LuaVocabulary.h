#pragma once

#include <QByteArray>

namespace korvel::capture {

// The line of the dissector template that the vocabulary replaces.
inline constexpr char kVocabularyMarker[] = "-- @VOCABULARY@";

// The request vocabulary as Lua source: a table `vocabulary` keyed by code, each entry with the
// command's name and its payload fields (name; width > 0 exact, 0 up to `max`, where max 0 is
// whatever the payload holds). Pure.
QByteArray luaVocabulary();

// `templ` with the marker line replaced by luaVocabulary(); empty when the marker is missing.
QByteArray fillLuaTemplate(const QByteArray& templ);

}  // namespace korvel::capture
