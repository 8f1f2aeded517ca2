#pragma once

#include <QByteArray>
#include <QString>

#include "host/LogCsv.h"

namespace korvel::host {

// A collected-log file opened for appending, each line durable before append() returns. Opening
// takes an exclusive lock (a second collector on the same file is refused), drops a torn last
// line left by a kill, and writes the header into a new or empty file.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // False with *error ("PATH: why") when the file cannot be opened, locked or read, or is not a
    // collected-log file; then nothing in it has changed.
    bool open(const QString& path, QString* error);
    // What the file held when opened (after the repair).
    const LogCsvTail& tail() const { return m_tail; }
    // Bytes of the torn line dropped at open.
    qsizetype droppedBytes() const { return m_dropped; }
    // Appends `line` and makes it durable (write, fsync). False with *error when the file could
    // not take it; the file is then cut back to its last whole line.
    bool append(const QByteArray& line, QString* error);
    void close();

private:
    bool fail(QString* error, const QString& why);
    bool writeDurably(const QByteArray& bytes);

    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    qsizetype m_dropped = 0;
    LogCsvTail m_tail;
};

}  // namespace korvel::host
