#include "bench/HeadlessLink.h"

#include "link/ReplyValidator.h"

namespace korvel::bench {

namespace {

constexpr int kPortNumber = 5;

link::PortMap portMapFor(const QString& device) {
    link::PortMap map;
    map.map(kPortNumber, device);
    return map;
}

}  // namespace

HeadlessLink::HeadlessLink(const QString& device) : port(portMapFor(device)), link(port) {
    port.setPortNumber(kPortNumber);
    port.setSettings(QStringLiteral("115200,N,8,1"));
    port.open();
}

bool HeadlessLink::kontrol() {
    link::Request request;
    request.payload = QByteArrayLiteral("\x0A");
    request.timeoutMs = timeoutMs;
    const link::Outcome outcome = link.send(request);
    lastResult = outcome.resultCode;
    return outcome.ok() && outcome.tag() == 'o';
}

}  // namespace korvel::bench
