#pragma once

#include <QString>
#include <QThread>

namespace korvel::gateway {

// Moves the store's write-ahead log into the database file once a second, on a thread of its
// own. SQLite otherwise does it in whichever commit finds the log long enough: a bus's commit
// of a card, which the terminal and the card's holder then wait for, or a sink's marks on the
// thread that hands new items to the broker. The gateway's connections leave it to this one
// (Store::setCheckpointsElsewhere). A passive checkpoint never blocks a writer; an idle store
// has nothing to move and costs one look at the log's header.
class StoreCheckpoint : public QThread {
    Q_OBJECT
public:
    static constexpr int kEveryMs = 1000;

    explicit StoreCheckpoint(QString dataDir, QObject* parent = nullptr);
    // Stops the thread; the last connection's close moves what is left.
    ~StoreCheckpoint() override;

signals:
    void note(const QString& line);

protected:
    void run() override;

private:
    QString m_dataDir;
};

}  // namespace korvel::gateway
