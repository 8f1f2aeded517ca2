#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "gateway/CardSourceWatch.h"

namespace korvel::gateway {

// Where a list the gateway keeps on its terminals (cards, meals) comes from: a CSV file, or the
// central database's table. A source reads the whole list when started and again after every
// change, and hands it on as CSV text with its header line (the columns `korvel import-cards` or
// `import-meals` reads), which the keeper checks row by row (protocol::planImportOnce).
class ListSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Names the source in plans, audit rows and messages: the file's path, "postgres:NAME".
    virtual QString name() const = 0;
    // Reads the list now (read() or unreadable() follows), then after every change.
    virtual void start() = 0;

signals:
    void read(const QByteArray& csv);
    // The list cannot be read now (a missing file, the database away): the keeper waits for
    // the next read and changes nothing meanwhile.
    void unreadable(const QString& why);
};

// A list kept in a file, read again whenever it is written or saved over.
class FileListSource : public ListSource {
    Q_OBJECT
public:
    explicit FileListSource(const QString& file, QObject* parent = nullptr);
    QString name() const override { return m_file; }
    void start() override;

private:
    void readFile();

    QString m_file;
    CardSourceWatch* m_watch = nullptr;
};

}  // namespace korvel::gateway
