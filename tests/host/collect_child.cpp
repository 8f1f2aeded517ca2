// A collect-logs run as its own process, for the kill test: collects from the terminals on
// DEVICE into FILE until none has a record left. Prints "event KIND" for each event once its
// row is durable, then "done written=N skipped=N dropped=N"; exits 0 when every terminal is empty.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "host/AddressList.h"
#include "host/LogCollector.h"
#include "link/port/QtSerialPort.h"
#include "link/port/RuntimeError.h"

using namespace korvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: jobs_collect_child DEVICE FILE ADDRESSES\n");
        return 64;
    }
    link::QtSerialPort port;
    port.setPortName(args[1]);
    port.setSettings(QStringLiteral("115200,N,8,1"));
    try {
        port.open();
    } catch (const link::RuntimeError& e) {
        std::fprintf(stderr, "jobs_collect_child: %s: error %d\n", qPrintable(args[1]), e.number());
        return 74;
    }
    link::Link link(port);
    link.setTrace(qEnvironmentVariableIsSet("KORVEL_TRACE"));
    host::CollectOptions options;
    options.outPath = args[2];
    QString error;
    options.monitor.addresses = host::parseAddressList(args[3], &error);
    options.monitor.timeoutMs = 500;
    host::LogCollector collector(port, link, options);
    collector.setEventHandler([&](const host::MonitorEvent& e) {
        std::printf("event %s\n", host::eventKindName(e.kind));
        std::fflush(stdout);
    });
    const host::CollectResult r = collector.run();
    if (r.fileError) {
        std::fprintf(stderr, "jobs_collect_child: %s\n", qPrintable(r.error));
        return 65;
    }
    std::printf("done written=%lld skipped=%lld dropped=%lld\n", r.written, r.duplicatesSkipped,
                qint64(r.tornBytesDropped));
    return r.complete ? 0 : 1;
}
