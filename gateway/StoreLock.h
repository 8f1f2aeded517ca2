#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace korvel::gateway {

// One gateway per store: a lock file (`korvel.lock`) in the data folder, held from the start
// until the process ends. A lock left by a process that is gone (killed, crashed) is taken over;
// one held by a running process is refused with its pid and host.
class StoreLock {
public:
    // Takes the lock of the store in `dir`, making the folder first. False with *error naming
    // the holder when another process has it, or why the lock cannot be taken.
    bool take(const QString& dir, QString* error);

private:
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace korvel::gateway
