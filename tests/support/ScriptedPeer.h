#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

#include "link/codec/RequestParser.h"

class QSocketNotifier;

namespace korvel::testsupport {

// One piece of a scripted answer: bytes written after a delay (counted from the previous piece,
// or from the request for the first one).
struct Chunk {
    QByteArray bytes;
    int delayMs = 0;
};

// The far end of a pty in tests: records every request frame the console sends and answers it
// from a script. Scripted answers are used in order, one per request; when the script is empty
// the responder (if any) answers; an empty answer is silence.
class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedPeer(int masterFd, QObject* parent = nullptr);

    // The next request is answered by these pieces.
    void enqueue(QList<Chunk> chunks);
    // The next request is answered by one reply frame from `address` with `payload`.
    void enqueueReply(quint8 address, const QByteArray& payload, int delayMs = 0);
    // The next request is not answered.
    void enqueueSilence() { enqueue({}); }
    // Answers requests once the script is used up; returning {} means silence.
    void setResponder(std::function<QList<Chunk>(const link::ReceivedRequest&)> responder) {
        m_responder = std::move(responder);
    }
    // Writes bytes now, unasked. What the pty cannot take at once follows as it drains, so a
    // large send never blocks the event loop that the console needs to read it.
    void send(const QByteArray& bytes);

    const QList<link::ReceivedRequest>& requests() const { return m_requests; }
    QList<QByteArray> payloads() const;
    // Every byte received, frames and anything else, in order.
    const QByteArray& received() const { return m_received; }
    void clearRecords() {
        m_requests.clear();
        m_received.clear();
    }

signals:
    void requestReceived(const link::ReceivedRequest& request);

private:
    void onReadable();
    void flushOutgoing();
    void play(QList<Chunk> chunks);

    int m_fd;
    QSocketNotifier* m_notifier;
    QSocketNotifier* m_writeNotifier;
    QByteArray m_outgoing;
    link::RequestParser m_parser;
    QList<QList<Chunk>> m_script;
    std::function<QList<Chunk>(const link::ReceivedRequest&)> m_responder;
    QList<link::ReceivedRequest> m_requests;
    QByteArray m_received;
};

}  // namespace korvel::testsupport
