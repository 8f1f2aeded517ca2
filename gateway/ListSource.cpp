/*
 * Reads the whole file and emits its bytes, again each time the watch reports a change; a file
 * that will not open is reported with its path and the open error instead.
 */
#include "gateway/ListSource.h"

#include <QFile>

namespace korvel::gateway {

FileListSource::FileListSource(const QString& file, QObject* parent)
    : ListSource(parent), m_file(file) {}

void FileListSource::start() {
    // The watch is made only once, so a second start() rereads the file without connecting
    // readFile twice.
    if (!m_watch) {
        m_watch = new CardSourceWatch(m_file, this);
        connect(m_watch, &CardSourceWatch::changed, this, &FileListSource::readFile);
    }
    readFile();
}

void FileListSource::readFile() {
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) {
        emit unreadable(QStringLiteral("%1: %2").arg(m_file, file.errorString()));
        return;
    }
    emit read(file.readAll());
}

}  // namespace korvel::gateway
