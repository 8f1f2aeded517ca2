/*
 * Checks the Telnet decoder, the data escaping and the negotiation answers, the com port option's
 * commands and answers, network port names and --port map entries against fixed byte sequences and
 * strings. Decoding is stateful: a DecoderState is kept across calls to decode, and decodeInChunks
 * feeds a stream in slices, so a split at any byte must give the same events as one call. In the
 * answers test, one Negotiation first makes the three own requests and then answers each received
 * negotiation in order, so each reply depends on what came before it in the same row.
 */
#include <QTest>

#include "console/PortMap.h"
#include "link/codec/ComPortOption.h"
#include "link/codec/NetPortName.h"
#include "link/codec/TelnetCodec.h"

using namespace korvel::link;
using korvel::console::PortMap;
using namespace korvel::link::telnet;

// Lets QTest columns hold QList<Event>; the QCOMPARE calls on these lists also compare Event
// values for equality.
Q_DECLARE_METATYPE(korvel::link::telnet::Event)

namespace {

// Takes ints so bytes above 127, such as 255, can be written as plain numbers; char(v) keeps the
// low 8 bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values) out.append(char(v));
    return out;
}

// Expected-event builders fill kind, command, option and bytes in that order; data events carry 0
// for command and option.
Event data(const QByteArray& b) { return Event{Event::Data, 0, 0, b}; }
Event verb(quint8 command, quint8 option) { return Event{Event::Negotiation, command, option, {}}; }
// A subnegotiation event carries SB as its command, the option, and the body without the option
// byte.
Event sub(quint8 option, const QByteArray& body) {
    return Event{Event::Subnegotiation, SB, option, body};
}
Event command(quint8 c) { return Event{Event::Command, c, 0, {}}; }

// Decodes `stream` in chunks of `chunk` bytes (0: whole), merging adjacent data events as one
// decode of the whole stream would give them.
QList<Event> decodeInChunks(QByteArrayView stream, qsizetype chunk) {
    DecoderState state;
    QList<Event> out;
    // Chunk 0 becomes one slice of the whole stream; the minimum of 1 keeps the step positive, and
    // an empty stream runs no slice and gives no events.
    if (chunk == 0) chunk = qMax<qsizetype>(stream.size(), 1);
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        // The last slice may be shorter: 5 bytes in chunks of 2 are sliced at 0, 2 and 4, with
        // sizes 2, 2 and 1.
        for (Event& e : decode(state, stream.sliced(at, qMin(chunk, stream.size() - at)))) {
            // A split inside data yields one data event per slice: "abc" byte by byte gives three
            // events, merged here into data("abc").
            if (e.kind == Event::Data && !out.isEmpty() && out.back().kind == Event::Data)
                out.back().bytes += e.bytes;
            else
                out << e;
        }
    }
    return out;
}

}  // namespace

// The Telnet codec, the com port option's commands and the network port names: pure functions
// checked against known byte sequences.
class TestTelnetCodec : public QObject {
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    // Reuses the rows of decoding, so split decoding is checked against the very same expected
    // events.
    void decodingSplitByteByByte_data() { decoding_data(); }
    void decodingSplitByteByByte();
    void escapeRoundTrip_data();
    void escapeRoundTrip();
    void subnegotiationEncoding();
    void oversizedSubnegotiationIsCut();
    void answers_data();
    void answers();
    void comPortCommands();
    void comPortAnswers_data();
    void comPortAnswers();
    void portNames_data();
    void portNames();
    void portMapEntries_data();
    void portMapEntries();
};

void TestTelnetCodec::decoding_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<Event>>("events");
    QTest::newRow("plain data") << QByteArray("abc") << QList<Event>{data("abc")};
    // Inside data, IAC IAC stands for one 0xFF byte.
    QTest::newRow("doubled IAC is one 0xFF")
        << bytes({'a', 255, 255, 'b'}) << QList<Event>{data(bytes({'a', 255, 'b'}))};
    // Pairs are taken left to right without overlap: four 0xFF bytes give two.
    QTest::newRow("two doubled IACs in a row")
        << bytes({255, 255, 255, 255}) << QList<Event>{data(bytes({255, 255}))};
    // A negotiation is IAC, verb, option; the data on each side of it becomes its own event.
    QTest::newRow("negotiations between data")
        << bytes({'x', 255, DO, ComPort, 255, WILL, Binary, 'y'})
        << QList<Event>{data("x"), verb(DO, ComPort), verb(WILL, Binary), data("y")};
    QTest::newRow("ser2net greeting")
        << bytes({255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                  1,   255, 253, 0,   255, 251, 0,   255, 253, 44})
        << QList<Event>{verb(WILL, 3), verb(DO, 3),   verb(WILL, 1), verb(DONT, 1),
                        verb(DO, 0),   verb(WILL, 0), verb(DO, 44)};
    // The body runs from after the option byte up to IAC SE: 101, then 0, 1, 194, 0, which is
    // 0x0001C200 = 115200, as in comPortCommands.
    QTest::newRow("subnegotiation: baud answer")
        << bytes({255, SB, 44, 101, 0, 1, 194, 0, 255, SE})
        << QList<Event>{sub(44, bytes({101, 0, 1, 194, 0}))};
    // Inside a body, IAC IAC gives one 255, and the IAC SE that follows still ends the body; 'z'
    // is data after it.
    QTest::newRow("subnegotiation with doubled IAC inside")
        << bytes({255, SB, 44, 101, 0, 0, 255, 255, 255, SE, 'z'})
        << QList<Event>{sub(44, bytes({101, 0, 0, 255})), data("z")};
    // Once the body ends, the decoder is back in data, so the next IAC IAC is data 0xFF.
    QTest::newRow("data 0xFF right after a subnegotiation")
        << bytes({255, SB, 44, 112, 1, 255, SE, 255, 255})
        << QList<Event>{sub(44, bytes({112, 1})), data(bytes({255}))};
    // An IAC followed by a verb inside a body delivers the body gathered so far, then the
    // negotiation, then data.
    QTest::newRow("command inside a subnegotiation ends it")
        << bytes({255, SB, 44, 106, 255, DO, 0, 'q'})
        << QList<Event>{sub(44, bytes({106})), verb(DO, 0), data("q")};
    // IAC with other command bytes gives a Command event, and an IAC SE outside any subnegotiation
    // does too.
    QTest::newRow("other commands: NOP, GA, stray SE")
        << bytes({255, 241, 'a', 255, 249, 255, SE})
        << QList<Event>{command(241), data("a"), command(249), command(SE)};
    // A trailing IAC is held in the state until its next byte arrives, so only 'a' comes out.
    QTest::newRow("IAC at the very end waits for more")
        << bytes({'a', 255}) << QList<Event>{data("a")};
    QTest::newRow("empty") << QByteArray() << QList<Event>{};
}

void TestTelnetCodec::decoding() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<Event>, events);
    // Chunk 0 means one decode call for the whole stream.
    QCOMPARE(decodeInChunks(stream, 0), events);
}

// Every sequence split at every byte gives the same events as the whole stream.
void TestTelnetCodec::decodingSplitByteByByte() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<Event>, events);
    // Chunk 1 cuts between every pair of bytes, including inside IAC sequences; chunk 2 puts the
    // cuts at other offsets.
    QCOMPARE(decodeInChunks(stream, 1), events);
    QCOMPARE(decodeInChunks(stream, 2), events);
}

void TestTelnetCodec::escapeRoundTrip_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("wire");
    // The length argument 1 keeps only the 0x02 byte, so this row holds no 0xFF at all.
    QTest::newRow("no IAC") << QByteArray("\x02\xFF", 1) << QByteArray("\x02", 1);
    QTest::newRow("one IAC") << bytes({2, 255, 3}) << bytes({2, 255, 255, 3});
    QTest::newRow("only IACs") << bytes({255, 255}) << bytes({255, 255, 255, 255});
    QTest::newRow("IAC last") << bytes({'o', 255}) << bytes({'o', 255, 255});
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    // Only byte 255 is doubled, and it is the last value, so the wire form equals all bytes plus
    // one extra 255.
    QTest::newRow("every byte value") << all << all + bytes({255});
}

// Data going out has each 0xFF doubled, and decoding the wire form gives the data back.
void TestTelnetCodec::escapeRoundTrip() {
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, wire);
    QCOMPARE(escape(plain), wire);
    DecoderState state;
    QCOMPARE(dataOf(decode(state, wire)), plain);
    // After a complete wire form nothing may be held, for example no pending IAC after a final
    // doubled 255.
    QCOMPARE(state, DecoderState{});
}

void TestTelnetCodec::subnegotiationEncoding() {
    // The body is framed by IAC SB 44 and IAC SE; 44 is ComPort, as the negotiation check below
    // shows.
    QCOMPARE(subnegotiation(44, bytes({1, 0, 0, 0x25, 0x80})),
             bytes({255, SB, 44, 1, 0, 0, 0x25, 0x80, 255, SE}));
    // A body byte 0xFF is doubled, so the far end does not take it for the end.
    QCOMPARE(subnegotiation(44, bytes({1, 0, 0, 255, 0})),
             bytes({255, SB, 44, 1, 0, 0, 255, 255, 0, 255, SE}));
    // A negotiation is three bytes: IAC, verb, option.
    QCOMPARE(negotiation(WILL, ComPort), bytes({255, WILL, 44}));
}

// A far end that never ends its subnegotiation cannot make the decoder hold without bound.
void TestTelnetCodec::oversizedSubnegotiationIsCut() {
    DecoderState state;
    // Opens a subnegotiation for option 44 that never ends while the 100 000 body bytes arrive.
    decode(state, bytes({255, SB, 44}));
    for (int i = 0; i < 100; ++i) decode(state, QByteArray(1000, 'x'));
    // The gathered body stops growing at kMaxSubnegotiation, however many more bytes come.
    QCOMPARE(state.sub.size(), kMaxSubnegotiation);
    const QList<Event> end = decode(state, bytes({255, SE, 'k'}));
    // The late IAC SE delivers the cut body of exactly kMaxSubnegotiation bytes, and 'k' after it
    // is decoded as data again.
    QCOMPARE(end, (QList<Event>{sub(44, QByteArray(kMaxSubnegotiation, 'x')), data("k")}));
}

void TestTelnetCodec::answers_data() {
    // A sequence of the far end's negotiations, after our own requests (WILL BINARY, DO BINARY,
    // WILL COM-PORT-OPTION), and what we send back to each, in order.
    QTest::addColumn<QList<QByteArray>>("received");
    QTest::addColumn<QList<QByteArray>>("sent");
    // An empty QByteArray in the sent column means no reply is sent.
    const QByteArray none;
    auto n = [](quint8 c, quint8 o) { return negotiation(c, o); };
    // Each of these agrees to one of our own requests, so no reply is sent.
    QTest::newRow("agreement to our requests is not answered")
        << QList<QByteArray>{n(DO, Binary), n(WILL, Binary), n(DO, ComPort)}
        << QList<QByteArray>{none, none, none};
    // A second DO or WILL for a state already held gets no reply.
    QTest::newRow("a repeated request for a state held is ignored")
        << QList<QByteArray>{n(DO, ComPort), n(DO, ComPort), n(WILL, Binary), n(WILL, Binary)}
        << QList<QByteArray>{none, none, none, none};
    // Echo is refused with DONT; go-ahead suppression is accepted both ways: DO gets WILL and WILL
    // gets DO.
    QTest::newRow("echo refused, go-ahead suppression accepted both ways")
        << QList<QByteArray>{n(WILL, Echo), n(DO, SuppressGoAhead), n(WILL, SuppressGoAhead)}
        << QList<QByteArray>{n(DONT, Echo), n(WILL, SuppressGoAhead), n(DO, SuppressGoAhead)};
    // Options that are not handled get the opposite refusal: DO gets WONT and WILL gets DONT.
    QTest::newRow("unknown options refused each way")
        << QList<QByteArray>{n(DO, 24), n(WILL, 31)} << QList<QByteArray>{n(WONT, 24), n(DONT, 31)};
    // A refusal of something already off gets no reply, so two ends cannot keep refusing each
    // other.
    QTest::newRow("refusing what is off already is not answered (no loop)")
        << QList<QByteArray>{n(DONT, Echo), n(WONT, 24), n(WONT, Echo)}
        << QList<QByteArray>{none, none, none};
    QTest::newRow("refusal of our request: not answered")
        << QList<QByteArray>{n(DONT, ComPort), n(WONT, Binary)} << QList<QByteArray>{none, none};
    // DO Binary agrees, the first DONT switches it off and is confirmed with WONT, and the second
    // DONT finds it off already.
    QTest::newRow("switching off an agreed option is confirmed once")
        << QList<QByteArray>{n(DO, Binary), n(DONT, Binary), n(DONT, Binary)}
        << QList<QByteArray>{none, n(WONT, Binary), none};
}

void TestTelnetCodec::answers() {
    QFETCH(QList<QByteArray>, received);
    QFETCH(QList<QByteArray>, sent);
    // One Negotiation per row, so each row starts from the same state and the rows do not affect
    // each other.
    Negotiation n = Negotiation::forComPort();
    // Each request returns the bytes to send; asking again for the same option returns an empty
    // array.
    QCOMPARE(requestLocal(n, Binary), negotiation(WILL, Binary));
    QCOMPARE(requestRemote(n, Binary), negotiation(DO, Binary));
    QCOMPARE(requestLocal(n, ComPort), negotiation(WILL, ComPort));
    QCOMPARE(requestLocal(n, ComPort), QByteArray());  // asked already
    for (qsizetype i = 0; i < received.size(); ++i) {
        // A fresh decoder for each message, because each received entry is a complete negotiation
        // on its own.
        DecoderState state;
        const QList<Event> events = decode(state, received[i]);
        // Each message must decode to exactly one negotiation event, whose command and option are
        // given to answer.
        QCOMPARE(events.size(), 1);
        QCOMPARE(answer(n, events[0].command, events[0].option), sent[i]);
    }
}

void TestTelnetCodec::comPortCommands() {
    LineSettings s;
    s.baud = 115200;
    QByteArray wire;
    // settingRequests gives four requests in this order: baud, data size, parity, stop size;
    // encode frames each one as a subnegotiation.
    for (const auto& r : comport::settingRequests(s)) wire += comport::encode(r.command, r.value);
    // The baud goes as four bytes, high byte first: 115200 = 0x0001C200.
    QCOMPARE(wire, bytes({255, SB, 44, 1, 0, 1,   0xC2, 0, 255, SE,  // SET-BAUDRATE 115200
                          255, SB, 44, 2, 8, 255, SE,                // SET-DATASIZE 8
                          255, SB, 44, 3, 1, 255, SE,                // SET-PARITY none
                          255, SB, 44, 4, 1, 255, SE}));             // SET-STOPSIZE 1
    // The dereference expects the text to parse; requests[2] is parity and requests[3] is stop
    // size, in the order shown above.
    s = *parseLineSettings(QStringLiteral("9600,E,7,2"));
    const auto requests = comport::settingRequests(s);
    QCOMPARE(requests[2].value, 3u);  // even
    QCOMPARE(requests[3].value, 2u);
    // A speed with a 0xFF byte: doubled inside the subnegotiation.
    QCOMPARE(comport::encode(comport::SetBaudrate, 0x0000FF00),
             bytes({255, SB, 44, 1, 0, 0, 255, 255, 0, 255, SE}));
    // The purge value goes as a single byte, so the width of the value depends on the command.
    QCOMPARE(comport::encode(comport::PurgeData, comport::PurgeReceive),
             bytes({255, SB, 44, 12, 1, 255, SE}));
}

void TestTelnetCodec::comPortAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("command");  // -1: no server answer
    QTest::addColumn<uint>("value");
    // A server answer code is the client command plus 100, here 101 for 1; the value bytes 0, 0,
    // 0x25, 0x80 are 0x2580 = 9600.
    QTest::newRow("baud 9600") << bytes({101, 0, 0, 0x25, 0x80}) << 1 << 9600u;
    QTest::newRow("data size") << bytes({102, 8}) << 2 << 8u;
    QTest::newRow("purge") << bytes({112, 1}) << 12 << 1u;
    // A baud answer with only two value bytes is refused.
    QTest::newRow("short baud") << bytes({101, 0, 0}) << -1 << 0u;
    // A client command code in an answer position is refused.
    QTest::newRow("client command") << bytes({1, 0, 0, 0x25, 0x80}) << -1 << 0u;
    QTest::newRow("bare command byte") << bytes({103}) << -1 << 0u;
    QTest::newRow("empty") << QByteArray() << -1 << 0u;
}

void TestTelnetCodec::comPortAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(int, command);
    QFETCH(uint, value);
    const auto a = comport::parseAnswer(body);
    // An answer is expected exactly when the command column is 0 or more.
    QCOMPARE(a.has_value(), command >= 0);
    if (!a) return;
    QCOMPARE(int(a->command), command);
    QCOMPARE(a->value, quint32(value));
}

void TestTelnetCodec::portNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("canonical");  // empty: refused
    QTest::addColumn<QString>("complaint");  // part of the message for a refused name
    // Accepted names print back as given, except that the scheme is lowered, as in the RFC2217
    // row.
    QTest::newRow("tcp") << "tcp://127.0.0.1:4001"
                         << "tcp://127.0.0.1:4001"
                         << "";
    QTest::newRow("rfc2217 by name") << "RFC2217://localhost:2217"
                                     << "rfc2217://localhost:2217"
                                     << "";
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:65535"
                                      << "tcp://[::1]:65535"
                                      << "";
    // Without brackets the IPv6 colons cannot be told from the port separator, so the name is
    // refused.
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                           << ""
                                           << "no name or address";
    QTest::newRow("unknown scheme") << "telnet://host:23"
                                    << ""
                                    << "unknown scheme";
    QTest::newRow("no host") << "tcp://:4001"
                             << ""
                             << "no host";
    QTest::newRow("no port") << "tcp://host"
                             << ""
                             << "no port";
    // Port 0, 65536, a signed port and a port followed by a path all fail with the same range
    // text.
    QTest::newRow("port 0") << "tcp://host:0"
                            << ""
                            << "1..65535";
    QTest::newRow("port 65536") << "rfc2217://host:65536"
                                << ""
                                << "1..65535";
    QTest::newRow("port with sign") << "tcp://host:+80"
                                    << ""
                                    << "1..65535";
    QTest::newRow("port with path") << "tcp://host:80/x"
                                    << ""
                                    << "1..65535";
    // User information before the host is refused.
    QTest::newRow("user in host") << "tcp://me@host:80"
                                  << ""
                                  << "no name or address";
    QTest::newRow("unclosed bracket") << "tcp://[::1:80"
                                      << ""
                                      << "']'";
    // A zone after % inside brackets is kept in the canonical text.
    QTest::newRow("IPv6 with zone") << "tcp://[fe80::1%eth0]:80"
                                    << "tcp://[fe80::1%eth0]:80"
                                    << "";
    // Brackets must hold an IPv6 address, not just a zone or a host name.
    QTest::newRow("brackets around no IPv6 address") << "tcp://[%%eth0]:80"
                                                     << ""
                                                     << "no name or address";
    QTest::newRow("brackets around a name") << "tcp://[host]:80"
                                            << ""
                                            << "no name or address";
}

void TestTelnetCodec::portNames() {
    QFETCH(QString, name);
    QFETCH(QString, canonical);
    QFETCH(QString, complaint);
    QString error;
    const auto parsed = parseNetPortName(name, &error);
    // A refused name compares as an empty string, which matches the empty canonical column.
    QCOMPARE(parsed ? parsed->text() : QString(), canonical);
    if (!parsed) {
        // The error message must quote the input name and contain the expected complaint.
        QVERIFY2(error.contains(name), qPrintable(error));
        QVERIFY2(error.contains(complaint), qPrintable(error));
    }
}

void TestTelnetCodec::portMapEntries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("device");  // what port 5 maps to; empty: entry refused
    // Entries take the form N=NAME; device paths are taken as they stand, and URLs are checked as
    // network port names.
    QTest::newRow("device path") << "5=/dev/ttyUSB0"
                                 << "/dev/ttyUSB0";
    QTest::newRow("by-id path") << "5=/dev/serial/by-id/usb-X_1234-if00-port0"
                                << "/dev/serial/by-id/usb-X_1234-if00-port0";
    QTest::newRow("tcp url") << "5=tcp://127.0.0.1:4001"
                             << "tcp://127.0.0.1:4001";
    QTest::newRow("rfc2217 url") << "5=rfc2217://[::1]:2217"
                                 << "rfc2217://[::1]:2217";
    QTest::newRow("unknown scheme") << "5=udp://127.0.0.1:4001"
                                    << "";
    QTest::newRow("url without port") << "5=tcp://127.0.0.1"
                                      << "";
    QTest::newRow("url port out of range") << "5=rfc2217://host:70000"
                                           << "";
    // An entry without a port number is refused.
    QTest::newRow("no number") << "=tcp://127.0.0.1:4001"
                               << "";
}

// --port N=NAME: a malformed network name is refused with a message naming the entry, and the
// map keeps what it had.
void TestTelnetCodec::portMapEntries() {
    QFETCH(QString, entry);
    QFETCH(QString, device);
    PortMap map;
    // Port 5 starts mapped to /dev/before, so a refused entry shows that the earlier mapping is
    // kept.
    map.map(5, QStringLiteral("/dev/before"));
    QString error;
    // addMapping returns true exactly for the rows that give a device.
    QCOMPARE(map.addMapping(entry, &error), !device.isEmpty());
    QCOMPARE(map.deviceFor(5), device.isEmpty() ? QStringLiteral("/dev/before") : device);
    // A refused entry's message must quote the whole entry.
    if (device.isEmpty()) QVERIFY2(error.contains(entry), qPrintable(error));
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code of the
// test class.
QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnet_codec.moc"
