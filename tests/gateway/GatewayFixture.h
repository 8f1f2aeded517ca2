#pragma once

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// korvel-gateway, korvel-sim, mosquitto and its clients as processes, for the gateway's tests.
// Every process is stopped by its pid when its holder goes.
namespace korvel::gwtest {

inline QString binary(const char* name) {
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(name);
}

inline QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// A loopback port free at the time of asking.
inline quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One GET over a plain socket, the connection closed after it: the status (0 without an
// answer) and the body.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};
inline HttpAnswer httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000)) return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    qsizetype end = -1;  // of the headers
    qsizetype length = -1;
    while (socket.waitForReadyRead(2000)) {
        answer += socket.readAll();
        end = answer.indexOf("\r\n\r\n");
        if (end < 0) continue;
        for (const QByteArray& line : answer.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLong();
        if (length < 0 || answer.size() >= end + 4 + length) break;
    }
    if (!answer.startsWith("HTTP/1.1 ") || end < 0) return {};
    return {answer.mid(9, 3).toInt(), answer.mid(end + 4, length < 0 ? -1 : length)};
}

// A process whose output is collected as it comes; killed by its pid when dropped.
class Child {
public:
    ~Child() { kill(SIGKILL); }
    bool start(const QString& program, const QStringList& args) {
        m_process = std::make_unique<QProcess>();
        m_process->start(program, args);
        return m_process->waitForStarted(10000);
    }
    void kill(int number) {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process->processId()), number);
            if (number == SIGKILL) m_process->waitForFinished(5000);
        }
    }
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    bool waitForEnd(int limitMs = 30000) {
        return QTest::qWaitFor([this] { return !running(); }, limitMs);
    }
    int exitCode() const {
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }
    QByteArray out() {
        if (m_process) m_out += m_process->readAllStandardOutput();
        return m_out;
    }
    QByteArray err() {
        if (m_process) m_err += m_process->readAllStandardError();
        return m_err;
    }
    void write(const QByteArray& bytes) { m_process->write(bytes); }
    QProcess* process() { return m_process.get(); }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// mosquitto on a free loopback port, its sessions kept across a restart (persistence), so a
// subscriber's queued messages survive the broker's outage.
class Broker {
public:
    static bool available() {
        return !tool("mosquitto").isEmpty() && !tool("mosquitto_sub").isEmpty();
    }
    // `extra`: more lines of mosquitto.conf; they replace "allow_anonymous true".
    bool start(const QString& dir, const QByteArray& extra = "allow_anonymous true\n") {
        if (!m_port) m_port = freePort();
        const QString conf = dir + QStringLiteral("/mosquitto.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return false;
        const passwd* me = ::getpwuid(::getuid());
        f.write(QStringLiteral("listener %1 127.0.0.1\npersistence true\n"
                               "persistence_location %2/\nuser %3\n")
                    .arg(m_port)
                    .arg(dir, QString::fromLocal8Bit(me ? me->pw_name : "root"))
                    .toUtf8() +
                extra);
        f.close();
        if (!m_child.start(tool("mosquitto"), {QStringLiteral("-c"), conf})) return false;
        return QTest::qWaitFor(
            [this] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, m_port);
                return s.waitForConnected(200);
            },
            10000);
    }
    void stop() {
        m_child.kill(SIGTERM);
        m_child.waitForEnd(10000);
    }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    // What mosquitto logged (its connections, and why it refused them).
    QByteArray log() { return m_child.err() + m_child.out(); }

private:
    Child m_child;
    quint16 m_port = 0;
};

struct Message {
    QByteArray topic;
    QByteArray payload;
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub on korvel/#, QoS 1 with a session kept by the broker: every message in order.
class Subscriber {
public:
    // `extra`: "-u", USER, "-P", PASSWORD for a broker that wants them; "--cafile", FILE for TLS.
    bool start(quint16 port, const QStringList& extra = {}) {
        if (!m_child.start(
                tool("mosquitto_sub"),
                QStringList{"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1", "-c", "-i",
                            QStringLiteral("test-%1").arg(::getpid()), "-t", "korvel/#", "-v"} +
                    extra))
            return false;
        // Connected once its retained messages or a probe arrive.
        return true;
    }
    QList<Message> messages() {
        const QList<QByteArray> lines = m_child.out().split('\n');
        QList<Message> list;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const qsizetype space = lines[i].indexOf(' ');
            if (space > 0) list << Message{lines[i].left(space), lines[i].mid(space + 1)};
        }
        return list;
    }
    QList<Message> on(const QByteArray& suffix) {
        QList<Message> list;
        for (const Message& m : messages())
            if (m.topic.endsWith(suffix)) list << m;
        return list;
    }
    // The last payload on `topic`, or empty.
    QByteArray last(const QByteArray& topic) {
        QByteArray value;
        for (const Message& m : messages())
            if (m.topic == topic) value = m.payload;
        return value;
    }
    QByteArray err() { return m_child.err(); }

private:
    Child m_child;
};

// Publishes each line as one message (QoS 1, in order) and waits until mosquitto_pub has sent
// them all.
inline bool publishLines(quint16 port, const QString& topic, const QList<QByteArray>& lines) {
    QProcess p;
    p.start(tool("mosquitto_pub"),
            {"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1", "-t", topic, "-l"});
    if (!p.waitForStarted(10000)) return false;
    for (const QByteArray& line : lines) p.write(line + '\n');
    p.closeWriteChannel();
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Publishes one message (QoS 1) and waits until mosquitto_pub has sent it.
inline bool publish(quint16 port, const QString& topic, const QByteArray& payload) {
    QProcess p;
    p.start(tool("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1", "-t",
                                    topic, "-m", QString::fromUtf8(payload)});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// korvel-sim with its terminals on a pty (or --listen); control lines on its standard input.
class Sim {
public:
    bool start(const QStringList& args) {
        if (!m_child.start(binary("korvel-sim"), args)) return false;
        if (!QTest::qWaitFor([this] { return m_child.out().contains('\n'); }, 10000)) return false;
        m_name = QString::fromUtf8(m_child.out().left(m_child.out().indexOf('\n')));
        return true;
    }
    QString name() const { return m_name; }
    // Stops it as a signal does (SIGTERM: cleanly, its pty and link gone) and waits for its end.
    bool stop(int number = SIGTERM) {
        m_child.kill(number);
        return m_child.waitForEnd(10000);
    }
    // Sends a control line and waits for its "ok" (or other answer) line.
    QByteArray control(const QByteArray& line) {
        const qsizetype before = m_child.out().size();
        m_child.write(line + '\n');
        if (!QTest::qWaitFor(
                [&] { return m_child.out().size() > before && m_child.out().endsWith('\n'); },
                10000))
            return "error: no answer from korvel-sim\n";
        return m_child.out().mid(before);
    }
    // The "requests=" counters of one terminal: code -> count.
    QMap<int, int> requests(int address) {
        QMap<int, int> counts;
        const QByteArray answer = control("counters");
        for (const QByteArray& line : answer.split('\n')) {
            if (!line.startsWith("terminal=" + QByteArray::number(address) + ' ')) continue;
            const QByteArray list = line.mid(line.indexOf("requests=") + 9);
            for (const QByteArray& item : list.split(','))
                if (item.contains(':'))
                    counts[item.split(':')[0].toInt()] = item.split(':')[1].toInt();
        }
        return counts;
    }

private:
    Child m_child;
    QString m_name;
};

// What `korvel-gateway export` gives of a store, as JSON objects.
inline QList<QJsonObject> exported(const QString& data) {
    QProcess p;
    p.start(binary("korvel-gateway"), {"export", "--data", data, "--format", "json"});
    p.waitForFinished(30000);
    QList<QJsonObject> rows;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) rows << QJsonDocument::fromJson(line).object();
    return rows;
}

inline QByteArray latin1(const QByteArray& text) { return text; }
inline QByteArray latin1(const QString& text) { return text.toLatin1(); }

// The ids "logs N" gave, in order: the record ends with the 8-digit running number.
template <typename Text>
bool countsUp(const QList<Text>& records, int first, int count) {
    if (records.size() != count) return false;
    for (int i = 0; i < count; ++i)
        if (!latin1(records[i])
                 .endsWith(QByteArray::number(first + i, 16).toUpper().rightJustified(8, '0')))
            return false;
    return true;
}

// Log records keep coming while something is away for `ms`: every 2.5 s ten more at each
// terminal, each batch taken (stored and acknowledged) by the gateway before the next. Returns
// the number of batches, or -1 when a terminal refused a control line or kept its records.
inline int feedLogsFor(const QList<QPair<Sim*, int>>& terminals, int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    int batches = 0;
    while (elapsed.elapsed() < ms) {
        ++batches;
        for (const auto& [sim, address] : terminals)
            if (sim->control("@" + QByteArray::number(address) + " logs 10").trimmed() != "ok")
                return -1;
        const bool taken = QTest::qWaitFor(
            [&] {
                for (const auto& [sim, address] : terminals)
                    if (!sim->control("@" + QByteArray::number(address) + " state")
                             .contains(" logs=0 "))
                        return false;
                return true;
            },
            5000);
        if (!taken) return -1;
        QTest::qWait(2500);  // the pace of arriving records, not a wait for a result
    }
    return batches;
}

// A loopback TCP relay in front of a simulator's --listen port that keeps every byte the host
// sent, so a test can read what went on the wire.
class WireTap : public QObject {
public:
    bool start(quint16 farPort) {
        m_farPort = farPort;
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_near.reset(m_server.nextPendingConnection());
            m_far = std::make_unique<QTcpSocket>();
            m_far->connectToHost(QHostAddress::LocalHost, m_farPort);
            connect(m_near.get(), &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = m_near->readAll();
                m_sent += bytes;
                m_far->write(bytes);
            });
            connect(m_far.get(), &QTcpSocket::readyRead, this,
                    [this] { m_near->write(m_far->readAll()); });
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0)) return false;
        m_port = m_server.serverPort();
        return true;
    }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_port; }
    // Cuts the connection and takes no other, as a far end that is down; open() takes them
    // again on the same port.
    void close() {
        cut();
        m_server.close();
    }
    bool open() { return m_server.listen(QHostAddress::LocalHost, m_port); }
    const QByteArray& sent() const { return m_sent; }
    // Cuts the connection as a vanishing serial server would; the next one is accepted.
    void cut() {
        if (m_near) m_near->abort();
        if (m_far) m_far->abort();
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_near;
    std::unique_ptr<QTcpSocket> m_far;
    quint16 m_farPort = 0;
    quint16 m_port = 0;
    QByteArray m_sent;
};

// Runs openssl with `args` in `dir`; its error output when it fails, else empty.
inline QByteArray openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(tool("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "openssl " + args.join(u' ').toUtf8() + ": " + p.readAllStandardError();
    return {};
}

// A throw-away certificate authority `name`.crt / `name`.key in `dir`; an error text or empty.
inline QByteArray makeCa(const QString& dir, const QString& name) {
    QFile conf(dir + QStringLiteral("/ca.cnf"));
    if (!conf.open(QIODevice::WriteOnly)) return "cannot write ca.cnf";
    conf.write(
        "[req]\ndistinguished_name = dn\nx509_extensions = ca\n[dn]\n[ca]\n"
        "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
        "subjectKeyIdentifier = hash\n");
    conf.close();
    return openssl(
        dir, {"req", "-x509", "-config", "ca.cnf", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=korvel test " + name,
              "-keyout", name + ".key", "-out", name + ".crt"});
}

// server.crt / server.key for 127.0.0.1 in `dir`, signed by the authority `ca`.
inline QByteArray makeServerCertificate(const QString& dir, const QString& ca) {
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) return "cannot write server.ext";
    ext.write(
        "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1\n");
    ext.close();
    QByteArray error =
        openssl(dir, {"req", "-new", "-config", "ca.cnf", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                      "server.key", "-out", "server.csr"});
    if (!error.isEmpty()) return error;
    return openssl(
        dir, {"x509", "-req", "-in", "server.csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
              "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"});
}

// korvel-gateway as a process.
class GatewayRun : public Child {
public:
    bool start(const QStringList& args) { return Child::start(binary("korvel-gateway"), args); }
};

// korvel-gateway run to its end: its exit status (-1 when it crashed or hung) and what it said.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline Run runGateway(const QStringList& args) {
    QProcess p;
    p.start(binary("korvel-gateway"), args);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// What a test of the gateway over MQTT makes anew for each test function: a folder, a broker, a
// subscriber to everything it carries, and a gateway not yet started.
struct MqttRig {
    static constexpr const char* kNoBroker =
        "mosquitto and mosquitto_sub are not installed (apt-get install mosquitto "
        "mosquitto-clients): the gateway's MQTT tests need a real broker";

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Subscriber> sub;
    std::unique_ptr<GatewayRun> gateway;

    bool start() {
        dir = std::make_unique<QTemporaryDir>();
        broker = std::make_unique<Broker>();
        if (!broker->start(dir->path())) return false;
        sub = std::make_unique<Subscriber>();
        if (!sub->start(broker->port())) return false;
        gateway = std::make_unique<GatewayRun>();
        return true;
    }
    // The gateway first, so that it says goodbye to a broker that is still there.
    void stop() {
        gateway.reset();
        sub.reset();
        broker.reset();
    }
};

}  // namespace korvel::gwtest
