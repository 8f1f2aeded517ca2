#include "gateway/StoreCheckpoint.h"

#include <QTimer>

#include "gateway/Store.h"

namespace korvel::gateway {

StoreCheckpoint::StoreCheckpoint(QString dataDir, QObject* parent)
    : QThread(parent), m_dataDir(std::move(dataDir)) {}

StoreCheckpoint::~StoreCheckpoint() {
    quit();
    wait();
}

void StoreCheckpoint::run() {
    Store store;
    if (!store.open(m_dataDir, false)) {
        emit note(QStringLiteral("store: checkpoints: %1").arg(store.error()));
        return;
    }
    bool faultSaid = false;
    QTimer every;
    every.setInterval(kEveryMs);
    connect(&every, &QTimer::timeout, [&] {
        // A fault (a full disk) is said once; the next checkpoint that works ends it.
        const bool ok = store.checkpoint();
        if (!ok && !faultSaid) emit note(QStringLiteral("store: checkpoint: %1").arg(store.error()));
        faultSaid = !ok;
    });
    every.start();
    exec();
}

}  // namespace korvel::gateway
