// korvel as a process against a scripted peer on a real pty: the exact frames of every command,
// the exit statuses, retries, batch stops, machine output and key masking in traces.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "korvel/Version.h"
#include "link/codec/FrameCodec.h"
#include "protocol/Vocabulary.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

using namespace korvel;
using namespace korvel::clitest;
using testsupport::Chunk;

namespace {

// everyRequestFrame passes no -a, so korvel must send every sample request to this address; in hex
// it is 96, as seen in the trace test.
constexpr quint8 kAddress = 150;

// One sample command line per request of the vocabulary and the payload it must send.
struct FrameRow {
    // A command line as typed: blanks separate words, and '|' stands for a blank inside one word
    // (see wordsOf).
    const char* words;
    // What link::composeRequest wraps into the frame for kAddress; its first byte is the command
    // code that accept() looks up.
    QByteArray payload;
};

QList<FrameRow> frameRows() {
    const QByteArray key = "A0A1A2A3A4A5";
    const QByteArray block = "00112233445566778899AABBCCDDEEFF";
    // A literal is split after a \x escape whose next character is a hex digit ("\x13" "2"), since
    // the escape would otherwise take that digit in; hex arguments typed in lowercase (6acb68e6,
    // 003c) must go out in uppercase; set-address sends 151 as the single byte 0x97; ş and ı are
    // sent as single bytes 0xFE and 0xFD.
    return {
        {"check", "\x0a"},
        {"poll", "\x0b"},
        {"answer +00000000000000Welcome", "\x11+00000000000000Welcome"},
        {"ack", "o"},
        {"read-code", "\x1e"},
        {"set-address 151", "\x12\x97"},
        {"set-baud 19200",
         "\x13"
         "2"},
        {"set-relay-time 3",
         "\x0c"
         "3"},
        {"set-direction in-out",
         "\x0d"
         "3"},
        {"set-logo 8",
         "\x0e"
         "8"},
        {"set-working-type on-off",
         "\x18"
         "3"},
        {"set-device-type SKR",
         "\x60"
         "9"},
        {"set-anti-passback local",
         "\x61"
         "3"},
        {"set-main-door yes",
         "\x62"
         "2"},
        {"set-keypad no",
         "\x63"
         "1"},
        {"set-time-control yes",
         "\x64"
         "1"},
        {"set-time 003c",
         "\xc8"
         "003C"},
        {"set-protocol server",
         "\x65"
         "1"},
        {"set-relay-pull 1500",
         "\x2c"
         "1500"},
        {"set-reason 07 Vizite",
         "\xe3"
         "07Vizite"},
        {"set-debug-mode debug",
         "\x66"
         "1"},
        {"set-data-type 10hex",
         "\x67"
         "4"},
        {"select-channel C1",
         "\x82"
         "C1"},
        {"set-open-close 5",
         "\x68"
         "5"},
        {"set-code-present 12",
         "\x69"
         "12"},
        {"write-message-line 10 Hoş|geldiniz",
         "\x0f"
         "AHo\xfe geldiniz"},
        {"write-clock 10304501280812",
         "\x15"
         "10304501280812"},
        {"read-clock", "\x16"},
        {"calibrate-clock",
         "\x17"
         "5"},
        {"add-card 6acb68e6 01 311225 ASN00001 Ayşe|Yılmaz",
         "\x1f"
         "6ACB68E601311225ASN00001Ay\xfe"
         "e Y\xfdlmaz"},
        {"delete-card 6ACB68E6",
         "\x21"
         "6ACB68E6"},
        {"erase-cards", "\x20"},
        {"card-count", "\xf8"},
        {"log-count", "\xf9"},
        {"erase-logs",
         "\xfa"
         "DEL"},
        {"write-meal 01 02 03 01 12001330 04",
         "\x22"
         "010203011200133004"},
        {"read-meal 01 02 03",
         "\xf7"
         "010203"},
        {"select", "\x34"},
        {"login A1 FFFFFFFFFFFF",
         "\x36"
         "A1FFFFFFFFFFFF"},
        {"read-block 1 2 A",
         "\x37"
         "12A"},
        {"write-block 1 2 A 00112233445566778899aabbccddeeff",
         "\x3a"
         "12A" +
             block},
        {"read-text 2",
         "\x47"
         "2"},
        {"write-text 2 Hello",
         "\x46"
         "2Hello"},
        {"read-value 1 2 A",
         "\x38"
         "12A"},
        {"write-value 1 2 A 00000064",
         "\x3b"
         "12A00000064"},
        {"inc-value 1 2 A 0000000a",
         "\x3e"
         "12A0000000A"},
        {"dec-value 1 2 A 00000001",
         "\x3f"
         "12A00000001"},
        {"write-key 1A a0a1a2a3a4a5",
         "\x3d"
         "1A" +
             key},
        {"write-master-keys 00112233445566778899AABBCCDDEEFF FFEEDDCCBBAA99887766554433221100",
         "\x55" + block + "FFEEDDCCBBAA99887766554433221100"},
        {"set-reading-key A0A1A2A3A4A5", "\x78" + key},
        {"set-reader-key B A0A1A2A3A4A5",
         "\x8e"
         "B" +
             key},
        {"set-sector-block 90",
         "\x79"
         "90"},
        {"write-sector-block 9 0",
         "\x8c"
         "90"},
    };
}

// A sample line's words: blanks separate them, '|' stands for a blank inside one.
QStringList wordsOf(const char* line) {
    QStringList words = QString::fromUtf8(line).split(u' ');
    for (QString& w : words) w.replace(u'|', u' ');
    return words;
}

// The peer's answer to a request: the first tag its command accepts.
QList<Chunk> accept(const link::ReceivedRequest& r) {
    // An empty payload looks up -1, which matches no code, so c is null.
    const protocol::Command* c =
        protocol::commandByCode(r.payload.isEmpty() ? -1 : quint8(r.payload[0]));
    // A command that awaits no reply gets silence.
    if (c && !c->awaitsReply()) return {};
    // Otherwise the reply carries the first tag the command accepts; an unknown code, with c null,
    // is answered with 'o'.
    return {Chunk{link::composeReply(r.address, QByteArray(1, c ? c->acceptedTags[0] : 'o'))}};
}

}  // namespace

class TestCliWire : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyRequestFrame_data();
    void everyRequestFrame();
    void tableCoversVocabulary();
    void exitStatus_data();
    void exitStatus();
    void retries_data();
    void retries();
    void batchStops_data();
    void batchStops();
    void machineOutput_data();
    void machineOutput();
    void badImportSendsNothing();
    void traceMasksKeys_data();
    void traceMasksKeys();

private:
    // The pty slave is korvel's port, while the scripted peer sits on the master.
    CliRun korvel(QStringList args, const QByteArray& input = {}) {
        return runKorvel(QStringList{"-p", m_pty->slavePath()} + args, input);
    }
    // The far end goes away while korvel waits: peer gone, master closed.
    void unplug() {
        // After this m_peer is null, which exitStatus checks before it counts requests.
        m_peer.reset();
        m_pty->releaseSlave();
        m_pty->closeMaster();
    }
    QString writeFile(const char* name, const QByteArray& bytes) {
        return korvel::clitest::writeFileIn(m_dir, name, bytes);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<testsupport::PtyPair> m_pty;
    // Built in init() for every row on the pty's master; it answers through its responder or
    // through replies and silences queued by a test.
    std::unique_ptr<testsupport::ScriptedPeer> m_peer;
};

void TestCliWire::init() {
    m_pty = std::make_unique<testsupport::PtyPair>();
    QVERIFY(m_pty->ok());
    m_peer = std::make_unique<testsupport::ScriptedPeer>(m_pty->masterFd());
    // By default every request is accepted, so rows that queue nothing get a success reply.
    m_peer->setResponder(accept);
}

void TestCliWire::cleanup() {
    // The peer was given the pty's master fd, so it is destroyed before the pty.
    m_peer.reset();
    m_pty.reset();
}

void TestCliWire::everyRequestFrame_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QByteArray>("payload");
    for (const FrameRow& row : frameRows())
        QTest::newRow(row.words) << wordsOf(row.words) << row.payload;
}

void TestCliWire::everyRequestFrame() {
    QFETCH(QStringList, words);
    QFETCH(QByteArray, payload);
    const CliRun run = korvel(words);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    // Exactly one request, and the whole received byte stream, not only the payload, must equal
    // the frame composed for kAddress; hex with blanks makes a mismatch readable.
    QCOMPARE(m_peer->requests().size(), 1);
    QCOMPARE(m_peer->received().toHex(' '), link::composeRequest(kAddress, payload).toHex(' '));
}

void TestCliWire::tableCoversVocabulary() {
    QStringList missing;
    const QList<FrameRow> rows = frameRows();
    // Each vocabulary command must be the first word of some sample row; the names that are not
    // are listed in the failure message.
    for (const protocol::Command& c : protocol::vocabulary()) {
        const bool found = std::any_of(rows.begin(), rows.end(), [&](const FrameRow& r) {
            return wordsOf(r.words).first() == QLatin1String(c.name);
        });
        if (!found) missing << QString::fromLatin1(c.name);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void TestCliWire::exitStatus_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("answer");  // o, n, silence, badcheck, vanish
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message");  // part of stderr

    QTest::newRow("0 accepted") << QStringList{"check"} << "o" << 0 << 1 << "";
    QTest::newRow("1 refused") << QStringList{"delete-card", "01020304"} << "n" << 1 << 1
                               << "delete-card: refused";
    // -t 100 shortens the wait; the number in parentheses is the result code, the 2000 that
    // machineOutput expects in result_code for a timeout.
    QTest::newRow("2 time-out") << QStringList{"-t", "100", "check"} << "silence" << 2 << 1
                                << "check: timeout (2000)";
    QTest::newRow("2 bad frame") << QStringList{"check"} << "badcheck" << 2 << 1
                                 << "check: bad-frame (2004)";
    // The port cannot be opened, so no request is sent and the exit is 3.
    QTest::newRow("3 missing port") << QStringList{"-p", "/dev/korvel-no-such-port", "check"} << "o"
                                    << 3 << 0 << "/dev/korvel-no-such-port: no such device";
    QTest::newRow("3 port vanishes") << QStringList{"-t", "5000", "check"} << "vanish" << 3 << 1
                                     << "the device failed or vanished";
    QTest::newRow("64 bad argument") << QStringList{"set-baud", "1200"} << "o" << 64 << 0
                                     << "set-baud: argument \"baud\": \"1200\" must be one of";
    QTest::newRow("64 unknown command")
        << QStringList{"reboot"} << "o" << 64 << 0 << "unknown command \"reboot\"";
    QTest::newRow("64 bad option") << QStringList{"--address", "255", "check"} << "o" << 64 << 0
                                   << "--address: \"255\" must be a number 5..254";
    // An empty -p counts as no port, a usage error (64) rather than a device error (3).
    QTest::newRow("64 no port") << QStringList{"-p", "", "check"} << "o" << 64 << 0 << "--port";
    QTest::newRow("64 bad interval")
        << QStringList{"monitor", "--interval", "-5"} << "o" << 64 << 0
        << "monitor: --interval: \"-5\" must be milliseconds, 0..3600000";
    QTest::newRow("64 interval without follow")
        << QStringList{"collect-logs", "--out", "x.csv", "--interval", "200"} << "o" << 64 << 0
        << "collect-logs: --interval paces --follow";
}

void TestCliWire::exitStatus() {
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(int, requests);
    QFETCH(QString, message);
    m_peer->setResponder([this, answer](const link::ReceivedRequest& r) -> QList<Chunk> {
        if (answer == QLatin1String("vanish")) {
            // Unplugging is left to the event loop so the peer is not destroyed inside its own
            // responder call; the request itself gets no answer.
            QTimer::singleShot(0, this, [this] { unplug(); });
            return {};
        }
        if (answer == QLatin1String("silence")) return {};
        QByteArray frame = link::composeReply(r.address, answer == QLatin1String("n") ? "n" : "o");
        // The byte three from the end is overwritten with 'X', which damages the frame; the row
        // expects bad-frame (2004).
        if (answer == QLatin1String("badcheck")) frame[frame.size() - 3] = 'X';
        return {Chunk{frame}};
    });
    const CliRun run = korvel(args);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    // After the vanish row, unplug has reset m_peer, so requests are only counted while the peer
    // exists.
    if (m_peer) QCOMPARE(m_peer->requests().size(), requests);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // Usage errors and port errors must fill exactly one stderr line.
    if (exitCode == 64 || exitCode == 3) QCOMPARE(run.err.count('\n'), 1);
}

void TestCliWire::retries_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("answers");  // one a request: o, n or silence
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("attempts");

    // -r 2 allows up to three attempts: two timeouts, then "o" succeeds on the third.
    QTest::newRow("two silent, then good") << QStringList{"-r", "2", "-t", "100", "check"}
                                           << QStringList{"silence", "silence", "o"} << 0 << 3;
    // Three silences use up all three attempts, so the queued "o" is never reached and the exit is
    // 2.
    QTest::newRow("retries used up") << QStringList{"-r", "2", "-t", "100", "check"}
                                     << QStringList{"silence", "silence", "silence", "o"} << 2 << 3;
    QTest::newRow("no retries unless asked")
        << QStringList{"-t", "100", "card-count"} << QStringList{"silence", "o"} << 2 << 1;
    // A refusal is an answer, so it is reported once, with exit 1, and never retried.
    QTest::newRow("refusal not repeated")
        << QStringList{"-r", "2", "delete-card", "01020304"} << QStringList{"n", "o"} << 1 << 1;
    // inc-value, set-address and a raw code korvel does not know are sent once even with -r 2; the
    // timeout ends each with exit 2.
    QTest::newRow("unsafe inc-value not repeated")
        << QStringList{"-r", "2", "-t", "100", "inc-value", "1", "2", "A", "00000001"}
        << QStringList{"silence", "o"} << 2 << 1;
    QTest::newRow("unsafe set-address not repeated")
        << QStringList{"-r", "2", "-t", "100", "set-address", "151"} << QStringList{"silence", "o"}
        << 2 << 1;
    QTest::newRow("unknown raw code not repeated")
        << QStringList{"-r", "2", "-t", "100", "send", "199"} << QStringList{"silence", "o"} << 2
        << 1;
}

void TestCliWire::retries() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, answers);
    QFETCH(int, exitCode);
    QFETCH(int, attempts);
    // Each entry answers one request in order: silence sends nothing, any other entry sends a
    // reply from kAddress with that tag.
    for (const QString& a : answers) {
        if (a == QLatin1String("silence"))
            m_peer->enqueueSilence();
        else
            m_peer->enqueueReply(kAddress, a.toLatin1());
    }
    const CliRun run = korvel(args);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(m_peer->requests().size(), attempts);
    // Every retry must be byte for byte the same frame as the first attempt.
    for (const auto& r : m_peer->requests()) QCOMPARE(r.raw, m_peer->requests().first().raw);
}

void TestCliWire::batchStops_data() {
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("summary");
    QTest::newRow("stops at the first failure")
        << false << 2 << "3 requests: 1 ok, 1 refused, 0 failed, 1 not run";
    QTest::newRow("--keep-going goes on")
        << true << 3 << "3 requests: 2 ok, 1 refused, 0 failed, 0 not run";
}

void TestCliWire::batchStops() {
    QFETCH(bool, keepGoing);
    QFETCH(int, requests);
    QFETCH(QString, summary);
    // Only two replies are queued: check gets "o" and delete-card gets "n".
    m_peer->enqueueReply(kAddress, "o");
    m_peer->enqueueReply(kAddress, "n");
    const QByteArray script =
        "# a refusal in the middle\ncheck\n\ndelete-card 01020304\nset-baud '9600'\n";
    const QStringList args =
        keepGoing ? QStringList{"batch", "--keep-going", "-"} : QStringList{"batch", "-"};
    const CliRun run = korvel(args, script);
    QVERIFY2(run.finished, run.err.constData());
    // Both rows end with 1: a refusal sets the status even when --keep-going runs the rest.
    QCOMPARE(run.exitCode, 1);
    // Without --keep-going the refusal stops the batch, so set-baud is never sent: 2 requests and
    // 1 not run.
    QCOMPARE(m_peer->requests().size(), requests);
    QVERIFY2(run.err.contains("stdin:4: delete-card: refused"), run.err.constData());
    QVERIFY2(run.err.contains(summary.toUtf8()), run.err.constData());
    QCOMPARE(run.outLines().first(), "stdin:2: check: ok");
    if (keepGoing) QCOMPARE(run.outLines().last(), "stdin:5: set-baud: ok");
}

void TestCliWire::machineOutput_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("json") << "json";
    QTest::newRow("csv") << "csv";
}

void TestCliWire::machineOutput() {
    QFETCH(QString, format);
    // Queued in script order: card-count gets tag z with data 0042, login a refusal, and
    // read-clock nothing, so -t 100 makes it time out.
    m_peer->enqueueReply(kAddress, "z0042");
    m_peer->enqueueReply(kAddress, "n");
    m_peer->enqueueSilence();
    const QByteArray script = "card-count\nlogin A1 FFFFFFFFFFFF\nread-clock\n";
    const CliRun run =
        korvel({"-t", "100", "--format", format, "batch", "--keep-going", "-"}, script);
    QVERIFY2(run.finished, run.err.constData());
    // The timeout gives exit 2, although --keep-going runs all three lines.
    QCOMPARE(run.exitCode, 2);
    // The login key given in the script must not appear anywhere in the output.
    QVERIFY2(!run.out.contains("FFFFFFFFFFFF"), run.out.constData());
    const QStringList keys = {"time",        "port", "address", "command",  "code",   "outcome",
                              "result_code", "tag",  "data",    "data_hex", "rtt_ms", "decoded"};
    QList<QJsonObject> objects;
    const QList<QByteArray> lines = run.outLines();
    if (format == QLatin1String("json")) {
        for (const QByteArray& line : lines) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(doc.isObject(),
                     qPrintable(error.errorString() + u' ' + QString::fromUtf8(line)));
            objects << doc.object();
        }
    } else {
        // The first CSV line is the header, with the columns in exactly this order.
        QCOMPARE(QString::fromUtf8(lines.value(0)), keys.join(u','));
        for (const QByteArray& line : lines.mid(1)) {
            // Cells are split on plain commas, so no field here may hold one; empty cells are left
            // out of the object, matching the keys that JSON leaves out.
            const QStringList cells = QString::fromUtf8(line).split(u',');
            QCOMPARE(cells.size(), keys.size());
            QJsonObject o;
            for (qsizetype i = 0; i < keys.size(); ++i)
                if (!cells[i].isEmpty()) o.insert(keys[i], cells[i]);
            objects << o;
        }
    }
    QCOMPARE(objects.size(), 3);
    const QString text[3][4] = {{"card-count", "ok", "z", "0042"},
                                {"login", "refused", "n", ""},
                                {"read-clock", "timeout", "", ""}};
    // Command codes in decimal: 248, 54 and 22 are 0xF8, 0x36 and 0x16 in the frame table; the
    // result code is 1000 for an answer, whether ok or refused, and 2000 for the timeout.
    const int codes[3][2] = {{248, 1000}, {54, 1000}, {22, 2000}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject& o = objects[i];
        QCOMPARE(o.value("command").toString(), text[i][0]);
        QCOMPARE(o.value("outcome").toString(), text[i][1]);
        QCOMPARE(o.value("tag").toString(), text[i][2]);
        QCOMPARE(o.value("data").toString(), text[i][3]);
        // data_hex is the uppercase hex of data's characters: "0042" becomes "30303432", and empty
        // data gives empty hex.
        QCOMPARE(o.value("data_hex").toString(),
                 QString::fromLatin1(text[i][3].toLatin1().toHex().toUpper()));
        QCOMPARE(o.value("code").toVariant().toInt(), codes[i][0]);
        QCOMPARE(o.value("result_code").toVariant().toInt(), codes[i][1]);
        QCOMPARE(o.value("address").toVariant().toInt(), 150);
        QCOMPARE(o.value("port").toString(), m_pty->slavePath());
        // time must be ISO 8601 with milliseconds and in UTC, ending in Z.
        QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(o.value("time").toString().endsWith(u'Z'));
        QVERIFY(o.value("rtt_ms").toVariant().toDouble() >= 0);
        // In JSON every key except "decoded" must be present, even when its value is empty.
        if (format == QLatin1String("json"))
            for (const QString& k : keys.mid(0, 11)) QVERIFY2(o.contains(k), qPrintable(k));
    }
    // The data 0042 is decoded as the number 42; the refused login has no decoded field.
    QCOMPARE(objects[0].value("decoded").toVariant().toInt(), 42);
    QVERIFY(!objects[1].contains("decoded"));
}

void TestCliWire::badImportSendsNothing() {
    const QString file = writeFile("cards.csv",
                                   "id,type,expiry,asn,name\n"
                                   "6ACB68E6,01,311225,ASN00001,Good\n"
                                   "0000ABCD,01,311315,ASN00002,Bad date\n");
    const CliRun run = korvel({"import-cards", file});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 65);
    QVERIFY2(run.err.contains("cards.csv:3: column \"expiry\": \"311315\" is not a date"),
             run.err.constData());
    // korvel has ended: whatever it wrote is in the pty already.
    QCoreApplication::processEvents();
    // Nothing at all reached the peer, not even the good row.
    QVERIFY(m_peer->received().isEmpty());
}

void TestCliWire::traceMasksKeys_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("traced");
    QTest::addColumn<bool>("shown");
    QTest::newRow("--trace masks") << QStringList{"--trace"} << true << false;
    QTest::newRow("--trace --trace-keys shows")
        << QStringList{"--trace", "--trace-keys"} << true << true;
    // As --help says: --trace-keys shows keys in a trace (or a capture); alone it traces nothing.
    QTest::newRow("--trace-keys alone traces nothing")
        << QStringList{"--trace-keys"} << false << false;
}

void TestCliWire::traceMasksKeys() {
    QFETCH(QStringList, options);
    QFETCH(bool, traced);
    QFETCH(bool, shown);
    // The key is a command argument, so any trace of the request carries it.
    const CliRun run = korvel(options + QStringList{"set-reading-key", "A0A1A2A3A4A5"});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    // --trace-keys alone leaves stderr empty.
    if (!traced) {
        QCOMPARE(run.err, QByteArray());
        return;
    }
    // The key travels as ASCII text, so the trace shows the hex of its characters: "A0" appears as
    // "41 30".
    const QByteArray keyHex = QByteArray("A0A1A2A3A4A5").toHex(' ').toUpper();
    // 96 is kAddress 150 in hex and 78 is the set-reading-key code from the frame table; the bytes
    // before them are only matched as shown.
    QVERIFY2(run.err.contains(" TX 02 FF 96 10 78 "), run.err.constData());
    QCOMPARE(run.err.contains(keyHex), shown);
    // Masked, each key byte appears as "**" in place of its hex.
    QCOMPARE(run.err.contains("** ** **"), !shown);
    // The reply from address 150 is traced as an RX line.
    QVERIFY2(run.err.contains(" RX 02 96 FF"), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliWire)
#include "tst_cli_wire.moc"
