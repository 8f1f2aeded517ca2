#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace korvel::gateway {

// Tells when a card list's file changes: written in place, or saved the way editors and
// configuration tools save, a new file renamed over the old one (the watch on the old file ends
// with it, and is set again on the new one), or made after being missing. A change is told once the
// file has been still for kSettleMs: a file written in place is never read half written (a list cut
// short would take cards off the terminals until the rest came). Reading the file is the caller's
// (protocol::planImportOnce), on the signal.
class CardSourceWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 300;

    explicit CardSourceWatch(const QString& file, QObject* parent = nullptr);
    QString file() const { return m_file; }

signals:
    void changed(const QString& file);

private:
    // What tells one version of the file from another: its inode, size and modification time.
    struct Signature {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const Signature&) const = default;
    };
    Signature signature() const;
    void arm();
    void onFile();
    void onFolder();
    void onSettled();

    QString m_file;
    QFileSystemWatcher m_watcher;
    Signature m_seen;
    QTimer m_settle;  // restarted by every change; the file is read when it runs out
};

}  // namespace korvel::gateway
