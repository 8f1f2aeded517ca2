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

HeadlessLink::HeadlessLink(const QString& device) : port(portMapFor(device)), link(port, fields) {
    port.setPortNumber(kPortNumber);
    port.setSettings(QStringLiteral("115200,N,8,1"));
    port.open();
}

bool HeadlessLink::kontrol() {
    link.setCommandCode(10);
    link.setTxPayload(QByteArrayLiteral("\x0A"));
    link.SendCommand();
    return link.resultCode() == link::ResultOk && link.replyTag() == 'o';
}

}  // namespace korvel::bench
