#include "gateway/CardSourceWatch.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

namespace korvel::gateway {

CardSourceWatch::CardSourceWatch(const QString& file, QObject* parent)
    : QObject(parent), m_file(QFileInfo(file).absoluteFilePath()) {
    // The folder's watch sees a file renamed in or made; the file's sees writes in place.
    m_watcher.addPath(QFileInfo(m_file).absolutePath());
    arm();
    m_seen = signature();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CardSourceWatch::onFile);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CardSourceWatch::onFolder);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &CardSourceWatch::onSettled);
}

CardSourceWatch::Signature CardSourceWatch::signature() const {
    struct stat st {};
    if (::stat(QFile::encodeName(m_file).constData(), &st) != 0) return {};
    return {true, quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void CardSourceWatch::arm() {
    if (!m_watcher.files().contains(m_file) && QFileInfo::exists(m_file)) m_watcher.addPath(m_file);
}

// The file or any entry of its folder changed: the file only counts when it is another version
// than the last one told (a file renamed over the old one is seen by both watches).
void CardSourceWatch::onFile() { onFolder(); }

void CardSourceWatch::onFolder() {
    arm();
    if (signature() != m_seen) m_settle.start();
}

// Still for kSettleMs since the last change: this version is told, unless it is the last one told.
void CardSourceWatch::onSettled() {
    arm();
    const Signature now = signature();
    if (now == m_seen) return;
    m_seen = now;
    emit changed(m_file);
}

}  // namespace korvel::gateway
