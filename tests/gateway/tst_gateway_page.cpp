#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>
#include <array>

#include "gateway/HttpServer.h"
#include "gateway/Status.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

// A python3 that can import selenium (Debian's python3-selenium lives in the system's python,
// which another python3 earlier on PATH may hide).
QString pythonWithSelenium() {
    for (const QString& python : {tool("python3"), QStringLiteral("/usr/bin/python3")}) {
        if (python.isEmpty() || !QFile::exists(python)) continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import selenium")});
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

bool accepts(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

// The two buses: their names, terminals and korvel-sim's arguments.
struct BusSpec {
    const char* name;
    const char* addresses;
    QStringList simArgs;
};
const std::array<BusSpec, 2> kBuses{{
    {"bus1", "150,151", {"--address", "150", "--address", "151"}},
    {"bus2", "160,161", {"--address", "160", "--address", "161"}},
}};

}  // namespace

// The status page in headless Chromium driven by Selenium (page_check.py), against the gateway
// and two buses of korvel-sim terminals as processes. The script asks for control lines at the
// simulators, for a simulator's stop and start, and for the gateway's; this harness does them.
class TestGatewayPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void pageInBrowser();
    void pageOverTls();
    void listsOnThePage();

private:
    void setLists(const QByteArray& step);
    void writeFiles();
    bool writeToken();
    bool startSim(int bus);
    bool startGateway();
    QByteArray serve(const QByteArray& request);
    QByteArray runScript(const QStringList& extra, int* status);

    QString m_python;
    QString m_browser;
    QString m_driver;
    QTemporaryDir m_dir;
    std::array<std::unique_ptr<Sim>, 2> m_sims;
    std::unique_ptr<GatewayRun> m_gateway;
    QStringList m_gatewayArgs;
    QByteArray m_gatewayLog;  // the standard error of the gateway's earlier runs
    QByteArrayList m_tokens;  // every token the gateway was given, the current one last
    QString m_tokenFile;
    quint16 m_httpPort = 0;
    QString m_url;  // the page's
    korvel::gateway::Status* m_lists = nullptr;  // the in-process status of listsOnThePage
};

void TestGatewayPage::initTestCase() {
    m_browser = tool("chromium");
    if (m_browser.isEmpty()) m_browser = tool("chromium-browser");
    m_driver = tool("chromedriver");
    if (m_browser.isEmpty() || m_driver.isEmpty())
        QSKIP(
            "chromium and chromedriver are not installed (apt-get install chromium "
            "chromium-driver): the status page's test needs a real browser");
    m_python = pythonWithSelenium();
    if (m_python.isEmpty())
        QSKIP(
            "no python3 can import selenium (apt-get install python3-selenium): the status "
            "page's test drives the browser with it");
    QVERIFY(m_dir.isValid());
}

// A simulator of `bus` whose pty is reached through a link of a fixed name, so that the gateway
// finds it again after a restart.
bool TestGatewayPage::startSim(int bus) {
    m_sims[bus] = std::make_unique<Sim>();
    const QString link = m_dir.path() + u'/' + QLatin1StringView(kBuses[bus].name);
    return m_sims[bus]->start(kBuses[bus].simArgs + QStringList{"--link", link});
}

// A new token of 32 random hex digits in the token file (mode 600).
bool TestGatewayPage::writeToken() {
    QByteArray random(16, 0);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
    m_tokens << random.toHex();
    QFile token(m_tokenFile);
    if (!token.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return token.write(m_tokens.last() + '\n') > 0;
}

// The token file and the gateway's config of the two buses.
void TestGatewayPage::writeFiles() {
    m_tokenFile = m_dir.path() + QStringLiteral("/token");
    QVERIFY(writeToken());
    QFile conf(m_dir.path() + QStringLiteral("/gateway.ini"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[gateway]\nname = hall-a\ndata = " + m_dir.path().toUtf8() + "/data\n");
    for (const BusSpec& bus : kBuses)
        conf.write(QByteArray("[") + bus.name + "]\nport = " + m_dir.path().toUtf8() + '/' +
                   bus.name + "\naddresses = " + bus.addresses +
                   "\ninterval = 20\ntimeout = 150\n");
    conf.close();
    m_httpPort = freePort();
    m_url = QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort);
    m_gatewayArgs = {"--config",     conf.fileName(),
                     "--http",       QStringLiteral("127.0.0.1:%1").arg(m_httpPort),
                     "--http-token", m_tokenFile};
}

bool TestGatewayPage::startGateway() {
    if (m_gateway) m_gatewayLog += m_gateway->err();
    m_gateway = std::make_unique<GatewayRun>();
    if (!m_gateway->start(m_gatewayArgs)) return false;
    return QTest::qWaitFor([this] { return accepts(m_httpPort) || !m_gateway->running(); },
                           15000) &&
           m_gateway->running();
}

// One "do ..." line of the script; the answer line. "do BUS LINE": a control line at that
// bus's simulator; "do stop|start BUS": the simulator ends (its pty and link go) or comes back;
// "do stop|start gateway": SIGTERM, or a start on the same port; "do retoken gateway": a
// restart with a new token.
QByteArray TestGatewayPage::serve(const QByteArray& request) {
    const QByteArrayList words = request.split(' ');
    const QByteArray target = words.value(1), object = words.value(2);
    int bus = -1;
    for (int i = 0; i < int(kBuses.size()); ++i)
        if (target == kBuses[i].name || object == kBuses[i].name) bus = i;
    if (bus >= 0 && target == kBuses[bus].name)
        return m_sims[bus]->control(request.mid(4 + target.size()).trimmed()).trimmed();
    if (bus >= 0 && target == "stop") {
        if (m_sims[bus]->control("quit").trimmed() != "ok") return "the simulator did not quit";
        const QFileInfo link(m_dir.path() + u'/' + QLatin1StringView(kBuses[bus].name));
        return QTest::qWaitFor([&] { return !QFileInfo(link.filePath()).isSymLink(); }, 10000)
                   ? "ok"
                   : "the simulator's link stayed";
    }
    if (target == "lists" && m_lists) {
        if (object != "applying" && object != "done") return "unknown step: " + object;
        setLists(object);
        return "ok";
    }
    if (bus >= 0 && target == "start") return startSim(bus) ? "ok" : "the simulator did not start";
    if (object == "gateway" && (target == "stop" || target == "retoken")) {
        m_gateway->kill(SIGTERM);
        if (!m_gateway->waitForEnd(15000)) return "the gateway did not stop";
        if (m_gateway->exitCode() != 0) return "the gateway ended with another status";
        if (target == "stop") return "ok";
        if (!writeToken()) return "the token file could not be written";
    }
    if (object == "gateway" && (target == "start" || target == "retoken"))
        return startGateway() ? "ok" : "the gateway did not start: " + m_gateway->err();
    return "unknown request: " + request;
}

// Runs the browser script with `extra` arguments to its end, carrying out what it asks for; its
// whole output.
QByteArray TestGatewayPage::runScript(const QStringList& extra, int* status) {
    QStringList args = {QString::fromUtf8(KORVEL_PAGE_SCRIPT),
                        "--url",
                        m_url,
                        "--token-file",
                        m_tokenFile,
                        "--browser",
                        m_browser,
                        "--driver",
                        m_driver};
    for (const BusSpec& bus : kBuses)
        args << "--bus" << QLatin1StringView(bus.name) + u'=' + QLatin1StringView(bus.addresses);
    args << extra;
    Child script;
    if (!script.start(m_python, args)) return "the browser script did not start";
    qsizetype done = 0;  // bytes of the script's output already handled
    while (QTest::qWaitFor(
        [&] { return script.out().indexOf('\n', done) >= 0 || !script.running(); }, 120000)) {
        const qsizetype end = script.out().indexOf('\n', done);
        if (end < 0) break;
        const QByteArray line = script.out().mid(done, end - done);
        done = end + 1;
        qInfo("%s", line.constData());
        if (line.startsWith("do ")) script.write(serve(line).replace('\n', "; ") + '\n');
    }
    if (!script.waitForEnd(10000)) {
        script.kill(SIGTERM);  // lets it close the browser before the SIGKILL of its holder
        script.waitForEnd(15000);
        return script.out() + "\nthe browser script hung";
    }
    *status = script.exitCode();
    return script.out() + script.err().right(2000);
}

// A wrong token sees nothing; two buses of terminals online; a card and a keypad code on the
// page within a second, without a reload; a silent bus offline and back; a record holding
// markup shown as text; a lost port; one column on a phone; a gateway restart shown and
// recovered from; a changed token sends the page to the sign-in form.
void TestGatewayPage::pageInBrowser() {
    for (int bus = 0; bus < int(kBuses.size()); ++bus) QVERIFY(startSim(bus));
    writeFiles();
    QVERIFY2(startGateway(), m_gateway->err().constData());
    const QString screenshot = qEnvironmentVariable("KORVEL_PAGE_SCREENSHOT");
    int status = -1;
    const QByteArray out =
        runScript(screenshot.isEmpty()
                      ? QStringList()
                      : QStringList{"--screenshot", QFileInfo(screenshot).absoluteFilePath()},
                  &status);
    QVERIFY2(status == 0 && out.contains("\npassed\n"), out.constData());
    for (const char* step :
         {"a wrong token sees nothing", "2 buses and their terminals online",
          "card 6ACB68E6 at bus2/161 on the page", "keypad 4711 at bus1/150",
          "the terminals of bus2 turned offline", "a record holding markup is shown as text",
          "the port of bus1 closed", "one column on a 390 px", "live again without a reload",
          "a new token: the page went to /login"})
        QVERIFY2(out.contains(step), step);
    for (const QByteArray& token : m_tokens)
        QVERIFY2(!(m_gatewayLog + m_gateway->err()).contains(token),
                 "a token appears in the gateway's log");
    if (!screenshot.isEmpty()) {
        QFile png(screenshot);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    }
}

void TestGatewayPage::cleanup() {
    m_gateway.reset();
    for (auto& sim : m_sims) sim.reset();
    m_gatewayLog.clear();
    m_tokens.clear();
}

// The page over TLS with a certificate for 127.0.0.1 made here, the one key the browser trusts
// (named by its SPKI hash): it loads over https, a wrong token sees nothing, the token signs in,
// the feed is live over wss and a card shows, the cookie is Secure; plain HTTP to the port gets
// no page.
void TestGatewayPage::pageOverTls() {
    if (tool("openssl").isEmpty())
        QSKIP("openssl is not installed (apt-get install openssl): it makes the certificate");
    const QString dir = m_dir.path() + QStringLiteral("/tls");
    QVERIFY(QDir().mkpath(dir));
    for (const QByteArray& error : {makeCa(dir, "ca"), makeServerCertificate(dir, "ca")})
        QVERIFY2(error.isEmpty(), error.constData());
    const QSslCertificate certificate = QSslCertificate::fromPath(dir + "/server.crt").value(0);
    QVERIFY(!certificate.isNull());
    const QByteArray spki =
        QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256)
            .toBase64();
    for (int bus = 0; bus < int(kBuses.size()); ++bus) QVERIFY(startSim(bus));
    writeFiles();
    m_url = QStringLiteral("https://127.0.0.1:%1").arg(m_httpPort);
    m_gatewayArgs << "--http-cert" << dir + "/server.crt"
                  << "--http-key" << dir + "/server.key";
    QVERIFY2(startGateway(), m_gateway->err().constData());
    int status = -1;
    const QByteArray out = runScript({"--spki", QString::fromLatin1(spki)}, &status);
    QVERIFY2(status == 0 && out.contains("\npassed\n"), out.constData());
    for (const char* step :
         {"a wrong token sees nothing", "2 buses and their terminals online",
          "an https page live over wss, its cookie Secure", "card 6ACB68E6 at bus2/161",
          "plain HTTP to the TLS port gets no HTTP answer and no page"})
        QVERIFY2(out.contains(step), step);
    QVERIFY2(m_gateway->err().contains("over TLS (token required)"), m_gateway->err().constData());
    QVERIFY2(!m_gateway->err().contains(m_tokens.last()), "the token appears in the gateway's log");
}

// The summaries of the terminal 150 of bus1 at a step of an apply of its cards: "applying"
// (10 still lacking, 3 refused so far), then "done" (counted); its meals done throughout.
void TestGatewayPage::setLists(const QByteArray& step) {
    korvel::gateway::ListSummary cards;
    cards.source = QStringLiteral("cards.csv");
    cards.appliedMs = QDateTime::currentMSecsSinceEpoch();
    cards.unchanged = 9000;
    cards.added = 990;
    cards.state = QString::fromLatin1(step);
    if (step == "applying") {
        cards.lacking = 10;
        cards.refused = 3;
        cards.detail = QStringLiteral("<b>refused</b> by the terminal");
    } else {
        cards.added = 1000;
        cards.counted = 10000;
    }
    korvel::gateway::ListSummary meals;
    meals.source = QStringLiteral("meals.csv");
    meals.appliedMs = cards.appliedMs;
    meals.state = QStringLiteral("done");
    meals.unchanged = 12;
    meals.counted = 12;
    m_lists->setListSummary(0, 150, QStringLiteral("cards"), cards);
    m_lists->setListSummary(0, 150, QStringLiteral("meals"), meals);
}

// The list summaries a keeper gives the status: in the row of their terminal, in words, with the
// source and the time as the title, and changed over /live without a reload. The status is fed
// here, in-process, behind the gateway's own server.
void TestGatewayPage::listsOnThePage() {
    korvel::gateway::BusConfig bus;
    bus.name = QLatin1StringView(kBuses[0].name);
    bus.port = QStringLiteral("/dev/null");
    bus.addressList = {150, 151};
    korvel::gateway::Status status(QStringLiteral("hall-a"), {bus});
    status.setPortOpen(0, true);
    m_lists = &status;
    m_tokenFile = m_dir.path() + QStringLiteral("/token");
    QVERIFY(writeToken());
    m_httpPort = freePort();
    m_url = QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort);
    korvel::gateway::HttpServer server(status, m_tokens.last());
    QString error;
    const auto address =
        korvel::gateway::parseHttpAddress(QStringLiteral("127.0.0.1:%1").arg(m_httpPort), &error);
    QVERIFY2(address, qPrintable(error));
    QVERIFY2(server.start(*address, nullptr, &error), qPrintable(error));
    status.start();
    int status_ = -1;
    const QByteArray out = runScript({"--lists"}, &status_);
    m_lists = nullptr;
    QVERIFY2(status_ == 0 && out.contains("\npassed\n"), out.constData());
    QVERIFY(out.contains("the cards and meals of bus1/150 shown, then changed without a reload"));
}

QTEST_GUILESS_MAIN(TestGatewayPage)
#include "tst_gateway_page.moc"
