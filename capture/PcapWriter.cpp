#include "capture/PcapWriter.h"

#include <pcap/pcap.h>

#include <QFile>

namespace korvel::capture {

namespace {

constexpr int kSnapLength = 65535;

}  // namespace

PcapWriter::PcapWriter(QObject* parent) : QObject(parent) {}

PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const QString& path, bool showKeys, QString* error) {
    close();
    m_error.clear();
    m_frames = 0;
    m_showKeys = showKeys;
    m_path = path;
    m_pcap = pcap_open_dead(DLT_WIRESHARK_UPPER_PDU, kSnapLength);
    if (!m_pcap) {
        m_error = QStringLiteral("%1: cannot start a capture").arg(path);
    } else {
        m_dumper = pcap_dump_open(m_pcap, QFile::encodeName(path).constData());
        if (!m_dumper) {
            m_error =
                QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(pcap_geterr(m_pcap)));
            pcap_close(m_pcap);
            m_pcap = nullptr;
        }
    }
    if (!m_error.isEmpty() && error) *error = m_error;
    return m_dumper != nullptr;
}

void PcapWriter::close() {
    QObject::disconnect(m_attached);
    if (m_dumper) pcap_dump_close(m_dumper);
    if (m_pcap) pcap_close(m_pcap);
    m_dumper = nullptr;
    m_pcap = nullptr;
}

void PcapWriter::attach(link::Link& link) {
    QObject::disconnect(m_attached);
    m_attached = connect(&link, &link::Link::exchanged, this,
                         [this](const link::Request& r, const link::Outcome& o) { write(r, o); });
}

bool PcapWriter::write(const link::Request& request, const link::Outcome& outcome) {
    return write(framesOf(request, outcome, m_showKeys));
}

bool PcapWriter::write(const std::vector<CaptureFrame>& frames) {
    if (!m_dumper) return false;
    for (const CaptureFrame& frame : frames) {
        const QByteArray packet = exportedPdu(frame);
        pcap_pkthdr header{};
        header.ts.tv_sec = frame.timeUs / 1000000;
        header.ts.tv_usec = frame.timeUs % 1000000;
        header.caplen = bpf_u_int32(qMin<qsizetype>(packet.size(), kSnapLength));
        header.len = bpf_u_int32(packet.size());
        pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header,
                  reinterpret_cast<const u_char*>(packet.constData()));
        ++m_frames;
    }
    // A full disk or a vanished file shows here; the capture keeps what was flushed before.
    if (pcap_dump_flush(m_dumper) != 0) {
        if (m_error.isEmpty()) m_error = QStringLiteral("%1: write failed").arg(m_path);
        return false;
    }
    return true;
}

}  // namespace korvel::capture
