/*
 * Checks that the key fields start empty in the window and take their texts only from a settings
 * file, which the console reads and never writes. Each case either loads settings through a
 * ConsoleFixture or applies an app::KeySettings object to its window, then compares field texts. A
 * refused file must give no key at all and an error that names its path. A whole session must
 * leave the file's bytes, modification time and folder listing unchanged. The built program is
 * also run as a separate process, with and without --settings, to check its exit code and that no
 * key text reaches its error output.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/KeySettings.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::ConsoleFixture;

namespace {

// Succeeds only when the file opens for writing and every byte is written, so a short write fails
// the caller's QVERIFY instead of leaving a partial file behind.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array rather than failing the call.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// The key fields' start texts: empty in the window, supplied by a settings file that is only
// ever read.
class TestKeySettings : public QObject {
    Q_OBJECT
private slots:
    void shippedFile_data();
    void shippedFile();
    void onlyKeyFieldsOfTheKeysGroup();
    void refusedFiles_data();
    void refusedFiles();
    void neverWritten();
    void standardLocation();
    void programOption_data();
    void programOption();
};

// Each row names a key field and the text the shipped settings file is expected to put in it; the
// two Text85/Text84 rows are the two halves named in their row titles.
void TestKeySettings::shippedFile_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("Login selector") << "Text37"
                                    << "A1";
    QTest::newRow("Login key") << "Text34"
                               << "A1B2C3D4E5F6";
    QTest::newRow("Key Yaz") << "Text69"
                             << "604817253904";
    QTest::newRow("Key_Write") << "Text90"
                               << "275018364920";
    QTest::newRow("WriteKeys 61") << "Text71"
                                  << "A1B2C3D4E5F6";
    QTest::newRow("WriteKeys 85 first") << "Text85"
                                        << "7F3A9C21E5B80D46A1C3F95E27B40D18";
    QTest::newRow("WriteKeys 85 second") << "Text84"
                                         << "2B6E0F94C71AD358E09B4C27F6A1D305";
}

void TestKeySettings::shippedFile() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    ConsoleFixture f(false);
    // The field is checked before any settings are loaded, so the test shows the text comes from
    // the file and not from the window's start text.
    QCOMPARE(f.window().text(field), QString());
    QVERIFY(f.loadSettings());
    QCOMPARE(f.window().text(field), text);
}

// Entries outside [keys] and names of fields that hold no key are not applied; a quoted value
// keeps its comma.
void TestKeySettings::onlyKeyFieldsOfTheKeysGroup() {
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.ini");
    // The file holds a quoted value with a comma, a non-key field (Text3) inside [keys], and a key
    // field under [other]; only the first may reach the window.
    QVERIFY(writeFile(path, "[keys]\nText34=\"11,22\"\nText3=200\n[other]\nText69=999999999999\n"));
    app::KeySettings settings;
    QVERIFY(settings.load(path));
    // Text69 is not reported, because entries outside [keys] are not looked at.
    QCOMPARE(settings.unknownEntries(), QStringList{"Text3"});
    ConsoleFixture f(false);
    settings.applyTo(f.window());
    QCOMPARE(f.text("Text34"), QStringLiteral("11,22"));
    // Text3 keeps the window's own start text, so the 200 from the file was not applied.
    QCOMPARE(f.text("Text3"), QStringLiteral("150"));
    QCOMPARE(f.text("Text69"), QString());
    QCOMPARE(f.text("Text37"), QString());
}

void TestKeySettings::refusedFiles_data() {
    QTest::addColumn<QByteArray>("content");  // null: no file at all
    QTest::addColumn<bool>("directory");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("a directory") << QByteArray() << true;
    // Text37=A1 comes before the refused unquoted list, so this row also shows that an entry read
    // before the failure is not applied.
    QTest::newRow("unquoted list") << QByteArray("[keys]\nText37=A1\nText34=11,22\n") << false;
}

// A file that cannot be used gives no key at all, not part of them.
void TestKeySettings::refusedFiles() {
    QFETCH(QByteArray, content);
    QFETCH(bool, directory);
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.ini");
    // A folder created at the file's path makes load meet a directory instead of a regular file.
    if (directory) QVERIFY(QDir(dir.path()).mkdir("keys.ini"));
    // A null array writes no file, which leaves the path absent for the "missing" row; an empty
    // but non-null array would still create an empty file.
    if (!content.isNull()) QVERIFY(writeFile(path, content));
    app::KeySettings settings;
    QVERIFY(!settings.load(path));
    QVERIFY(settings.error().contains(path));
    ConsoleFixture f(false);
    settings.applyTo(f.window());
    // Every key field is checked, so a partly read file that had set even Text37 would fail here.
    for (const QString& field : app::KeySettings::keyFields())
        QCOMPARE(f.window().text(field), QString());
}

// Editing and using the key fields through a whole session leaves the file and its folder as
// they were.
void TestKeySettings::neverWritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath("korvel-console.ini");
    // A copy is used so its bytes, time and folder can be watched without touching the shipped
    // file.
    QVERIFY(QFile::copy(ConsoleFixture::shippedSettings(), path));
    const QByteArray bytes = readFile(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    // Hidden entries are included, so any extra file created beside the settings file changes the
    // listing.
    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
    {
        // The fixture lives in its own block, so it is destroyed before the checks and any write
        // made on shutdown has already happened.
        ConsoleFixture f;
        QVERIFY(f.loadSettings(path));
        f.setText("Text34", "FFFFFFFFFFFF");
        f.setText("Text85", "00000000000000000000000000000000");
        // One "o" reply is queued for each of the two commands clicked next; the request count
        // confirms both went out. Command17 is the click that makes the console request quit.
        f.reply("o");
        f.reply("o");
        f.click("Command22");
        f.click("Command55");
        QCOMPARE(f.peer->requests().size(), 2);
        f.click("Command17");
    }
    QCOMPARE(readFile(path), bytes);
    // The time check catches a rewrite that puts back identical bytes.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), entries);
}

// Without --settings the program reads the file of the platform's configuration location.
void TestKeySettings::standardLocation() {
    QTemporaryDir home;
    QTemporaryDir system;
    // Both XDG variables point at empty temporary folders, so standardFile finds nothing and
    // returns an empty string until the copy below exists.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", system.path().toLocal8Bit());
    // standardFile is expected to look in a folder named after the application, inside
    // XDG_CONFIG_HOME.
    QCoreApplication::setApplicationName("korvel-console");
    QCOMPARE(app::KeySettings::standardFile(), QString());
    const QString folder = home.filePath("korvel-console");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/korvel-console.ini";
    QVERIFY(QFile::copy(ConsoleFixture::shippedSettings(), file));
    QCOMPARE(app::KeySettings::standardFile(), file);
}

void TestKeySettings::programOption_data() {
    QTest::addColumn<QString>("settings");  // empty: no --settings
    QTest::addColumn<int>("exitCode");
    QTest::newRow("shipped file") << ConsoleFixture::shippedSettings() << 0;
    // With no --settings and no standard file, the program still exits with 0.
    QTest::newRow("no file anywhere") << QString() << 0;
    QTest::newRow("missing file") << "/nonexistent/korvel-console.ini" << 2;
}

// The program takes --settings FILE, stops on a file it cannot read, and prints no key.
void TestKeySettings::programOption() {
    QFETCH(QString, settings);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both XDG variables point at an empty folder, so the no-file row cannot pick up a settings
    // file from the machine running the test.
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("XDG_CONFIG_DIRS", dir.path());
    program.setProcessEnvironment(env);
    QStringList args{"--trace", "--screenshot", dir.filePath("shot.png")};
    if (!settings.isEmpty()) args << "--settings" << settings;
    program.start(QCoreApplication::applicationDirPath() + "/korvel-console", args);
    // The 30 s bound makes a hung program fail the test instead of blocking it.
    QVERIFY(program.waitForFinished(30000));
    const QByteArray err = program.readAllStandardError();
    QCOMPARE(program.exitCode(), exitCode);
    if (exitCode != 0) QVERIFY(err.contains(settings.toLocal8Bit()));
    // The two 32-character keys are searched by their first eight characters, so any output that
    // contains the start of either key is caught.
    for (const char* key : {"A1B2C3D4E5F6", "604817253904", "275018364920", "7F3A9C21", "2B6E0F94"})
        QVERIFY2(!err.contains(key), err.constData());
}

QTEST_MAIN(TestKeySettings)
#include "tst_key_settings.moc"
