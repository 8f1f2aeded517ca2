#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// The whole console with port 5 mapped to a symbolic link, as a device node of a USB adapter
// is; the link points at the slave of a pty that a test can pull out and put back (a new pty
// each time). Message boxes are recorded.
class PluggableConsole {
public:
    PluggableConsole() : m_linkPath(m_dir.filePath(QStringLiteral("ttyKORVEL5"))) {
        link::PortMap ports;
        ports.map(5, m_linkPath);
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        window().setText(QStringLiteral("Text27"), QStringLiteral("300"));
    }
    ~PluggableConsole() {
        console.reset();
        if (peer) unplug();
    }

    // A new device behind port 5; every request to 150 is answered "o" unless a test sets
    // another responder.
    void plugIn() {
        pty = std::make_unique<PtyPair>();
        QFile::remove(m_linkPath);
        QFile::link(pty->slavePath(), m_linkPath);
        peer = std::make_unique<ScriptedPeer>(pty->masterFd());
        peer->setResponder(
            [](const link::ReceivedRequest&) { return QList<Chunk>{Chunk{link::composeReply(150, "o")}}; });
    }
    // The far end vanishes: nothing listens on the master any more, nothing else holds the
    // slave, and the master closes, so the console's next read fails.
    void unplug() {
        peer.reset();
        pty->releaseSlave();
        pty->closeMaster();
        pty.reset();
    }

    console::MainWindow& window() { return console->window(); }
    commands::FormState& state() { return console->state(); }
    void click(const char* button) {
        auto* b = qobject_cast<QAbstractButton*>(window().control(QString::fromLatin1(button)));
        QVERIFY2(b, button);
        b->click();
    }
    bool enabled(const char* name) {
        return window().control(QString::fromLatin1(name))->isEnabled();
    }

    // Open file descriptors of this process.
    static int openDescriptors() {
        return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    }

    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<ScriptedPeer> peer;

private:
    QTemporaryDir m_dir;
    QString m_linkPath;
};

}  // namespace korvel::testsupport
