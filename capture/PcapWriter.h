#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include "capture/CaptureFrame.h"
#include "link/engine/Link.h"

namespace korvel::capture {

// Writes frames into a pcap file of link-layer type 252 (Wireshark's exported PDU), so that
// Wireshark hands each packet to the "korvel" dissector by name. Each transaction is flushed to
// the file at once: a program killed mid-run leaves a readable capture. The file format (a
// 24-byte header, then a 16-byte header per packet) is written here, so that the programs need
// no capture library loaded at every start.
class PcapWriter : public QObject {
    Q_OBJECT
public:
    explicit PcapWriter(QObject* parent = nullptr);
    ~PcapWriter() override;

    // Creates (or truncates) `path`. Keys stay masked unless showKeys. False with *error (when
    // given) naming the file and the reason; a writer already open is closed first.
    bool open(const QString& path, bool showKeys, QString* error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    void close();

    // Writes every frame finished by `link` from now on, until close() or the link goes.
    void attach(link::Link& link);
    // Writes the frames of one transaction and flushes them; false when no file is open or
    // the write failed (the first failure is kept in error()).
    bool write(const link::Request& request, const link::Outcome& outcome);
    // Writes frames as they are (already masked as their holder wants) and flushes them.
    bool write(const std::vector<CaptureFrame>& frames);

    QString error() const { return m_error; }
    int framesWritten() const { return m_frames; }

private:
    QFile m_file;
    bool m_showKeys = false;
    int m_frames = 0;
    QString m_path;
    QString m_error;
    QMetaObject::Connection m_attached;
};

}  // namespace korvel::capture
