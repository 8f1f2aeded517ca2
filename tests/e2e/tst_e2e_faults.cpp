#include <QSignalSpy>
#include <QTest>

#include "console/Feedback.h"
#include "link/codec/FrameCodec.h"
#include "sim/CardMemory.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using sim::Fault;
using sim::FaultKind;
using testsupport::SimConsole;

Q_DECLARE_METATYPE(QList<korvel::sim::Fault>)

namespace {

// The card at the antenna: its select reply "b08" + UID has the check digits "0B", so lower-case
// digits show in it.
const QByteArray kUid = QByteArray::fromHex("01020304");

enum class Letters { Any, Some, None };  // check digits of the faulted reply that are A..F

bool hasLetterDigit(const QByteArray& payload) {
    const QByteArray frame = link::composeReply(SimConsole::kAddress, payload);
    const QByteArray digits = frame.mid(frame.size() - 3, 2);
    return digits.contains('A') || digits.contains('B') || digits.contains('C') ||
           digits.contains('D') || digits.contains('E') || digits.contains('F');
}

}  // namespace

// Every fault kind of the simulated line through the whole console: the button's result field
// shows the ResultCode the transaction must give, and the next command is served cleanly.
class TestE2eFaults : public QObject {
    Q_OBJECT
private slots:
    void faultKinds_data();
    void faultKinds();
    void harmlessFaultsNeverShow();
};

void TestE2eFaults::faultKinds_data() {
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<int>("letters");
    const int ok = int(Feedback::Accepted), linkError = int(Feedback::LinkError);
    const int any = int(Letters::Any);
    const auto kontrol = [&](const char* name, const QList<Fault>& faults, const char* shown,
                             int feedback, int letters = int(Letters::Any)) {
        QTest::newRow(name) << faults << QByteArray("Command5") << "Text1" << shown << feedback
                            << letters;
    };
    const auto select = [&](const char* name, const QList<Fault>& faults, const char* shown,
                            int letters) {
        QTest::newRow(name) << faults << QByteArray("Command21") << "Text32" << shown << linkError
                            << letters;
    };
    // The fixture waits 300 ms for a reply.
    kontrol("silence", {{FaultKind::Silence}}, "ERROR_2000", linkError);
    kontrol("delay within the time-out", {{FaultKind::Delay, 100}}, "OK...", ok);
    kontrol("delay beyond the time-out", {{FaultKind::Delay, 600}}, "ERROR_2000", linkError);
    kontrol("noise before the frame", {{FaultKind::Noise}}, "OK...", ok);
    kontrol("noise holding a byte 2", {{FaultKind::NoiseStart}}, "ERROR_2002", linkError);
    kontrol("wrong check digits", {{FaultKind::BadCheck}}, "ERROR_2004", linkError);
    select("lower-case check digits", {{FaultKind::LowerCase}}, "ERROR_2004", int(Letters::Some));
    kontrol("lower-case check digits that are all 0-9", {{FaultKind::LowerCase}}, "OK...", ok,
            int(Letters::None));
    kontrol("wrong address", {{FaultKind::WrongAddress}}, "ERROR_2002", linkError);
    kontrol("swapped address bytes", {{FaultKind::SwapAddress}}, "ERROR_2002", linkError);
    kontrol("split with gaps", {{FaultKind::Split, 50}}, "OK...", ok);
    kontrol("split with gaps beyond the time-out", {{FaultKind::Split, 400}}, "ERROR_2000",
            linkError);
    kontrol("truncated short frame", {{FaultKind::Truncate}}, "ERROR_2000", linkError);
    select("truncated long frame", {{FaultKind::Truncate}}, "ERROR_2000", any);
    kontrol("trailing bytes", {{FaultKind::Trailing}}, "OK...", ok);
    kontrol("two frames in one write", {{FaultKind::Double}}, "OK...", ok);
    kontrol("noise, split and trailing bytes together",
            {{FaultKind::Noise}, {FaultKind::Split, 20}, {FaultKind::Trailing}}, "OK...", ok);
}

void TestE2eFaults::faultKinds() {
    QFETCH(QList<Fault>, faults);
    QFETCH(QByteArray, button);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(int, feedback);
    QFETCH(int, letters);
    SimConsole f;
    f.terminal->reader().insert(sim::CardMemory(kUid));
    QByteArray reply;
    QObject::connect(&f.bus, &sim::SimulatorBus::requestHandled,
                     [&](int, const QByteArray&, const QByteArray& r) { reply = r; });
    QSignalSpy written(&f.bus, &sim::SimulatorBus::replyWritten);

    f.bus.faults().once(faults);
    f.click(button.constData());
    QCOMPARE(f.window().text(field), shown);
    QCOMPARE(f.window().background(field), colourOf(Feedback(feedback)));
    for (const Fault& fault : faults) QCOMPARE(f.bus.faults().applied().value(fault.kind), 1);
    if (letters != int(Letters::Any))
        QCOMPARE(hasLetterDigit(reply), letters == int(Letters::Some));
    // A reply that failed its check digits is kept; one that could not be cut out is not.
    const int code = f.lastOutcome.resultCode;
    QCOMPARE(f.lastOutcome.reply, code == 1000 || code == 2004 ? reply : QByteArray());

    // Whatever the fault left on its way, the next command gets its own reply.
    if (!faults.contains(Fault{FaultKind::Silence})) QTRY_COMPARE(written.count(), 1);
    f.click("Command35");
    QCOMPARE(f.lastOutcome.resultCode, 1000);
    QCOMPARE(f.text("Text53"), QStringLiteral("0"));
    QCOMPARE(f.background("Text53"), colourOf(Feedback::Accepted));
    QVERIFY(f.messages.texts().isEmpty());
}

// Faults that a reply survives, rolled for every reply: every command is accepted. (Two frames
// in one write stay out: split, their second frame may reach the next command.)
void TestE2eFaults::harmlessFaultsNeverShow() {
    SimConsole f;
    f.bus.faults().setSeed(7);
    for (const Fault& fault : QList<Fault>{{FaultKind::Noise},
                                           {FaultKind::Split, 10},
                                           {FaultKind::Trailing},
                                           {FaultKind::Delay, 40}})
        f.bus.faults().setProbability(fault, 0.4);
    for (int round = 0; round < 20; ++round) {
        f.click("Command5");
        QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
        f.click("Command35");
        QCOMPARE(f.text("Text53"), QStringLiteral("0"));
    }
    int applied = 0;
    for (int n : f.bus.faults().applied()) applied += n;
    QVERIFY2(applied >= 20, qPrintable(QString::number(applied)));
}

QTEST_MAIN(TestE2eFaults)
#include "tst_e2e_faults.moc"
