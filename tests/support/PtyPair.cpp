/*
 * Opens a non-blocking pseudo-terminal master, unlocks it and holds its slave open in raw mode; if
 * the master cannot be set up it stays -1, which ok() reports. closeMaster() and releaseSlave()
 * may safely run twice, which the destructor relies on after an unplug.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace korvel::testsupport {

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) return;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
    m_slave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave >= 0) {
        termios t{};
        tcgetattr(m_slave, &t);
        // Raw mode turns off echo and line editing, so bytes pass through unchanged.
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
    }
}

PtyPair::~PtyPair() {
    releaseSlave();
    closeMaster();
}

void PtyPair::closeMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

void PtyPair::releaseSlave() {
    if (m_slave >= 0) ::close(m_slave);
    m_slave = -1;
}

}  // namespace korvel::testsupport
