#include "capture/LuaVocabulary.h"

#include <QList>
#include <algorithm>
#include <cstring>

#include "protocol/Vocabulary.h"

namespace korvel::capture {

namespace {

using protocol::FieldKind;

// Exact width of a field, 0 when it varies.
int exactWidth(const protocol::Field& field) {
    switch (field.kind) {
        case FieldKind::AddressByte:
        case FieldKind::LineNumber:
            return 1;
        case FieldKind::Fixed:
            return field.value ? int(std::strlen(field.value)) : 0;
        default:
            return field.width;
    }
}

QByteArray luaString(const char* text) {
    QByteArray out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + '"';
}

}  // namespace

QByteArray luaVocabulary() {
    QByteArray out =
        "-- Generated from the request vocabulary by korvel-vocab --lua; do not edit.\n"
        "local vocabulary = {\n";
    for (const protocol::Command& c : protocol::vocabulary()) {
        out += "    [" + QByteArray::number(c.code) + "] = {name = " + luaString(c.name) +
               ", tags = " + luaString(c.acceptedTags) + ", fields = {";
        for (const protocol::Field& f : c.fields) {
            out += "{name = " + luaString(f.name) +
                   ", width = " + QByteArray::number(exactWidth(f)) +
                   ", max = " + QByteArray::number(f.maxWidth) + "}, ";
        }
        if (!c.fields.empty()) out.chop(2);
        out += "}},\n";
    }
    out += "}\n";
    // Every field name once, for the field registrations.
    out += "local field_names = {";
    QList<QByteArray> names;
    for (const protocol::Command& c : protocol::vocabulary())
        for (const protocol::Field& f : c.fields)
            if (!names.contains(f.name)) names << f.name;
    std::sort(names.begin(), names.end());
    for (const QByteArray& n : names) out += luaString(n.constData()) + ", ";
    if (!names.isEmpty()) out.chop(2);
    out += "}\n";
    return out;
}

QByteArray fillLuaTemplate(const QByteArray& templ) {
    const QByteArray marker = QByteArray(kVocabularyMarker) + '\n';
    const qsizetype at = templ.indexOf(marker);
    if (at < 0) return {};
    QByteArray out = templ;
    return out.replace(at, marker.size(), luaVocabulary());
}

}  // namespace korvel::capture
