#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "console/InspectorWindow.h"
#include "sim/CardMemory.h"
#include "sim/Faults.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::FrameModel;
using console::InspectorWindow;
using testsupport::SimConsole;

Q_DECLARE_METATYPE(QList<korvel::sim::Fault>)

namespace {

const QByteArray kKey = "A0A1A2A3A4A5";
// The most a row's bytes may take beside their size: a block of their own, not a read buffer.
constexpr qsizetype kRowBytesSlack = 64;

// True when the row keeps its bytes in blocks of about their own size.
bool ownsItsBytes(const console::FrameRow& row) {
    return row.frame.bytes.capacity() <= row.frame.bytes.size() + kRowBytesSlack &&
           row.payload.capacity() <= row.payload.size() + kRowBytesSlack;
}

// All cells of the model's visible rows (through the filter), one string per row.
QStringList visibleRows(InspectorWindow& w) {
    QStringList rows;
    for (int r = 0; r < w.filter().rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < FrameModel::ColumnCount; ++c)
            cells << w.filter().index(r, c).data().toString();
        rows << cells.join(u'|');
    }
    return rows;
}

QString cell(InspectorWindow& w, int row, int column) { return w.frames().text(row, column); }

link::Outcome sendTo(SimConsole& f, int address, const QByteArray& payload, bool secret = false,
                     int timeoutMs = 100) {
    link::Request r;
    r.address = address;
    r.payload = payload;
    r.secret = secret;
    r.timeoutMs = timeoutMs;
    return f.link().send(r);
}

}  // namespace

// The inspector window offscreen over the console's link: frames of a command, events of
// online monitoring, the filter, the bounded history, masking and statistics.
class TestInspector : public QObject {
    Q_OBJECT
private slots:
    void rowsOfACommand_data();
    void rowsOfACommand();
    void rowsOwnTheirBytes_data();
    void rowsOwnTheirBytes();
    void burstArrivesWhole();
    void monitoringEventsStay();
    void filter();
    void boundedHistoryAndPause();
    void keysMasked_data();
    void keysMasked();
    void statisticsPercentiles();
};

void TestInspector::rowsOfACommand_data() {
    QTest::addColumn<QList<sim::Fault>>("faults");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("coloured");
    QTest::newRow("accepted") << QList<sim::Fault>{} << 2 << "ok"
                              << "1000" << false;
    QTest::newRow("silent terminal")
        << QList<sim::Fault>{{sim::FaultKind::Silence}} << 1 << "timeout"
        << "2000" << true;
    QTest::newRow("bad check digits")
        << QList<sim::Fault>{{sim::FaultKind::BadCheck}} << 2 << "bad-frame"
        << "2004" << true;
}

void TestInspector::rowsOfACommand() {
    QFETCH(QList<sim::Fault>, faults);
    QFETCH(int, rows);
    QFETCH(QString, outcome);
    QFETCH(QString, code);
    QFETCH(bool, coloured);
    SimConsole f;
    InspectorWindow w(f.link(), false);
    w.show();
    f.bus.faults().once(faults);
    f.click("Command5");  // "Kontrol": the check request
    QTRY_COMPARE(w.frames().rowCount(), rows);
    QCOMPARE(cell(w, 0, FrameModel::Dir), QStringLiteral("TX"));
    QCOMPARE(cell(w, 0, FrameModel::Address), QStringLiteral("150"));
    QCOMPARE(cell(w, 0, FrameModel::Command), QStringLiteral("check"));
    QCOMPARE(cell(w, 0, FrameModel::Hex), QStringLiteral("02 FF 96 04 0A 36 35 03"));
    for (int r = 0; r < rows; ++r) {
        QCOMPARE(cell(w, r, FrameModel::Outcome), outcome);
        QCOMPARE(cell(w, r, FrameModel::Code), code);
        const QVariant background = w.frames().index(r, 0).data(Qt::BackgroundRole);
        QCOMPARE(background.isValid(), coloured);
        QVERIFY(ownsItsBytes(w.frames().at(r)));
    }
    if (rows == 2) {
        QCOMPARE(cell(w, 1, FrameModel::Dir), QStringLiteral("RX"));
        QCOMPARE(cell(w, 1, FrameModel::Text), QStringLiteral("o"));
    }
}

// A reply as the port hands it over: a few bytes at the start of a large read buffer. The rows
// keep copies of their own, so hours of monitoring do not hold one buffer per poll.
void TestInspector::rowsOwnTheirBytes_data() {
    QTest::addColumn<bool>("cutOut");
    QTest::newRow("reply cut out") << true;
    QTest::newRow("reply bytes as they came") << false;
}

void TestInspector::rowsOwnTheirBytes() {
    QFETCH(bool, cutOut);
    constexpr qsizetype kReadBuffer = 32768;
    link::Request poll;
    poll.address = 150;
    poll.payload = QByteArray(1, char(11));
    link::Outcome o;
    o.resultCode = cutOut ? 1000 : 2004;
    o.sent = QByteArray::fromHex("02FF96030B0303");
    o.received.reserve(kReadBuffer);
    o.received.append(QByteArray::fromHex("02FF9603610000"));
    if (cutOut) {
        o.reply.reserve(kReadBuffer);
        o.reply.append('a');
    }
    const std::vector<console::FrameRow> rows = console::rowsOf(poll, o, false);
    QCOMPARE(rows.size(), size_t(2));
    for (const console::FrameRow& row : rows) QVERIFY(ownsItsBytes(row));
    QCOMPARE(rows[1].frame.bytes, o.received);
    QCOMPARE(rows[1].payload, cutOut ? o.reply : o.received);
}

// Thousands of transactions, faster than the batches are shown: every row arrives, in order,
// and the last batch is shown by the window's own timer with no further traffic.
void TestInspector::burstArrivesWhole() {
    constexpr int kMessages = 1500;
    SimConsole f;
    InspectorWindow w(f.link(), false, 4 * kMessages);
    w.show();
    auto* table = w.findChild<QTableView*>(QStringLiteral("frames"));
    QVERIFY(table);
    const auto line = [](int i) { return QByteArray::number(i).rightJustified(4, '0'); };
    // A time-out long enough that a busy machine does not end the burst early.
    constexpr int kTimeoutMs = 2000;
    for (int i = 0; i < kMessages; ++i) {
        const QByteArray message = char(15) + QByteArray("1") + line(i);
        QCOMPARE(sendTo(f, 150, message, false, kTimeoutMs).resultCode, 1000);
    }
    QTRY_COMPARE(w.frames().rowCount(), 2 * kMessages);
    for (int i = 0; i < kMessages; ++i) {
        QCOMPARE(cell(w, 2 * i, FrameModel::Dir), QStringLiteral("TX"));
        QCOMPARE(cell(w, 2 * i, FrameModel::Text), QString::fromLatin1("1" + line(i)));
        QCOMPARE(cell(w, 2 * i + 1, FrameModel::Dir), QStringLiteral("RX"));
    }
    // The view follows the newest row.
    const QModelIndex last = w.filter().index(2 * kMessages - 1, 0);
    QTRY_VERIFY(table->viewport()->rect().intersects(table->visualRect(last)));
}

void TestInspector::monitoringEventsStay() {
    SimConsole f;
    InspectorWindow w(f.link(), false);
    w.show();
    f.terminal->presentCard(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    f.terminal->typeKeypad("1234");
    // Stop once the events are delivered and several polls have found nothing more.
    int nothing = 0;
    QObject::connect(
        &f.link(), &link::Link::exchanged, [&](const link::Request& r, const link::Outcome& o) {
            if (r.payload == QByteArray(1, char(11)) && o.tag() == 'a' && ++nothing == 5)
                f.click("Command2");
        });
    f.click("Command1");
    QCOMPARE(f.text("Text8"), QStringLiteral("Kart Yok"));
    w.flush();
    QStringList events;
    for (int i = 0; i < w.events()->count(); ++i) events << w.events()->item(i)->text();
    // The card, its log record (acknowledged), and the keypad code, in the order polled.
    QCOMPARE(events.size(), 3);
    QVERIFY2(events[0].contains(QStringLiteral("150  card")) && events[0].endsWith("6ACB68E6"),
             qPrintable(events[0]));
    QVERIFY2(events[1].contains(QStringLiteral("keypad")) && events[1].endsWith("1234"),
             qPrintable(events[1]));
    QVERIFY2(events[2].contains(QStringLiteral("log")), qPrintable(events[2]));
}

void TestInspector::filter() {
    SimConsole f;
    InspectorWindow w(f.link(), false);
    w.show();
    QCOMPARE(sendTo(f, 150, QByteArray(1, char(10))).resultCode, 1000);
    QCOMPARE(sendTo(f, 151, QByteArray(1, char(10))).resultCode, 2000);  // nobody at 151
    QCOMPARE(sendTo(f, 150, QByteArray(1, char(11))).resultCode, 1000);
    w.flush();
    QCOMPARE(w.filter().rowCount(), 5);

    auto* address = w.findChild<QLineEdit*>(QStringLiteral("addressFilter"));
    auto* command = w.findChild<QComboBox*>(QStringLiteral("commandFilter"));
    auto* outcome = w.findChild<QComboBox*>(QStringLiteral("outcomeFilter"));
    QVERIFY(address && command && outcome);
    address->setText(QStringLiteral("151"));
    QCOMPARE(w.filter().rowCount(), 1);
    QVERIFY(visibleRows(w)[0].contains(QStringLiteral("|151|check|")));
    address->setText(QStringLiteral("150"));
    QCOMPARE(w.filter().rowCount(), 4);
    command->setCurrentText(QStringLiteral("poll"));
    QCOMPARE(w.filter().rowCount(), 2);
    address->clear();
    command->setCurrentText(QStringLiteral("all"));
    outcome->setCurrentText(QStringLiteral("failed"));
    QCOMPARE(w.filter().rowCount(), 1);
    QVERIFY(visibleRows(w)[0].contains(QStringLiteral("|timeout|2000|")));
    // New rows pass the filter in force as they come.
    sendTo(f, 152, QByteArray(1, char(10)));
    w.flush();
    QCOMPARE(w.filter().rowCount(), 2);
}

void TestInspector::boundedHistoryAndPause() {
    SimConsole f;
    InspectorWindow w(f.link(), false, 100);
    w.show();
    // 60 numbered message lines: 120 rows, of which the newest 100 stay.
    for (int i = 1; i <= 60; ++i) {
        const QByteArray text = "line" + QByteArray::number(i).rightJustified(2, '0');
        QCOMPARE(sendTo(f, 150, char(15) + QByteArray("1") + text).resultCode, 1000);
        if (i % 25 == 0) w.flush();  // across batches, so the ring wraps
    }
    w.flush();
    QCOMPARE(w.frames().rowCount(), 100);
    QCOMPARE(cell(w, 0, FrameModel::Text), QStringLiteral("1line11"));
    QCOMPARE(cell(w, 99, FrameModel::Dir), QStringLiteral("RX"));
    QCOMPARE(cell(w, 98, FrameModel::Text), QStringLiteral("1line60"));

    // Paused: nothing moves; resumed: what came meanwhile shows, still bounded.
    w.setPaused(true);
    for (int i = 0; i < 3; ++i) sendTo(f, 150, QByteArray(1, char(10)));
    w.flush();
    QCOMPARE(cell(w, 98, FrameModel::Text), QStringLiteral("1line60"));
    w.setPaused(false);
    QCOMPARE(w.frames().rowCount(), 100);
    QCOMPARE(cell(w, 98, FrameModel::Command), QStringLiteral("check"));
    QCOMPARE(cell(w, 0, FrameModel::Text), QStringLiteral("1line14"));

    w.clear();
    QCOMPARE(w.frames().rowCount(), 0);
}

void TestInspector::keysMasked_data() {
    QTest::addColumn<bool>("showKeys");
    QTest::newRow("masked") << false;
    QTest::newRow("shown with --trace-keys") << true;
}

void TestInspector::keysMasked() {
    QFETCH(bool, showKeys);
    SimConsole f;
    f.terminal->reader().insert(sim::CardMemory(QByteArray::fromHex("01020304")));
    InspectorWindow w(f.link(), showKeys);
    w.show();
    QCOMPARE(sendTo(f, 150, char(54) + QByteArray("A1") + kKey, true).resultCode, 1000);
    w.flush();
    QCOMPARE(w.frames().rowCount(), 2);
    QCOMPARE(cell(w, 0, FrameModel::Command), QStringLiteral("login"));
    const QString hexKey = QString::fromLatin1(kKey.toHex(' ').toUpper());
    QCOMPARE(cell(w, 0, FrameModel::Text).contains(QString::fromLatin1(kKey)), showKeys);
    QCOMPARE(cell(w, 0, FrameModel::Hex).contains(hexKey), showKeys);
    QCOMPARE(cell(w, 0, FrameModel::Hex).endsWith(QStringLiteral("** ** 03")), !showKeys);

    // Copy and "Save capture…" carry what the window holds.
    auto* table = w.findChild<QTableView*>(QStringLiteral("frames"));
    table->selectAll();
    QCOMPARE(w.selectedText().split(u'\n').size(), 2);
    QCOMPARE(w.selectedText().contains(QString::fromLatin1(kKey)), showKeys);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.pcap"));
    QString error;
    QVERIFY2(w.saveCapture(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY(bytes.contains(QByteArray("korvel")));
    QCOMPARE(bytes.contains(kKey), showKeys);
}

void TestInspector::statisticsPercentiles() {
    console::InspectorStats stats(0);
    link::Request poll;
    poll.address = 150;
    poll.payload = QByteArray(1, char(11));
    link::Outcome o;
    o.resultCode = 1000;
    // 1..100 ms, one each: p50 = 50 ms, p95 = 95 ms, p99 = 99 ms within the bins' 1 %.
    for (int ms = 1; ms <= 100; ++ms) {
        o.elapsedUs = ms * 1000;
        stats.add(poll, o, ms * 10);
    }
    link::Outcome timeout;
    timeout.resultCode = 2000;
    timeout.elapsedUs = 300000;
    stats.add(poll, timeout, 2000);
    QCOMPARE(stats.transactions(), 101);
    QCOMPARE(stats.polls(), 101);
    QCOMPARE(stats.pollsPerSecond(), 101 / 2.0);
    QCOMPARE(stats.failures().value(2000), 1);
    QVERIFY(qAbs(stats.rttPercentileMs(50) - 51) <= 51 * 0.01);
    QVERIFY(qAbs(stats.rttPercentileMs(95) - 96) <= 96 * 0.01);
    QVERIFY(qAbs(stats.rttPercentileMs(100) - 300) <= 300 * 0.01);
    stats.reset(5000);
    QCOMPARE(stats.transactions(), 0);
    QCOMPARE(stats.rttPercentileMs(50), 0.0);
    QVERIFY(stats.failures().isEmpty());
}

QTEST_MAIN(TestInspector)
#include "tst_inspector.moc"
