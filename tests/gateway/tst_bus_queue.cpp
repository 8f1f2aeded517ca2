// The rules of a bus's work queue by tables of steps on a made-up clock: one item per poll
// cycle in arrival order, the bound, deadlines and a lost port; and pushes from many threads.
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "gateway/BusQueue.h"

using namespace korvel::gateway;

// A table-driven test of the queue's rules, plus one test that pushes from four threads at once.
class TestBusQueue : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void pushesFromManyThreads();
};

// Each row gives the bound, the steps and the expected log. In the first row, next@0 runs a.
// next@1 hands out nothing, because the cycle is not over. After "cycle", next@2 runs b, so the
// log reads "run a@0, run b@2".
void TestBusQueue::rules_data() {
    // Steps: "+NAME@MS" pushes an item with that deadline; "*NAME@N" pushes a job that is over
    // after N slices; "next@MS" runs what next(MS) hands out; "cycle" ends a poll cycle; "lost" and "back" are the port's. The log: what ran (at which
    // next) and what was refused, in order.
    QTest::addColumn<int>("bound");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("log");
    QTest::newRow("one item per cycle, in arrival order")
        << 10 << "+a@100 +b@100 +c@100 next@0 next@1 cycle next@2 next@3 cycle next@4"
        << "run a@0, run b@2, run c@4";
    QTest::newRow("nothing before the first item: it runs at once")
        << 10 << "next@0 +a@100 next@1 +b@100 next@2"
        << "run a@1";
    // With a bound of 2, the third push is refused at once. That is why "busy c" comes before any
    // run in the log.
    QTest::newRow("beyond the bound: busy at once, the others kept")
        << 2 << "+a@100 +b@100 +c@100 next@0 cycle next@1 cycle next@2"
        << "busy c, run a@0, run b@1";
    QTest::newRow("room again once an item ran") << 2 << "+a@100 +b@100 next@0 +c@100 +d@100"
                                                 << "run a@0, busy d";
    QTest::newRow("deadline passed: expired, never run; the next one runs")
        << 10 << "+a@50 +b@200 next@51"
        << "expired a, run b@51";
    QTest::newRow("at its deadline it still runs") << 10 << "+a@50 next@50"
                                                   << "run a@50";
    QTest::newRow("expired while the cycle holds the queue")
        << 10 << "+a@100 +b@20 +c@100 next@0 next@30 cycle next@40"
        << "run a@0, expired b, run c@40";
    QTest::newRow("port lost: the waiting ones port-lost, never run when it is back")
        << 10 << "+a@100 +b@100 lost next@0 +c@100 back next@1 +d@100 next@2"
        << "port-lost a, port-lost b, port-lost c, run d@2";
    QTest::newRow("port lost beats a full queue") << 1 << "+a@100 lost +b@100"
                                                  << "port-lost a, port-lost b";
    // For a job with three slices, next@0 calls the slice with endMs 150, which is logged as
    // "j@0-150". The third call takes the countdown to zero and logs " over".
    QTest::newRow("a job: one slice of 150 ms per cycle until it is over")
        << 10 << "*j@3 next@0 next@150 cycle next@160 cycle next@320 cycle next@480"
        << "slice j@0-150, slice j@160-310, slice j@320-470 over";
    QTest::newRow("an item waits at most one slice and one cycle: it goes before the job")
        << 10 << "*j@5 next@0 +a@1000 cycle next@160 cycle next@170"
        << "slice j@0-150, run a@160, slice j@170-320";
    QTest::newRow("an item that came first runs first; its deadline still counts")
        << 10 << "+a@100 +b@5 *j@1 next@0 cycle next@10 cycle next@20"
        << "run a@0, expired b, slice j@10-160 over";
    QTest::newRow("jobs take turns") << 10 << "*j@2 *k@2 next@0 cycle next@1 cycle next@2 cycle next@3"
                                     << "slice j@0-150, slice k@1-151, slice j@2-152 over, "
                                        "slice k@3-153 over";
    QTest::newRow("port lost: a waiting job port-lost; a job is refused while the port is down")
        << 10 << "*j@2 lost *k@1 back next@0 *m@1 next@1"
        << "port-lost j, port-lost k, slice m@1-151 over";
}

// Each row gets a fresh queue. Pushes attach lambdas that append runs and refusals to `seen`, in
// the order they happen, and the joined log is compared at the end.
void TestBusQueue::rules() {
    QFETCH(int, bound);
    QFETCH(QString, steps);
    QFETCH(QString, log);
    BusQueue queue(bound);
    QStringList seen;
    // The lambdas capture this by reference, so a run or slice logs the time of the latest "next",
    // not the time of its push.
    qint64 now = 0;  // of the last "next"
    for (const QString& step : steps.split(u' ')) {
        const QString name = step.section(u'@', 0, 0);
        // Steps without '@' (cycle, lost, back) give an empty section, which converts to 0. They
        // never use it.
        const qint64 ms = step.section(u'@', 1).toLongLong();
        if (name.startsWith(u'+')) {
            BusWork work;
            work.origin = QStringLiteral("test");
            work.deadlineMs = ms;
            // `name` still carries its '+' or '*' prefix; mid(1) drops it for the log.
            work.run = [&seen, &now, name] {
                seen << QStringLiteral("run %1@%2").arg(name.mid(1)).arg(now);
            };
            work.refuse = [&seen, name](WorkRefusal why) {
                seen << QLatin1String(workRefusalName(why)) + u' ' + name.mid(1);
            };
            queue.push(std::move(work));
        } else if (name.startsWith(u'*')) {
            // The lambda is not mutable, so a count captured by value could not be decremented.
            // The shared_ptr keeps the countdown alive after this block, and each call changes it.
            auto slices = std::make_shared<qint64>(ms);
            BusJob job;
            job.origin = QStringLiteral("test");
            job.slice = [&seen, &now, name, slices](qint64 endMs) {
                // The pre-decrement makes the Nth call return true, which is how the job reports
                // that it is over.
                const bool over = --*slices == 0;
                seen << QStringLiteral("slice %1@%2-%3%4")
                            .arg(name.mid(1))
                            .arg(now)
                            .arg(endMs)
                            .arg(over ? QStringLiteral(" over") : QString());
                return over;
            };
            job.refuse = [&seen, name](WorkRefusal why) {
                seen << QLatin1String(workRefusalName(why)) + u' ' + name.mid(1);
            };
            queue.pushJob(std::move(job));
        } else if (name == "next") {
            now = ms;
            // Only work that next() hands out is run here. An empty optional runs nothing.
            if (const std::optional<BusWork> work = queue.next(ms)) work->run();
        } else if (name == "cycle") {
            queue.cycleDone();
        } else if (name == "lost") {
            queue.portLost();
        } else {
            // Any other step must be "back", so a misspelled step fails the test instead of being
            // skipped.
            QCOMPARE(name, QStringLiteral("back"));
            queue.portBack();
        }
    }
    QCOMPARE(seen.join(QStringLiteral(", ")), log);
}

// Four threads, let go at once, push 5000 items each at a queue of 10000: exactly 10000 wait,
// exactly 10000 are refused busy, none is lost or counted twice.
void TestBusQueue::pushesFromManyThreads() {
    constexpr int kBound = 10000;
    BusQueue queue(kBound);
    // Atomics, because all four threads update these counters at once.
    std::atomic<int> busy = 0;
    std::atomic<int> queued = 0;
    std::atomic<int> ready = 0;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&] {
            // A start barrier: each thread counts itself in, then yields until all four have, so
            // their pushes overlap.
            for (++ready; ready < 4;) QThread::yieldCurrentThread();
            for (int i = 0; i < kBound / 2; ++i) {
                BusWork work;
                work.deadlineMs = 100;
                // Only Busy refusals are counted, so any other refusal would make `busy` fall
                // short of the bound.
                work.refuse = [&busy](WorkRefusal why) { busy += why == WorkRefusal::Busy; };
                // push returns a bool, which adds 1 on acceptance and 0 on refusal.
                queued += queue.push(std::move(work));
            }
        }));
        threads.back()->start();
    }
    // A time limit for each thread turns a hang into a failure instead of a blocked test.
    for (auto& thread : threads) QVERIFY(thread->wait(30000));
    QCOMPARE(queued.load(), kBound);
    QCOMPARE(busy.load(), kBound);
    QCOMPARE(queue.size(), kBound);
    int handedOut = 0;
    // The deadline is 100 and the time is 0, so nothing expires. cycleDone after each item is
    // needed because one cycle hands out only one item; without it, the loop would stop after the
    // first.
    while (queue.next(0)) {
        ++handedOut;
        queue.cycleDone();
    }
    QCOMPARE(handedOut, kBound);
}

// Builds main() without a GUI application.
QTEST_GUILESS_MAIN(TestBusQueue)
#include "tst_bus_queue.moc"
