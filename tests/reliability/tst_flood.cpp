#include <unistd.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <random>

#include "link/codec/FrameCodec.h"
#include "tests/reliability/ProcessStats.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::Chunk;
using testsupport::ConsoleFixture;
using testsupport::residentKiB;

namespace {

constexpr int kBytesPerSecond = 1024 * 1024;
constexpr int kFloodMs = 2000;
// Half of what the flood pours: a console that kept the noise could not stay below it.
constexpr qint64 kRssBoundKiB = qint64(kBytesPerSecond) * kFloodMs / 1000 / 1024 / 2;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVEL_ASAN)
constexpr bool kMemoryMeasurable = false;  // the sanitizer's quarantine holds freed memory
#else
constexpr bool kMemoryMeasurable = true;
#endif

// A terminal gone wild: random bytes at a fixed rate into the master side of the pty for a
// bounded time. Bytes the line does not take (the console not reading) are counted, not queued.
class Flood : public QObject {
    Q_OBJECT
public:
    Flood(int fd, quint32 seed) : m_fd(fd), m_rng(seed) {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(10);
        connect(&m_tick, &QTimer::timeout, this, &Flood::pour);
    }
    void start() {
        m_clock.start();
        m_tick.start();
    }
    qint64 offered = 0;
    qint64 taken = 0;

signals:
    void finished();

private:
    void pour() {
        const qint64 due = qMin<qint64>(m_clock.elapsed(), kFloodMs) * kBytesPerSecond / 1000;
        QByteArray bytes(due - offered, Qt::Uninitialized);
        for (char& b : bytes) b = char(m_rng());
        offered = due;
        const ssize_t n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
        if (n > 0) taken += n;
        if (m_clock.elapsed() >= kFloodMs) {
            m_tick.stop();
            emit finished();
        }
    }

    int m_fd;
    std::mt19937 m_rng;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

// What the test watches while the flood runs: the largest RxBuffer between transactions and
// within them, the resident memory peak, and a timer that shows the window's thread is served.
struct Watch {
    explicit Watch(ConsoleFixture& f) : f(f) {
        baseKiB = residentKiB();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            this->f.peer->clearRecords();  // the peer's own log is not the console's memory
            const qsizetype held = this->f.link().rxBuffer().size();
            qsizetype& peak = this->f.link().busy() ? peakBusy : peakIdle;
            peak = qMax(peak, held);
            peakKiB = qMax(peakKiB, residentKiB());
        });
        timer.start();
    }
    ConsoleFixture& f;
    QTimer timer;
    int ticks = 0;
    qsizetype peakIdle = 0, peakBusy = 0;
    qint64 baseKiB = 0, peakKiB = 0;
};

void verifyWatch(const Watch& w, const Flood& flood) {
    qInfo(
        "flood: %lld of %lld bytes taken; RxBuffer peak %lld idle, %lld in a transaction; "
        "resident %lld KiB -> peak %lld KiB; %d ticks of 20 ms",
        flood.taken, flood.offered, qint64(w.peakIdle), qint64(w.peakBusy), w.baseKiB, w.peakKiB,
        w.ticks);
    QVERIFY2(flood.taken >= flood.offered / 2, "the console did not read the flood");
    QVERIFY(w.peakIdle <= link::kIdleBufferCap);
    if (kMemoryMeasurable) QVERIFY(w.peakKiB - w.baseKiB < kRssBoundKiB);
    QVERIFY2(w.ticks >= kFloodMs / 20 / 4, "the window's timers starved");
}

}  // namespace

// A terminal that pours 1 MB/s of noise onto the line: the console keeps at most the idle cap,
// its memory stays put, its timers keep firing, and the line is usable once the noise stops.
class TestFlood : public QObject {
    Q_OBJECT
private slots:
    void whileIdle();
    void whilePolling();
};

void TestFlood::whileIdle() {
    ConsoleFixture f;
    Flood flood(f.pty.masterFd(), 7);
    QSignalSpy done(&flood, &Flood::finished);
    Watch watch(f);
    flood.start();
    QVERIFY(done.wait(kFloodMs + 5000));
    verifyWatch(watch, flood);
    QVERIFY(f.peer->requests().isEmpty());

    f.reply("o", 50);  // a little later than any noise still in the driver
    f.click("Command5");
    QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
}

// The monitor polls through the noise: polls fail with link codes and go on, nothing else is
// sent, and once the noise ends the terminal's "a" shows again.
void TestFlood::whilePolling() {
    ConsoleFixture f;
    f.setText("Text27", QStringLiteral("200"));
    Flood flood(f.pty.masterFd(), 8);
    bool over = false;
    int pollsAfter = 0, polls = 0, others = 0;
    f.peer->setResponder([&](const link::ReceivedRequest& r) {
        if (r.payload != QByteArray(1, char(11))) {
            ++others;
            return QList<Chunk>{};
        }
        ++polls;
        // Two polls after the noise, the second one has a clean line: then stop.
        if (over && ++pollsAfter == 3) f.click("Command2");
        return QList<Chunk>{Chunk{link::composeReply(150, "a")}};
    });
    connect(&flood, &Flood::finished, [&] { over = true; });
    Watch watch(f);
    QTimer::singleShot(0, &flood, [&] { flood.start(); });
    f.click("Command1");
    qInfo("%d polls", polls);
    verifyWatch(watch, flood);
    QCOMPARE(f.text("Text8"), QStringLiteral("Kart Yok"));
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Stopped);
    QCOMPARE(others, 0);
    QVERIFY(f.messages.texts().isEmpty());
}

QTEST_MAIN(TestFlood)
#include "tst_flood.moc"
