#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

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

}  // namespace

// The status page in headless Chromium driven by Selenium (page_check.py), against the gateway
// and two buses of korvel-sim terminals as processes. The script asks for control lines at the
// simulators and for the gateway's stop and start; this harness carries them out.
class TestGatewayPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pageInBrowser();

private:
    void writeFiles();
    bool startGateway();
    QByteArray serve(const QByteArray& request);
    QByteArray runScript(const QString& screenshot, int* status);

    QString m_python;
    QString m_browser;
    QString m_driver;
    QTemporaryDir m_dir;
    Sim m_bus1, m_bus2;
    std::unique_ptr<GatewayRun> m_gateway;
    QStringList m_gatewayArgs;
    QByteArray m_token;
    QString m_tokenFile;
    quint16 m_httpPort = 0;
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

bool TestGatewayPage::startGateway() {
    m_gateway = std::make_unique<GatewayRun>();
    if (!m_gateway->start(m_gatewayArgs)) return false;
    return QTest::qWaitFor([this] { return accepts(m_httpPort) || !m_gateway->running(); },
                           15000) &&
           m_gateway->running();
}

// One "do TARGET LINE" line of the script: a control line at a bus's simulator, or the
// gateway stopped (SIGTERM) or started again on the same port. The answer line.
QByteArray TestGatewayPage::serve(const QByteArray& request) {
    const QByteArray target = request.split(' ').value(1);
    const QByteArray line = request.mid(4 + target.size()).trimmed();
    if (target == "bus1" || target == "bus2") {
        Sim& sim = target == "bus1" ? m_bus1 : m_bus2;
        return sim.control(line).trimmed().replace('\n', "; ");
    }
    if (target == "gateway" && line == "stop") {
        m_gateway->kill(SIGTERM);
        if (!m_gateway->waitForEnd(15000)) return "the gateway did not stop";
        return m_gateway->exitCode() == 0 ? "ok" : "the gateway ended with another status";
    }
    if (target == "gateway" && line == "start")
        return startGateway() ? "ok" : "the gateway did not start: " + m_gateway->err();
    return "unknown request: " + request;
}

// Writes the token file (32 random hex digits, mode 600) and the gateway's config of two buses.
void TestGatewayPage::writeFiles() {
    QByteArray random(16, 0);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
    m_token = random.toHex();
    m_tokenFile = m_dir.path() + QStringLiteral("/token");
    QFile token(m_tokenFile);
    QVERIFY(token.open(QIODevice::WriteOnly));
    token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    token.write(m_token + '\n');
    token.close();
    QFile conf(m_dir.path() + QStringLiteral("/gateway.ini"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[gateway]\nname = hall-a\ndata = " + m_dir.path().toUtf8() + "/data\n");
    for (const auto& [name, sim, list] :
         {std::tuple{"bus1", &m_bus1, "150,151"}, std::tuple{"bus2", &m_bus2, "160,161"}})
        conf.write(QByteArray("[") + name + "]\nport = " + sim->name().toUtf8() +
                   "\naddresses = " + list + "\ninterval = 20\ntimeout = 150\n");
    conf.close();
    m_httpPort = freePort();
    m_gatewayArgs = {"--config",     conf.fileName(),
                     "--http",       QStringLiteral("127.0.0.1:%1").arg(m_httpPort),
                     "--http-token", m_tokenFile};
}

// Runs the browser script to its end, carrying out what it asks for; its whole output.
QByteArray TestGatewayPage::runScript(const QString& screenshot, int* status) {
    QStringList args = {QString::fromUtf8(KORVEL_PAGE_SCRIPT),
                        "--url",
                        QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort),
                        "--token-file",
                        m_tokenFile,
                        "--browser",
                        m_browser,
                        "--driver",
                        m_driver,
                        "--bus",
                        "bus1=150,151",
                        "--bus",
                        "bus2=160,161"};
    if (!screenshot.isEmpty()) args << "--screenshot" << screenshot;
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
        if (line.startsWith("do ")) script.write(serve(line) + '\n');
    }
    if (!script.waitForEnd(10000)) return script.out() + "\nthe browser script hung";
    *status = script.exitCode();
    return script.out() + script.err().right(2000);
}

// A wrong token sees nothing; two buses of terminals online; a card and a keypad code on the
// page within a second, without a reload; a record holding markup shown as text; a silent bus
// offline and back; one column on a phone; a gateway restart shown and recovered from.
void TestGatewayPage::pageInBrowser() {
    QVERIFY(m_bus1.start({"--address", "150", "--address", "151"}));
    QVERIFY(m_bus2.start({"--address", "160", "--address", "161"}));
    writeFiles();
    QVERIFY2(startGateway(), m_gateway->err().constData());
    const QString screenshot = qEnvironmentVariable("KORVEL_PAGE_SCREENSHOT");
    int status = -1;
    const QByteArray out = runScript(
        screenshot.isEmpty() ? screenshot : QFileInfo(screenshot).absoluteFilePath(), &status);
    QVERIFY2(status == 0 && out.contains("\npassed\n"), out.constData());
    for (const char* step :
         {"a wrong token sees nothing", "2 buses and their terminals online",
          "card 6ACB68E6 at bus2/161 on the page", "keypad 4711 at bus1/150",
          "a record holding markup is shown as text", "the terminals of bus2 turned offline",
          "one column on a 390 px", "the page live again without a reload"})
        QVERIFY2(out.contains(step), step);
    QVERIFY2(!m_gateway->err().contains(m_token), "the token appears in the gateway's log");
    if (!screenshot.isEmpty()) {
        QFile png(screenshot);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    }
}

QTEST_GUILESS_MAIN(TestGatewayPage)
#include "tst_gateway_page.moc"
