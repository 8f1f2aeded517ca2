/*
 * Tests the link's trace on stderr by capturing fd 2 while one request with a queued reply goes
 * through a LinkFixture. StderrCapture redirects stderr into a temporary file from construction
 * until lines() or destruction. lines() then parses the file back into timestamped TX/RX matches.
 * Each data row sets trace and key display, the payload, and the expected start of the TX hex. The
 * test checks that the TX line comes first and that the timestamps never go back. It also checks
 * that the RX chunks add up to the whole reply.
 */
#include <unistd.h>

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>

#include "protocol/Vocabulary.h"
#include "tests/support/LinkFixture.h"

using namespace korvel::link;
using korvel::testsupport::LinkFixture;

namespace {

// Sends everything written to stderr into a temporary file until lines() is called.
class StderrCapture {
public:
    // If the temporary file cannot be opened, nothing is redirected: m_saved stays -1, restore()
    // does nothing and lines() finds no trace lines.
    StderrCapture() {
        if (!m_file.open()) return;
        // Flushing before the swap keeps output already buffered going to the real stderr, not
        // into the capture.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // The trace lines written meanwhile ("seconds.micros TX|RX hex"); other output is dropped.
    QList<QRegularExpressionMatch> lines() {
        // Restoring first makes the file complete before it is read; m_saved becomes -1, so the
        // destructor's later restore() is a no-op.
        restore();
        m_file.seek(0);
        // Groups: 1 whole seconds, 2 six-digit microseconds, 3 direction, 4 the spaced hex.
        static const QRegularExpression line(QStringLiteral("^(\\d+)\\.(\\d{6}) (TX|RX) (.*)$"));
        QList<QRegularExpressionMatch> out;
        for (const QByteArray& text : m_file.readAll().split('\n'))
            if (auto m = line.match(QString::fromLatin1(text)); m.hasMatch()) out << m;
        return out;
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

QString spacedHex(const QByteArray& bytes) {
    // For example, bytes 0x02 0xFF become "02 FF".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace

class TestTrace : public QObject {
    Q_OBJECT
private slots:
    void linesPerFrameAndChunk_data();
    void linesPerFrameAndChunk();
};

void TestTrace::linesPerFrameAndChunk_data() {
    QTest::addColumn<bool>("traceOn");
    QTest::addColumn<bool>("showKeys");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>(
        "txStart");  // the TX line's hex: all of it, or up to the check digits
    const QByteArray key = "\xA1\xB2\xC3\xD4\xE5\xF6";
    // Six masked tokens for the six key bytes, with a leading space so it joins the head directly.
    const QString masked = QStringLiteral(" ** ** ** ** ** **");
    QTest::newRow("off") << false << false << QByteArray("\x0B") << QString();
    const QByteArray plain("\x0B\x41\x42");
    QTest::newRow("plain code") << true << false << plain << spacedHex(composeRequest(150, plain));
    QTest::newRow("keys shown") << true << true << QByteArray("\x36") + key
                                << spacedHex(composeRequest(150, QByteArray("\x36") + key));
    for (int code : {54, 61, 85, 120, 142}) {
        // For example, code 54 formats as "36", so the head is "02 FF 96 0A 36".
        const QString head =
            QStringLiteral("02 FF 96 0A %1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        QTest::addRow("code %d masked", code)
            << true << false << QByteArray(1, char(code)) + key << head + masked;
    }
}

// One line per frame sent and per chunk received, timestamped in order; card keys are masked
// unless asked for.
void TestTrace::linesPerFrameAndChunk() {
    QFETCH(bool, traceOn);
    QFETCH(bool, showKeys);
    QFETCH(QByteArray, payload);
    QFETCH(QString, txStart);
    LinkFixture f;
    f.link->setTrace(traceOn, showKeys);
    const QByteArray reply = composeReply(150, "o");
    f.peer->enqueueReply(150, "o");
    // Callers mark a request secret by the vocabulary, as the window and the command line do.
    korvel::link::Request request = f.request(payload);
    request.secret = korvel::protocol::payloadCarriesKey(payload);
    QList<QRegularExpressionMatch> lines;
    int result = 0;
    {
        StderrCapture capture;
        result = f.link->send(request).resultCode;
        lines = capture.lines();
    }
    QCOMPARE(result, 1000);
    if (!traceOn) {
        QCOMPARE(lines.size(), 0);
        return;
    }
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines[0].captured(3), QStringLiteral("TX"));
    const QString tx = lines[0].captured(4);
    QVERIFY2(tx.startsWith(txStart) && tx.endsWith(QStringLiteral(" 03")), qPrintable(tx));
    // Masking swaps bytes one for one: the token count still equals the payload plus the frame
    // overhead.
    QCOMPARE(tx.split(u' ').size(), int(payload.size()) + kFrameOverhead);

    QStringList received;
    double previous = -1;
    for (const auto& line : lines) {
        const double at = line.captured(1).toDouble() + line.captured(2).toDouble() / 1e6;
        QVERIFY(at >= previous);
        previous = at;
        if (line.captured(3) == u"RX") received << line.captured(4);
    }
    // Exactly one TX line; every other captured line is an RX chunk.
    QCOMPARE(lines.size(), 1 + received.size());
    // However the reply was split into chunks, the chunks together hold all of its bytes in order.
    QCOMPARE(received.join(u' '), spacedHex(reply));
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
