/*
 * Connects a PostgresWriter, which runs in its own QThread, to the Sink interface on the gateway's
 * thread. open() creates the writer, moves it to the thread and relays its signals. start() starts
 * the thread, which calls the writer's run. kick() and stop() reach the writer through queued
 * calls or its stop request. The writer's finished signal ends the thread and is reported as
 * stopped().
 */
#include "gateway/PostgresSink.h"

namespace korvel::gateway {

PostgresSink::PostgresSink(PostgresWriter::Options options, QObject* parent)
    : Sink(parent), m_options(std::move(options)) {
    m_thread.setObjectName(QStringLiteral("database"));
}

// The thread must have ended before the writer is deleted, so that nothing of the writer is still
// running in it.
PostgresSink::~PostgresSink() {
    m_thread.quit();
    m_thread.wait();
    delete m_writer;
}

bool PostgresSink::open(const QString& dataDir, QString*) {
    // The writer opens its own store connection in its thread, where it is used.
    m_options.dataDir = dataDir;
    m_writer = new PostgresWriter(m_options);
    // The writer must move before the thread starts, so that run and every queued call happen in
    // that thread.
    m_writer->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_writer, &PostgresWriter::run);
    connect(m_writer, &PostgresWriter::note, this, &Sink::note);
    connect(m_writer, &PostgresWriter::failing, this, &Sink::failing);
    connect(m_writer, &PostgresWriter::failed, this, &Sink::failed);
    connect(m_writer, &PostgresWriter::connectionChanged, this, &Sink::connectionChanged);
    connect(m_writer, &PostgresWriter::delivered, this,
            [this](int count) { countDelivered(count); });
    // The writer emits finished last, from stopNow, so quitting here ends the thread's event loop
    // once it has nothing more to do.
    connect(m_writer, &PostgresWriter::finished, this, [this] {
        m_thread.quit();
        emit stopped();
    });
    return true;
}

void PostgresSink::start() { m_thread.start(); }

void PostgresSink::stop() {
    // When there is no writer, or its thread is not running, nobody else would emit stopped. It is
    // emitted queued, so the caller sees it only after stop() has returned.
    if (m_writer && m_thread.isRunning())
        m_writer->requestStop();
    else
        QMetaObject::invokeMethod(this, &Sink::stopped, Qt::QueuedConnection);
}

void PostgresSink::kick() {
    if (m_writer) QMetaObject::invokeMethod(m_writer, &PostgresWriter::kick, Qt::QueuedConnection);
}

}  // namespace korvel::gateway
