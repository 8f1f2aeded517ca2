#pragma once

#include <QThread>

#include "gateway/PostgresWriter.h"
#include "gateway/Sink.h"

namespace korvel::gateway {

// The PostgreSQL sink: the central store's korvel_items filled from the outbox by a
// PostgresWriter in a thread of its own, since connecting and inserting block. This object
// stays on the gateway's thread and passes kicks and the stop to the writer.
class PostgresSink : public Sink {
    Q_OBJECT
public:
    explicit PostgresSink(PostgresWriter::Options options, QObject* parent = nullptr);
    ~PostgresSink() override;

    QString name() const override { return PostgresWriter::sinkName(); }
    bool open(const QString& dataDir, QString* error) override;
    void start() override;
    // What is pending goes if the database is connected, for at most about 2 s.
    void stop() override;
    void kick() override;

private:
    PostgresWriter::Options m_options;
    QThread m_thread;
    PostgresWriter* m_writer = nullptr;  // lives in m_thread; deleted after it has ended
};

}  // namespace korvel::gateway
