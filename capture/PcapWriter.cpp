#include "capture/PcapWriter.h"

namespace korvel::capture {

namespace {

constexpr quint32 kSnapLength = 65535;
constexpr quint32 kLinkTypeExportedPdu = 252;  // LINKTYPE_WIRESHARK_UPPER_PDU

// The values of a header in the host's byte order, as pcap writers do (the magic number tells a
// reader which order it is).
template <typename... Values>
QByteArray fields(Values... values) {
    QByteArray out;
    (out.append(reinterpret_cast<const char*>(&values), sizeof(values)), ...);
    return out;
}

}  // namespace

PcapWriter::PcapWriter(QObject* parent) : QObject(parent) {}

PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const QString& path, bool showKeys, QString* error) {
    close();
    m_error.clear();
    m_frames = 0;
    m_showKeys = showKeys;
    m_path = path;
    m_file.setFileName(path);
    // Magic, version 2.4, time zone 0, accuracy 0, snapshot length, link-layer type.
    const QByteArray header = fields(quint32(0xa1b2c3d4), quint16(2), quint16(4), qint32(0),
                                     quint32(0), kSnapLength, kLinkTypeExportedPdu);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        m_file.write(header) != header.size() || !m_file.flush()) {
        m_error = QStringLiteral("%1: %2").arg(path, m_file.errorString());
        m_file.close();
    }
    if (!m_error.isEmpty() && error) *error = m_error;
    return m_file.isOpen();
}

void PcapWriter::close() {
    QObject::disconnect(m_attached);
    if (m_file.isOpen()) m_file.close();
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
    if (!m_file.isOpen()) return false;
    QByteArray bytes;
    for (const CaptureFrame& frame : frames) {
        const QByteArray packet = exportedPdu(frame);
        const quint32 kept = quint32(qMin<qsizetype>(packet.size(), kSnapLength));
        bytes += fields(quint32(frame.timeUs / 1000000), quint32(frame.timeUs % 1000000), kept,
                        quint32(packet.size()));
        bytes += packet.left(kept);
        ++m_frames;
    }
    // A full disk or a vanished file shows here; the capture keeps what was flushed before.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        if (m_error.isEmpty()) m_error = QStringLiteral("%1: write failed").arg(m_path);
        return false;
    }
    return true;
}

}  // namespace korvel::capture
