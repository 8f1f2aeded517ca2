// korvel-vocab: writes the request vocabulary in the form another tool reads. --lua fills the
// Wireshark dissector's template, so the dissector's codes, names and field widths are those of
// the program that made the capture.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

#include "capture/LuaVocabulary.h"

// Reads the template given by --lua whole and passes it to fillLuaTemplate. The result goes to
// stdout, or with --output through QSaveFile, which replaces FILE only when every byte is written
// and commit succeeds.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvel-vocab"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Write the Korvel request vocabulary into a dissector template."));
    parser.addHelpOption();
    const QCommandLineOption lua(QStringLiteral("lua"),
                                 QStringLiteral("Fill the Lua dissector template TEMPLATE."),
                                 QStringLiteral("TEMPLATE"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Write to FILE instead of standard output."),
                                    QStringLiteral("FILE"));
    parser.addOptions({lua, output});
    parser.process(app);
    // Checked before any file is opened; 64 is the value ExitUsage has in the korvel command's
    // statuses.
    if (!parser.isSet(lua)) {
        std::fprintf(stderr, "korvel-vocab: --lua TEMPLATE is required\n");
        return 64;
    }
    QFile in(parser.value(lua));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "korvel-vocab: %s: %s\n", qPrintable(in.fileName()),
                     qPrintable(in.errorString()));
        return 66;
    }
    const QByteArray text = korvel::capture::fillLuaTemplate(in.readAll());
    // An empty result is taken to mean the template has no marker line; the message names
    // kVocabularyMarker and nothing is written.
    if (text.isEmpty()) {
        std::fprintf(stderr, "korvel-vocab: %s: no line \"%s\"\n", qPrintable(in.fileName()),
                     korvel::capture::kVocabularyMarker);
        return 65;
    }
    if (!parser.isSet(output)) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    QSaveFile out(parser.value(output));
    // Failing to open, a short write and a failed commit all end the same way: exit 73 with
    // QSaveFile's error text. Without a commit the target file is left as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        std::fprintf(stderr, "korvel-vocab: %s: %s\n", qPrintable(out.fileName()),
                     qPrintable(out.errorString()));
        return 73;
    }
    return 0;
}
