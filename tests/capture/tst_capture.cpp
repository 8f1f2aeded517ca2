/*
 * Tests the capture layer on made-up transactions at address 150. It checks how framesOf turns one
 * request and its outcome into request and reply frames and masks key data, the exported-PDU form
 * that each frame takes, and a PcapWriter file read back with libpcap while the writer is still
 * open. Helper functions build a Request and a matching Outcome whose frames are composed by the
 * link codec.
 */
#include <pcap/pcap.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "capture/CaptureFrame.h"
#include "capture/PcapWriter.h"
#include "link/codec/FrameCodec.h"

using namespace korvel;
using capture::CaptureFrame;
using capture::Direction;

namespace {

// One packet as libpcap returned it, with its time in microseconds.
struct Packet {
    qint64 timeUs;
    QByteArray bytes;
};

// Every packet of a pcap file as libpcap reads it, and the file's link-layer type.
QList<Packet> readPcap(const QString& path, int* linkType) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(QFile::encodeName(path).constData(), error);
    // A file that cannot be read gives no packets and leaves *linkType untouched.
    if (!p) return {};
    *linkType = pcap_datalink(p);
    QList<Packet> packets;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // pcap_next_ex returns 1 for each packet read, and any other value ends the loop. Seconds and
    // microseconds are joined into one count: 2 s and 5 µs give 2000005, and only caplen bytes are
    // kept.
    while (pcap_next_ex(p, &header, &data) == 1)
        packets.append({qint64(header->ts.tv_sec) * 1000000 + header->ts.tv_usec,
                        QByteArray(reinterpret_cast<const char*>(data), int(header->caplen))});
    pcap_close(p);
    return packets;
}

link::Request request(const QByteArray& payload, bool secret = false) {
    link::Request r;
    r.address = 150;
    r.payload = payload;
    r.secret = secret;
    return r;
}

// The times are fixed: the request is sent at sentAtMs with 1234 µs elapsed, and the reply frame's
// time is expected to add those 1234 µs.
link::Outcome outcome(const link::Request& r, const QByteArray& replyPayload, qint64 sentAtMs) {
    link::Outcome o;
    o.sent = link::composeRequest(quint8(r.address), r.payload);
    o.sentAtMs = sentAtMs;
    o.elapsedUs = 1234;
    // An empty reply payload leaves reply and received empty, which is the time-out case with a
    // request frame alone.
    if (!replyPayload.isEmpty()) {
        o.resultCode = 1000;
        o.reply = replyPayload;
        o.received = link::composeReply(quint8(r.address), replyPayload);
    } else {
        o.resultCode = 2000;
    }
    return o;
}

// The masking rows use this payload, and the key-text checks look for its last twelve characters.
const QByteArray kLogin = QByteArray(1, char(54)) + "A1A0A1A2A3A4A5";

}  // namespace

// The frames of a transaction, their masking, and pcap files read back with libpcap.
class TestCapture : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void pduCarriesTheDissectorNameAndDirection();
    void fileReadsBackFlushedAfterEachTransaction();
    void unwritableFileIsAnError();
};

void TestCapture::frames_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<bool>("showKeys");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("masked");
    // A one-byte payload that the plain rows expect to come through unmasked.
    const QByteArray check(1, char(10));
    QTest::newRow("request and reply") << check << false << false << QByteArray("o") << 2 << false;
    QTest::newRow("time-out: the request alone")
        << check << false << false << QByteArray() << 1 << false;
    QTest::newRow("secret request masked")
        << kLogin << true << false << QByteArray("o") << 2 << true;
    QTest::newRow("secret request shown when asked")
        << kLogin << true << true << QByteArray("o") << 2 << false;
    // This request is not marked secret, yet it is expected to be masked, so framesOf decides from
    // the payload as well as the mark.
    QTest::newRow("key-carrying code masked without the mark")
        << kLogin << false << false << QByteArray("o") << 2 << true;
}

void TestCapture::frames() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, secret);
    QFETCH(bool, showKeys);
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QFETCH(bool, masked);
    const link::Request r = request(payload, secret);
    const link::Outcome o = outcome(r, reply, 1700000000123);
    const auto frames = capture::framesOf(r, o, showKeys);
    QCOMPARE(int(frames.size()), count);
    QCOMPARE(frames[0].direction, Direction::Request);
    // The request time is sentAtMs in microseconds: 1700000000123 ms gives 1700000000123000.
    QCOMPARE(frames[0].timeUs, 1700000000123000);
    QCOMPARE(frames[0].address, 150);
    if (masked) {
        // Start, addresses, length and code stay; data and check digits go; the end byte stays.
        QCOMPARE(frames[0].bytes.left(5), o.sent.left(5));
        // The starred span runs from offset five up to the byte before the last: size minus six
        // bytes.
        QCOMPARE(frames[0].bytes.mid(5, o.sent.size() - 6), QByteArray(o.sent.size() - 6, '*'));
        QCOMPARE(frames[0].bytes.back(), char(3));
        QVERIFY(!frames[0].bytes.contains("A0A1A2A3A4A5"));
    } else {
        QCOMPARE(frames[0].bytes, o.sent);
    }
    if (count == 2) {
        QCOMPARE(frames[1].direction, Direction::Reply);
        // The reply time adds elapsedUs to the request time: 1700000000123000 + 1234.
        QCOMPARE(frames[1].timeUs, 1700000000123000 + 1234);
        QCOMPARE(frames[1].bytes, o.received);
    }
}

void TestCapture::pduCarriesTheDissectorNameAndDirection() {
    const CaptureFrame frame{Direction::Reply, 0, 150, QByteArray::fromHex("0296ff04613045 03")};
    // The expected PDU is a fixed prefix, then "korvel" padded with zeros to eight bytes, four
    // zero bytes, a direction byte of 1 for this Reply frame, and finally the frame bytes
    // unchanged.
    const QByteArray expected = QByteArray::fromHex("000c0008") + QByteArray("korvel\0\0", 8) +
                                QByteArray::fromHex("00000000") + QByteArray(1, '\1') + frame.bytes;
    QCOMPARE(capture::exportedPdu(frame), expected);
}

void TestCapture::fileReadsBackFlushedAfterEachTransaction() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.pcap"));
    capture::PcapWriter writer;
    QString error;
    QVERIFY2(writer.open(path, false, &error), qPrintable(error));
    const link::Request check = request(QByteArray(1, char(10)));
    const link::Request login = request(kLogin, true);
    const link::Outcome first = outcome(check, "o", 1700000000000);
    const link::Outcome second = outcome(login, "o", 1700000000500);
    QVERIFY(writer.write(check, first));
    QVERIFY(writer.write(login, second));

    // Read while the writer is still open: what a killed program would leave.
    int linkType = 0;
    const QList<Packet> packets = readPcap(path, &linkType);
    QCOMPARE(linkType, DLT_WIRESHARK_UPPER_PDU);
    // Four packets: a request and a reply for each of the two transactions.
    QCOMPARE(packets.size(), 4);
    const QList<CaptureFrame> expected = {
        {Direction::Request, 1700000000000000, 150, first.sent},
        {Direction::Reply, 1700000000001234, 150, first.received},
        {Direction::Request, 1700000000500000, 150, capture::maskedFrame(second.sent)},
        {Direction::Reply, 1700000000501234, 150, second.received},
    };
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(packets[i].timeUs, expected[i].timeUs);
        QCOMPARE(packets[i].bytes, capture::exportedPdu(expected[i]));
    }
    QCOMPARE(writer.framesWritten(), 4);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw file is searched as well, so the key text must appear nowhere in it, not only in the
    // parsed packets.
    QVERIFY(!file.readAll().contains("A0A1A2A3A4A5"));
}

void TestCapture::unwritableFileIsAnError() {
    capture::PcapWriter writer;
    QString error;
    const QString path = QStringLiteral("/nonexistent/dir/x.pcap");
    QVERIFY(!writer.open(path, false, &error));
    // A missing directory makes open fail, and the message must begin with the path.
    QVERIFY2(error.startsWith(path), qPrintable(error));
    QVERIFY(!writer.isOpen());
    // A writer that never opened refuses to write, even an empty outcome.
    QVERIFY(!writer.write(request(QByteArray(1, char(10))), link::Outcome{}));
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
