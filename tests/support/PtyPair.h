#pragma once

#include <QString>

namespace korvel::testsupport {

// A real pseudo-terminal pair. The console opens slavePath() as its serial port; the test's
// peer reads and writes masterFd(). A slave descriptor is held open (raw) so that the master
// never sees EIO while the console has the port closed.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    // The far end vanishes: the master is closed (the console then sees a read error).
    void closeMaster();
    // Stop holding the slave open (the console's own descriptor is then the only one).
    void releaseSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

}  // namespace korvel::testsupport
