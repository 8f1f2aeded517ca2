/*
 * Checks port names before opening them and tells when a path is a file that is not a serial line.
 * checkPortName validates only names that carry a scheme. The two notSerialDevice overloads use
 * stat/fstat and isatty on Unix to describe what the file is instead. kNotSerial is the phrase
 * shared by the refusal builder and isNotSerialDevice, which finds refusals by substring. On other
 * platforms nothing is refused.
 */
#include "link/codec/PortName.h"

#include "link/codec/NetPortName.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvel::link {

namespace {

#ifdef Q_OS_UNIX
// Regular, directory, pipe, socket and block files are told apart; anything else reaching here is
// reported as a character device that is not a serial line.
QString kindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return QStringLiteral("a regular file");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
    if (S_ISBLK(st.st_mode)) return QStringLiteral("a block device");
    return QStringLiteral("a character device that is no serial line");
}

#endif

const QString kNotSerial = QStringLiteral(" is not a serial device: it is ");

QString refusal(const QString& path, const QString& kind) { return path + kNotSerial + kind; }

}  // namespace

// Finds a refusal by the shared phrase, so the phrase in refusal() and this test must stay the
// same.
bool isNotSerialDevice(const QString& detail) { return detail.contains(kNotSerial); }

// A name without "://" is taken as a device path and passes unchecked; whether it exists is left
// to the open call.
bool checkPortName(const QString& name, QString* error) {
    QString why;
    if (name.isEmpty())
        why = QStringLiteral("empty port name");
    else if (looksLikeNetPortName(name) && !parseNetPortName(name, &why))
        ;  // `why` names the text
    else
        return true;
    // The reason comes first, then the accepted forms, e.g. "empty port name; a port is a device
    // path (...)".
    if (error) *error = why + QStringLiteral("; ") + QString::fromLatin1(kPortNameForms);
    return false;
}

QString notSerialDevice(const QString& path, int fd) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // An fd that fstat cannot examine gives no refusal, and neither does a terminal line.
    if (fd < 0 || ::fstat(fd, &st) != 0 || ::isatty(fd)) return {};
    return refusal(path, kindOf(st));
#else
    Q_UNUSED(path);
    Q_UNUSED(fd);
    return {};
#endif
}

QString notSerialDevice(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray local = path.toLocal8Bit();
    struct stat st {};
    if (::stat(local.constData(), &st) != 0) return {};
    // Files that are not character devices are refused from stat alone, without opening them.
    if (!S_ISCHR(st.st_mode)) return refusal(path, kindOf(st));
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting on the line; the fd only lives for the isatty check.
    const int fd = ::open(local.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    const QString message = notSerialDevice(path, fd);
    ::close(fd);
    return message;
#else
    Q_UNUSED(path);
    return {};
#endif
}

}  // namespace korvel::link
