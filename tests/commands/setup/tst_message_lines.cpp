#include <QLineEdit>
#include <QTest>

#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/RowHarness.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::Chunk;
using testsupport::ConsoleFixture;

// "Paremetre Yaz" and the 21-character limit of the fifteen message lines.
class TestMessageLines : public QObject {
    Q_OBJECT
private slots:
    void defaultsInOrder();
    void eachLineJudgedAlone();
    void closedPortStopsAtFirstLine();
    void refusedAddressEndsClick();
    void lineEditedDuringWait();
    void inertWhileMonitoring();
    void lineLimit_data();
    void lineLimit();
    void lineLimitPerWindow();
};

namespace {

QString lineField(int line) { return QStringLiteral("Text%1").arg(10 + line); }

// The line character of a line request, or 0.
char lineOf(const link::ReceivedRequest& r) { return r.payload.size() > 1 ? r.payload[1] : 0; }

QByteArray lineRequest(char character, const QByteArray& text = {}) {
    return QByteArray("\x0F") + character + text;
}

// The line character of each request; answered by `answer` (empty: silence).
void answerLines(ConsoleFixture& f, std::function<QByteArray(char)> answer) {
    f.peer->setResponder([answer](const link::ReceivedRequest& r) -> QList<Chunk> {
        const QByteArray reply = answer(lineOf(r));
        if (reply.isEmpty()) return {};
        return {Chunk{link::composeReply(150, reply), 0}};
    });
}

}  // namespace

// The window's defaults as Windows-1254 bytes, lines 1..15 with characters 1..9, A..F.
void TestMessageLines::defaultsInOrder() {
    ConsoleFixture f;
    answerLines(f, [](char) { return QByteArray("o"); });
    f.click("Command12");
    const QByteArray gecis = QByteArray::fromHex("4745C7DDDE204F4E41594C414E44492E");
    const QList<QByteArray> expected = {
        lineRequest('1'),
        lineRequest('2', gecis),
        lineRequest('3'),
        lineRequest('4', QByteArray::fromHex("484FDE47454C44DD4EDD5A2E2E2E")),
        lineRequest('5'),
        lineRequest('6'),
        lineRequest('7', gecis),
        lineRequest('8'),
        lineRequest('9', QByteArray::fromHex("47DC4C452047DC4C452E2E2E")),
        lineRequest('A'),
        lineRequest('B'),
        lineRequest('C', gecis),
        lineRequest('D'),
        lineRequest('E', QByteArray::fromHex("DD59DD2047DC4E4C45522E2E2E")),
        lineRequest('F'),
    };
    QCOMPARE(f.peer->payloads(), expected);
    for (int line = 1; line <= 15; ++line)
        QCOMPARE(f.window().background(lineField(line)), colourOf(Feedback::Accepted));
    QVERIFY(f.messages.texts().isEmpty());
}

// A silent line, a refused line and a full-length line: each coloured by its own outcome, the
// rest still sent.
void TestMessageLines::eachLineJudgedAlone() {
    ConsoleFixture f;
    f.setText("Text25", QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"));
    answerLines(f, [](char line) {
        if (line == '3') return QByteArray();
        if (line == '7') return QByteArray("O");
        return QByteArray("oo");
    });
    f.click("Command12");
    const QList<QByteArray> sent = f.peer->payloads();
    QCOMPARE(sent.size(), 15);
    for (int line = 1; line <= 15; ++line) {
        QCOMPARE(sent[line - 1].left(2), lineRequest(char(link::HexDigitCode(line))));
        const Feedback expected = line == 3   ? Feedback::LinkError
                                  : line == 7 ? Feedback::Refused
                                              : Feedback::Accepted;
        QCOMPARE(f.window().background(lineField(line)), colourOf(expected));
    }
    QCOMPARE(sent[14], lineRequest('F', "ABCDEFGHIJKLMNOPQRSTU"));
    QCOMPARE(sent[14].size(), 23);
    QVERIFY(f.messages.texts().isEmpty());
}

void TestMessageLines::closedPortStopsAtFirstLine() {
    ConsoleFixture f(false);
    QStringList later;
    for (int line = 2; line <= 15; ++line) later << lineField(line);
    testsupport::markUntouched(f, later + QStringList{"Text11"});
    const auto before = testsupport::backgrounds(f);
    f.click("Command12");
    QCOMPARE(f.messages.texts(), QStringList{QString::fromUtf8("8018istenen port açık değil")});
    QVERIFY(f.peer->received().isEmpty());
    const QString diff = testsupport::paintDiff(f, before, {"Text11"}, colourOf(Feedback::Pending));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// An address no frame can reach: one message, nothing sent, no line judged.
void TestMessageLines::refusedAddressEndsClick() {
    ConsoleFixture f;
    f.setText("Text3", "4");
    testsupport::markUntouched(f, {"Text11", "Text12"});
    f.click("Command12");
    QCOMPARE(f.messages.texts(),
             QStringList{QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.")});
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.window().background("Text11"), colourOf(Feedback::Pending));
    QCOMPARE(f.window().background("Text12"), testsupport::kUntouched);
}

// Each line is read just before its own transaction: a later line edited while an earlier one
// waits goes out with the new text; the line being sent keeps the text it was read with.
void TestMessageLines::lineEditedDuringWait() {
    ConsoleFixture f;
    const QString edited = QString::fromUtf8("YENİ SATIR");
    connect(f.peer.get(), &testsupport::ScriptedPeer::requestReceived, f.peer.get(),
            [&](const link::ReceivedRequest& r) {
                if (lineOf(r) == '2') {
                    f.setText("Text20", edited);
                    f.setText("Text12", QStringLiteral("too late"));
                }
            });
    answerLines(f, [](char) { return QByteArray("o"); });
    f.click("Command12");
    const QList<QByteArray> sent = f.peer->payloads();
    QCOMPARE(sent.size(), 15);
    QCOMPARE(sent[1], lineRequest('2', QByteArray::fromHex("4745C7DDDE204F4E41594C414E44492E")));
    QCOMPARE(sent[9], lineRequest('A', QByteArray::fromHex("59454EDD205341544952")));
    QVERIFY(f.messages.texts().isEmpty());
}

void TestMessageLines::inertWhileMonitoring() {
    ConsoleFixture f;
    QStringList lines;
    for (int line = 1; line <= 15; ++line) lines << lineField(line);
    testsupport::markUntouched(f, lines);
    const auto before = testsupport::backgrounds(f);
    f.state().monitorState = korvel::commands::MonitorState::Running;
    f.click("Command12");
    QVERIFY(f.peer->received().isEmpty());
    const QString diff = testsupport::paintDiff(f, before, {}, {});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMessageLines::lineLimit_data() {
    QTest::addColumn<QStringList>("texts");  // set one after the other
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("messages");
    const QString twentyOne = QStringLiteral("ABCDEFGHIJKLMNOPQRSTU");
    const QString twentyTwo = twentyOne + QStringLiteral("V");
    QTest::newRow("never changed") << QStringList{twentyTwo} << QString() << 1;
    QTest::newRow("after an edit") << QStringList{"KISA", twentyTwo} << "KISA" << 1;
    QTest::newRow("21 kept") << QStringList{twentyOne} << twentyOne << 0;
    QTest::newRow("back to 21") << QStringList{twentyOne, twentyTwo} << twentyOne << 1;
    QTest::newRow("twice over") << QStringList{"A", twentyTwo + "W", twentyTwo} << "A" << 2;
}

// The box itself stops a 22nd character; the change handler backs that limit for any text
// that gets past it (here the box's own limit is lifted to let one through).
void TestMessageLines::lineLimit() {
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);
    QFETCH(int, messages);
    ConsoleFixture f(false);
    auto* edit = qobject_cast<QLineEdit*>(f.window().control("Text14"));
    QVERIFY(edit);
    edit->setMaxLength(100);
    for (const QString& text : texts) f.setText("Text14", text);
    QCOMPARE(f.text("Text14"), shown);
    const QString message = QStringLiteral("Maxiumum 21 karakter yazabilirsiniz");
    QCOMPARE(f.messages.texts(), QStringList(messages, message));
    QCOMPARE(f.text("Text13"), QString());  // the other lines keep their own texts
    QCOMPARE(f.text("Text12"), QString::fromUtf8("GEÇİŞ ONAYLANDI."));
}

// Two consoles in one process keep their own last accepted texts.
void TestMessageLines::lineLimitPerWindow() {
    ConsoleFixture first(false);
    ConsoleFixture second(false);
    for (ConsoleFixture* f : {&first, &second})
        qobject_cast<QLineEdit*>(f->window().control("Text14"))->setMaxLength(100);
    first.setText("Text14", QStringLiteral("BIRINCI"));
    second.setText("Text14", QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVW"));
    QCOMPARE(second.text("Text14"), QString());
    QCOMPARE(first.text("Text14"), QStringLiteral("BIRINCI"));
    QVERIFY(first.messages.texts().isEmpty());
    QCOMPARE(second.messages.texts().size(), 1);
}

QTEST_MAIN(TestMessageLines)
#include "tst_message_lines.moc"
