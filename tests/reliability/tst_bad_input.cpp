#include <QLineEdit>
#include <QTest>

#include "console/ControlTable.h"
#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::SimConsole;

namespace {

// Fields that the link reads for every command; their bad texts have a test of their own.
bool isLinkField(const QString& name) {
    return name == u"Text3" || name == u"Text27" || name == u"Text66";
}

// Buttons that run a device command once (not the port buttons, the monitor or "Çıkış").
QStringList deviceCommands() {
    QStringList out;
    for (const console::ControlSpec& c : console::controlTable()) {
        if (c.kind != console::ControlKind::Button) continue;
        if (c.name == u"Command1" || c.name == u"Command2" || c.name == u"Command3" ||
            c.name == u"Command4" || c.name == u"Command17")
            continue;
        out << c.name;
    }
    return out;
}

// What one click put on the line, judged from the simulator's side.
struct Sent {
    int requests = 0;
    bool whole = true;  // every byte received belongs to a complete frame with a good check
};

Sent sentSince(SimConsole& f, qsizetype logFrom, const sim::BusCounters& before) {
    Sent s;
    qint64 frameBytes = 0;
    for (qsizetype i = logFrom; i < f.lineLog.size(); ++i) {
        if (!f.lineLog[i].request) continue;
        ++s.requests;
        frameBytes += link::composeRequest(150, f.lineLog[i].payload).size();
    }
    const sim::BusCounters now = f.bus.counters();
    s.whole = now.badCheck == before.badCheck && now.foreignAddress == before.foreignAddress &&
              now.bytesReceived - before.bytesReceived == frameBytes;
    return s;
}

}  // namespace

// What an operator can type: over-long texts, non-numbers where numbers belong, characters the
// terminal's code page lacks. Each click ends with a clear message or the terminal's verdict;
// nothing is half-sent.
class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void everyFieldFull_data();
    void everyFieldFull();
    void notANumber_data();
    void notANumber();
    void outsideCodePage_data();
    void outsideCodePage();
};

void TestBadInput::everyFieldFull_data() {
    QTest::addColumn<QChar>("filler");
    QTest::newRow("digits") << QChar(u'7');
    QTest::newRow("Turkish letters") << QChar(u'Ş');
    QTest::newRow("outside the code page") << QChar(u'中');
}

// Every text field but the link's gets 300 characters (a field with a maximum length keeps
// it); then every device command is clicked once.
void TestBadInput::everyFieldFull() {
    QFETCH(QChar, filler);
    SimConsole f;
    QVERIFY(f.opened);
    const QString full(300, filler);
    for (const console::ControlSpec& c : console::controlTable()) {
        if (c.kind != console::ControlKind::Text || isLinkField(c.name)) continue;
        const qsizetype shown = f.messages.texts().size();
        f.window().setText(c.name, full);
        const qsizetype kept = f.window().text(c.name).size();
        const qsizetype limit = c.maxLength > 0 ? c.maxLength : 300;
        // A change check that refuses the text says so and puts an earlier, shorter one back
        // (the message lines above 21 characters, "Adres yaz" above 255).
        if (f.messages.texts().size() > shown)
            QVERIFY2(kept < limit, qPrintable(c.name));
        else
            QCOMPARE(kept, limit);
        QCOMPARE(qobject_cast<QLineEdit*>(f.window().control(c.name))->maxLength(),
                 c.maxLength > 0 ? c.maxLength : 32767);
    }
    f.messages.clear();

    int tooLong = 0;
    for (const QString& button : deviceCommands()) {
        const qsizetype logFrom = f.lineLog.size();
        const qsizetype shown = f.messages.texts().size();
        const sim::BusCounters before = f.bus.counters();
        f.setText("Text3", QStringLiteral("150"));  // "Ara" refusing 777 resets it to "5"
        f.click(button.toLatin1().constData());
        const Sent sent = sentSince(f, logFrom, before);
        const QString where =
            button + QStringLiteral(": ") + f.messages.texts().mid(shown).join(u'|');
        QVERIFY2(sent.whole, qPrintable(where));
        QVERIFY2(sent.requests > 0 || f.messages.texts().size() == shown + 1, qPrintable(where));
        if (sent.requests == 0 && f.messages.texts().last().startsWith(u"5")) ++tooLong;
    }
    qInfo("%lld requests sent, %lld messages, %d of them for a payload over 252 bytes: %s",
          qint64(f.requests().size()), qint64(f.messages.texts().size()), tooLong,
          qPrintable(f.messages.texts().join(u'|')));
    QVERIFY(f.oneRequestAtATime());
    QVERIFY2(tooLong > 0, "no payload was over 252 bytes");
}

void TestBadInput::notANumber_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    auto row = [](const char* name, const char* field, const char* text, const char* button,
                  const char* message) {
        QTest::newRow(name) << QString::fromLatin1(field) << QString::fromLatin1(text)
                            << QString::fromLatin1(button) << QString::fromUtf8(message);
    };
    row("Adres letters", "Text3", "abc", "Command5", "13HATA!");
    row("Adres empty", "Text3", "", "Command5", "13HATA!");
    row("Adres digits then letters", "Text3", "15O", "Command5", "13HATA!");
    row("Timeout letters", "Text27", "abc", "Command5", "13HATA!");
    row("Timeout exponent", "Text27", "1e3", "Command5", "13HATA!");
    row("Timeout zero", "Text27", "0", "Command5", "380HATA!");
    row("Timeout above 65535", "Text27", "65536", "Command5", "380HATA!");
    row("Timeout negative", "Text27", "-300", "Command5", "380HATA!");
    row("Timeout beyond 32 bits", "Text27", "99999999999", "Command5", "6HATA!");
    row("Com Port letters", "Text66", "COM5", "Command3", "13başka bişi port0");
    row("Com Port empty", "Text66", "", "Command3", "13başka bişi port0");
    row("Com Port sign alone", "Text66", "-", "Command3", "13başka bişi port0");
    row("Adres yaz letters", "Text4", "abc", "Command7", "13başka bişi port");
    row("Adres yaz empty", "Text4", "", "Command7", "13başka bişi port");
    row("Adres yaz blanks inside", "Text4", "1 5 0", "Command7", "13başka bişi port");
}

// A text that is no number (or one out of range) in a field read as a number: the command's
// message with the error number, and nothing on the line.
void TestBadInput::notANumber() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(QString, message);
    const bool portButton = button == u"Command3";
    SimConsole f(!portButton);
    QVERIFY(f.opened);
    f.setText(field.toLatin1().constData(), text);
    QVERIFY(f.messages.texts().isEmpty());  // the change checks pass a non-number by
    f.click(button.toLatin1().constData());
    QCOMPARE(f.messages.texts(), QStringList{message});
    QCOMPARE(f.bus.counters().bytesReceived, qint64(0));
    if (portButton) QVERIFY(!f.console->port().isOpen());
}

void TestBadInput::outsideCodePage_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("payload");
    auto row = [](const char* name, const char* field, const char* button, const char* text,
                  const QByteArray& payload) {
        QTest::newRow(name) << QString::fromLatin1(field) << QString::fromLatin1(button)
                            << QString::fromUtf8(text) << payload;
    };
    row("answer record", "Text6", "Command14", "+11251726112006Ω中€😀ş",
        QByteArray("\x11+11251726112006??\x80?\xFE"));
    row("message line", "Text11", "Command12", "Ω€😀ğ", QByteArray("\x0F") + "1?\x80?\xF0");
}

// Characters that Windows-1254 lacks go out as one "?" each (a surrogate pair is one
// character); the rest of the text and the terminal's verdict are unaffected.
void TestBadInput::outsideCodePage() {
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QByteArray, payload);
    SimConsole f;
    QVERIFY(f.opened);
    f.setText(field.toLatin1().constData(), text);
    f.click(button.toLatin1().constData());
    QVERIFY(f.requests().contains(payload));
    QVERIFY(f.messages.texts().isEmpty());
    QCOMPARE(f.window().background(field), console::colourOf(console::Feedback::Accepted));
}

QTEST_MAIN(TestBadInput)
#include "tst_bad_input.moc"
