#include <QTest>
#include <QTimer>

#include "commands/Commands.h"
#include "console/ControlTable.h"
#include "console/Feedback.h"
#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::Chunk;
using testsupport::ConsoleFixture;

namespace {

const QString kAddressMessage = QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.");

}  // namespace

// What the window adds to a transaction of the link: "Adres" and "Timeout" read from their
// fields, the address refused with its message, the elapsed time in Text31, and the rows that
// tie each button to its request.
class TestWindowTransaction : public QObject {
    Q_OBJECT
private slots:
    void refusedAddress_data();
    void refusedAddress();
    void badFieldTexts_data();
    void badFieldTexts();
    void timeoutIsReadAgainForTheSecondWait();
    void rowsMatchTheWindowAndTheVocabulary();
};

void TestWindowTransaction::refusedAddress_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("showsTicks");  // Text31 shows the previous transaction's ticks again
    QTest::newRow("with reply (Kontrol)") << QByteArray("Command5") << true;
    QTest::newRow("without reply (SendOk)") << QByteArray("Command52") << false;
    QTest::newRow("search (Ara)") << QByteArray("Command40") << true;
}

// An address outside 5..254 sends nothing: the message, "Adres" back to "5", and Text31
// rewritten with the last transaction's ticks by the procedures that show ticks.
void TestWindowTransaction::refusedAddress() {
    QFETCH(QByteArray, button);
    QFETCH(bool, showsTicks);
    ConsoleFixture f;
    f.reply("o");
    f.click("Command5");
    QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
    const QString ticks = f.text("Text31");
    f.peer->clearRecords();

    f.setText("Text59", "255");
    f.setText("Text60", "255");
    f.window().setText(QStringLiteral("Text3"), QStringLiteral("4"));
    f.window().setText(QStringLiteral("Text31"), QStringLiteral("x"));
    f.click(button.constData());
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.messages.texts(), QStringList{kAddressMessage});
    QCOMPARE(f.text("Text3"), QStringLiteral("5"));
    QCOMPARE(f.text("Text31"), showsTicks ? ticks : QStringLiteral("x"));
}

void TestWindowTransaction::badFieldTexts_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("message");
    QTest::newRow("address not a number") << "abc"
                                          << "300"
                                          << "13HATA!";
    QTest::newRow("time-out 0") << "150"
                                << "0"
                                << "380HATA!";
    QTest::newRow("time-out negative") << "150"
                                       << "-5"
                                       << "380HATA!";
    QTest::newRow("time-out above 65535") << "150"
                                          << "70000"
                                          << "380HATA!";
    QTest::newRow("time-out not a number") << "150"
                                           << "abc"
                                           << "13HATA!";
}

// Field texts that are no usable number stop "Kontrol" with its error message, nothing sent.
void TestWindowTransaction::badFieldTexts() {
    QFETCH(QString, address);
    QFETCH(QString, timeout);
    QFETCH(QString, message);
    ConsoleFixture f;
    f.window().setText(QStringLiteral("Text3"), address);
    f.messages.clear();
    f.window().setText(QStringLiteral("Text27"), timeout);
    f.click("Command5");
    QCOMPARE(f.messages.texts(), QStringList{message});
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.text("Text1"), QStringLiteral("WAIT!"));
}

// "Timeout" is read when each wait starts: a text typed during the first wait that is no
// number stops the transaction when the second wait begins.
void TestWindowTransaction::timeoutIsReadAgainForTheSecondWait() {
    ConsoleFixture f;
    const QByteArray reply = link::composeReply(150, "o0123456789");
    f.peer->enqueue({Chunk{reply.left(8), 150}, Chunk{reply.mid(8), 100}});
    QTimer::singleShot(40, f.console.get(), [&] {
        f.window().setText(QStringLiteral("Text27"), QStringLiteral("abc"));
    });
    f.click("Command5");
    QCOMPARE(f.messages.texts(), QStringList{QStringLiteral("13HATA!")});
}

// Each row names its button's caption as the window shows it, a request of the vocabulary,
// and one control (or the request's own value) per field of that request.
void TestWindowTransaction::rowsMatchTheWindowAndTheVocabulary() {
    QSet<QString> buttons;
    for (const commands::CommandSpec* row : commands::allRows()) {
        const QString button = row->button;
        const console::ControlSpec* control = console::findControl(button);
        QVERIFY2(control, row->button.latin1());
        QCOMPARE(QString::fromUtf16(row->caption), control->text);
        const protocol::Command* command = protocol::commandByName(QLatin1StringView(row->request));
        QVERIFY2(command, row->request);
        QVERIFY2(row->controls.size() <= command->fields.size(), row->button.latin1());
        for (size_t i = 0; i < command->fields.size(); ++i) {
            const console::ControlName name =
                i < row->controls.size() ? row->controls[i] : console::ControlName();
            if (name)
                QVERIFY2(console::findControl(name), name.latin1());
            else
                QVERIFY2(command->fields[i].value, row->button.latin1());  // sends its own value
        }
        QVERIFY2(!buttons.contains(button), row->button.latin1());
        buttons.insert(button);
    }
}

QTEST_MAIN(TestWindowTransaction)
#include "tst_window_transaction.moc"
