#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "commands/ButtonTips.h"
#include "commands/Commands.h"
#include "console/ControlTable.h"
#include "console/Language.h"
#include "protocol/Vocabulary.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::ConsoleFixture;
using testsupport::SimConsole;

namespace {

// The buttons of the window, in the order of the control table.
QStringList buttons() {
    QStringList out;
    for (const console::ControlSpec& c : console::controlTable())
        if (c.kind == console::ControlKind::Button) out << c.name;
    return out;
}

// The buttons clicked for their requests: all but the monitor (it runs until stopped) and the
// port and exit buttons (they send nothing).
QStringList sendingButtons() {
    QStringList out;
    for (const QString& b : buttons())
        if (b != u"Command1" && b != u"Command17" && b != u"Command3" && b != u"Command4") out << b;
    return out;
}

// What the simulator took for each click of `clicks`, in the language given: the request bytes
// of every button, one list per button. "Ara" starts just below the terminal's address.
QList<QList<QByteArray>> requestsPerClick(console::Language language, const QStringList& clicks) {
    console::installLanguage(language);
    SimConsole f;
    f.loadSettings();
    f.setText("Text59", QStringLiteral("149"));
    QList<QList<QByteArray>> out;
    for (const QString& button : clicks) {
        const qsizetype before = f.requests().size();
        f.click(button.toLatin1().constData());
        out << f.requests().mid(before);
    }
    return out;
}

}  // namespace

// The console in English through the whole console: messages and result texts in English, the
// bytes on the wire and the terminal's data exactly as in Turkish, and the buttons' tooltips
// taken from the rows and the vocabulary.
class TestConsoleLanguage : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(console::installLanguage(console::Language::English)); }
    void cleanup() { console::installLanguage(console::Language::Turkish); }

    void messagesInEnglish_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("message");
        QTest::newRow("already open") << "already open"
                                      << "8005: port 5 is in use and cannot be opened";
        QTest::newRow("no such device") << "no such device"
                                        << "8002: port error on port 9";
        QTest::newRow("typed baud rate") << "typed baud"
                                         << "Port setting error";
        QTest::newRow("Kontrol, port closed") << "Command5"
                                              << "8018: port not open";
        QTest::newRow("Kart Oku, port closed") << "Command6"
                                               << "8018: the requested port is not open";
        QTest::newRow("Adres 300") << "address 300"
                                   << "The address must be from 5 to 254.";
        QTest::newRow("Adres emptied") << "address focus"
                                       << "The address must be from 5 to 254.";
        QTest::newRow("long line") << "long line"
                                   << "A message line holds at most 21 characters.";
    }
    void messagesInEnglish() {
        QFETCH(QString, scenario);
        QFETCH(QString, message);
        ConsoleFixture f(false);
        if (scenario == u"already open") {
            f.console->port().setPortName(f.console->context().ports.deviceFor(5));
            f.console->port().open();
            f.click("Command3");
        } else if (scenario == u"no such device") {
            f.setText("Text66", QStringLiteral("9"));
            f.click("Command3");
        } else if (scenario == u"typed baud") {
            f.setText("Combo7", QStringLiteral("4800"));
            f.click("Command3");
        } else if (scenario == u"address 300") {
            auto* edit = qobject_cast<QLineEdit*>(f.window().control(QStringLiteral("Text3")));
            edit->clear();
            QTest::keyClicks(edit, "300");
        } else if (scenario == u"address focus") {
            f.window().show();
            QVERIFY(QTest::qWaitForWindowActive(&f.window()));
            QWidget* address = f.window().control(QStringLiteral("Text3"));
            address->setFocus();
            f.setText("Text3", QString());
            f.window().control(QStringLiteral("Text4"))->setFocus();
        } else if (scenario == u"long line") {
            // The box's own limit lifted, so that the handler's check is what stops it.
            qobject_cast<QLineEdit*>(f.window().control(QStringLiteral("Text11")))
                ->setMaxLength(100);
            f.setText("Text11", QString(22, u'A'));
        } else {
            f.click(scenario.toLatin1().constData());
        }
        QCOMPARE(f.messages.texts(), QStringList{message});
    }

    // A result text of the console is English; the terminal's answer after it is not touched.
    void resultTextsInEnglish() {
        SimConsole f;
        f.click("Command15");  // "Tarih Saat Oku"
        const QString shown = f.text("Text7");
        QVERIFY2(shown.startsWith(u"Clock: "), qPrintable(shown));
        QCOMPARE(shown.mid(7).toLatin1(), f.lastReply.mid(1));
        f.click("Command35");  // "Kart Sayı Oku": the count as the terminal wrote it
        QCOMPARE(f.text("Text53").toLatin1(), f.lastReply.mid(1));
        f.setText("Text3", QStringLiteral("151"));  // nobody there: the link's own result text
        f.click("Command5");
        QCOMPARE(f.text("Text1"), QStringLiteral("ERROR_2000"));  // nobody answers: time-out
    }

    // Every button sends the very same bytes in English as in Turkish, the message lines and
    // the card record with their Turkish texts included; and the requests each button's tooltip
    // names are the ones its click puts on the wire.
    void requestBytesIndependentOfLanguage() {
        const QStringList clicks = sendingButtons();
        const auto turkish = requestsPerClick(console::Language::Turkish, clicks);
        const auto english = requestsPerClick(console::Language::English, clicks);
        QCOMPARE(english.size(), clicks.size());
        for (int i = 0; i < clicks.size(); ++i) {
            QVERIFY2(english[i] == turkish[i], qPrintable(clicks[i]));
            QSet<int> named, sent;
            for (const QString& r : commands::buttonWire(clicks[i]).requests)
                named << protocol::commandByName(r)->code;
            for (const QByteArray& payload : turkish[i]) sent << quint8(payload[0]);
            QVERIFY2(!sent.isEmpty() || named.isEmpty(), qPrintable(clicks[i]));
            QVERIFY2(named.contains(sent), qPrintable(clicks[i]));
        }
        const int message = clicks.indexOf(QStringLiteral("Command12"));
        QCOMPARE(english[message].size(), 15);
        QVERIFY(english[message][1].contains("GE\xC7\xDD\xDE ONAYLANDI."));  // Windows-1254
    }

    // "Online Start" polls until "Online Stop": what it sent meanwhile is what its tooltip names,
    // and its field shows the English texts around the terminal's data.
    void monitorTooltipMatchesTheWire() {
        SimConsole f;
        f.terminal->typeKeypad("1234");
        f.terminal->addLogRecord("1030450128081200000001");
        QSet<int> named;
        for (const QString& r : commands::buttonWire(QStringLiteral("Command1")).requests)
            named << protocol::commandByName(r)->code;
        auto sent = [&f] {
            QSet<int> codes;
            for (const QByteArray& payload : f.requests()) codes << quint8(payload[0]);
            return codes;
        };
        QStringList shown;
        // Stops once the keypad code was answered, the log record acknowledged and the terminal
        // has nothing more; or after ten seconds.
        QTimer watch;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (!shown.contains(f.text("Text8"))) shown << f.text("Text8");
            const bool done = sent().contains(protocol::code::kAck) &&
                              sent().contains(protocol::code::kAnswer) &&
                              f.text("Text8") == u"No card";
            if (done || clock.elapsed() > 10000) {
                watch.stop();
                f.click("Command2");
            }
        });
        watch.start(20);
        f.click("Command1");
        QVERIFY2(named.contains(sent()), qPrintable(shown.join(u" | ")));
        QVERIFY2(sent().contains(protocol::code::kAck), qPrintable(shown.join(u" | ")));
        QCOMPARE(f.text("Text8"), QStringLiteral("No card"));
        for (const QString& text : shown)
            QVERIFY2(!text.startsWith(u"Log Data") && text != u"Kart Yok", qPrintable(text));
    }

    // Each button's tooltip in both languages: what it sends, reads and paints.
    void tooltips() {
        SimConsole english;
        for (const QString& b : buttons()) {
            const QString tip = english.window().control(b)->toolTip();
            const commands::ButtonWire wire = commands::buttonWire(b);
            QVERIFY2(!tip.isEmpty(), qPrintable(b));
            for (const QString& request : wire.requests) {
                const protocol::Command* c = protocol::commandByName(request);
                QVERIFY2(c, qPrintable(request));
                QVERIFY2(tip.contains(QStringLiteral("%1 (code %2)").arg(request).arg(c->code)),
                         qPrintable(tip));
            }
            for (const QString& painted : wire.painted)
                QVERIFY2(tip.contains(painted), qPrintable(tip));
            QVERIFY2(wire.requests.isEmpty() == tip.contains(u"Sends nothing"), qPrintable(tip));
        }
        QCOMPARE(commands::buttonTip(QStringLiteral("Command8")),
                 QStringLiteral("Sends: set-baud (code 19)\nReads: Text3, Text27, Combo2 → baud\n"
                                "Paints: Combo2"));
        QCOMPARE(commands::buttonTip(QStringLiteral("Command33")),
                 QStringLiteral("Sends: erase-logs (code 250)\nFixed: confirm = DEL\n"
                                "Reads: Text3, Text27\nPaints: Text51"));
        console::installLanguage(console::Language::Turkish);
        SimConsole turkish;
        QCOMPARE(turkish.window().control(QStringLiteral("Command8"))->toolTip(),
                 QString::fromUtf8("Gönderir: set-baud (kod 19)\nOkur: Text3, Text27, Combo2 → "
                                   "baud\nBoyar: Combo2"));
        QCOMPARE(turkish.window().control(QStringLiteral("Command3"))->toolTip(),
                 QString::fromUtf8("Portu açar.\nTerminale bir şey göndermez.\nOkur: Text66, "
                                   "Combo7"));
    }
};

QTEST_MAIN(TestConsoleLanguage)
#include "tst_console_language.moc"
