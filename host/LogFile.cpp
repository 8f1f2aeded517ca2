/*
 * Keeps one collected-log file open on a POSIX descriptor for durable appends. open() creates the
 * file if needed, refuses anything that is not a regular file, takes a non-blocking exclusive
 * flock and reads all the bytes. It then lets readLogCsv judge them, truncates a torn tail, writes
 * the header when there is none and syncs the directory of a new file. Each later write goes
 * through writeDurably at offset m_size, which grows only after fsync succeeds.
 */
#include "host/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace korvel::host {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Makes the directory entry of a new file durable.
bool syncDirectoryOf(const QString& path) {
    // An fsync on the parent directory is what makes a newly created name persistent; the file's
    // own fsync does not.
    const QByteArray dir = QFileInfo(path).absolutePath().toLocal8Bit();
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

LogFile::~LogFile() { close(); }

void LogFile::close() {
    if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
    m_fd = -1;
}

bool LogFile::fail(QString* error, const QString& why) {
    if (error) *error = m_path + QStringLiteral(": ") + why;
    close();
    return false;
}

bool LogFile::open(const QString& path, QString* error) {
    close();
    m_path = path;
    const QByteArray name = path.toLocal8Bit();
    const bool existed = QFileInfo::exists(path);
    // existed is read before this O_CREAT, so only a file created here gets its directory synced
    // at the end.
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return fail(error, errnoText());
    struct stat st {};
    // A device such as /dev/full or a pipe would never end the read below, nor keep rows.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("not a regular file"));
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return fail(error, errno == EWOULDBLOCK ? QStringLiteral("in use by another collector")
                                                : errnoText());
    QByteArray content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n == 0) break;
        // A read interrupted by a signal is retried; other errors fail the open.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, errnoText());
        content.append(buf, n);
    }
    m_tail = readLogCsv(content);
    if (!m_tail.ok) return fail(error, m_tail.error);
    m_dropped = content.size() - m_tail.keepBytes;
    m_size = m_tail.keepBytes;
    // The torn bytes are cut, and the cut is fsynced, before any new row goes after them.
    if (m_dropped > 0 && (::ftruncate(m_fd, m_size) != 0 || ::fsync(m_fd) != 0))
        return fail(error, errnoText());
    if (!m_tail.hasHeader) {
        if (!writeDurably(kLogCsvHeader)) return fail(error, errnoText());
        m_tail.hasHeader = true;
    }
    if (!existed && !syncDirectoryOf(path)) return fail(error, errnoText());
    return true;
}

bool LogFile::writeDurably(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pwrite at an explicit offset places each piece right after the kept data, whatever the
        // descriptor's position.
        const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done),
                                   off_t(m_size + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved so that ftruncate cannot overwrite the cause that append() turns into
            // text; a write of zero bytes with no errno set is reported as EIO.
            const int saved = errno ? errno : EIO;
            // A half-written line would make the file unreadable: cut it off again.
            [[maybe_unused]] const int rc = ::ftruncate(m_fd, m_size);
            errno = saved;
            return false;
        }
        done += n;
    }
    if (::fsync(m_fd) != 0) return false;
    // m_size advances only after fsync, so the next write and any cut-back start right after the
    // last durable line.
    m_size += bytes.size();
    return true;
}

bool LogFile::append(const QByteArray& line, QString* error) {
    if (m_fd < 0) {
        if (error) *error = m_path + QStringLiteral(": not open");
        return false;
    }
    if (writeDurably(line)) return true;
    if (error) *error = m_path + QStringLiteral(": ") + errnoText();
    return false;
}

}  // namespace korvel::host
