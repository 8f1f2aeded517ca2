/*
 * Takes the store folder's lock, one gateway per store: it makes the folder, tries `korvel.lock`
 * without waiting and keeps the QLockFile in m_lock for the object's life. When the lock is
 * refused it names the holder's program, pid and host if the lock file can be read.
 */
#include "gateway/StoreLock.h"

#include <QDir>

#include "gateway/Store.h"

namespace korvel::gateway {

bool StoreLock::take(const QString& dir, QString* error) {
    if (!Store::makeFolder(dir)) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(dir);
        return false;
    }
    const QString file = QDir(dir).filePath(QStringLiteral("korvel.lock"));
    auto lock = std::make_unique<QLockFile>(file);
    // Held for as long as the gateway runs: never stale by age, only when its process is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString program;
    // Only LockFailedError means another process holds the lock, and only then is the holder's
    // info read; any other error, or unreadable info, gives the plain message.
    if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &program)) {
        *error = QStringLiteral(
                     "%1: the store is in use by %2 (pid %3 on %4): one gateway per "
                     "store")
                     .arg(dir, program.isEmpty() ? QStringLiteral("another process") : program)
                     .arg(pid)
                     .arg(host.isEmpty() ? QStringLiteral("this host") : host);
    } else {
        *error = QStringLiteral("%1: cannot be locked").arg(file);
    }
    return false;
}

}  // namespace korvel::gateway
