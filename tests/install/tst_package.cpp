/*
 * Checks the built Debian package from end to end. initTestCase finds the newest korvel_*.deb in
 * the build folder and skips when it is missing or older than the built console. Otherwise it
 * unpacks the package with dpkg-deb into a temporary root that the later slots read from.
 * Data-driven slots take their rows from programNames(), so korvel and korvel-gateway add rows
 * only when the build has them. Each external tool or installed program is started through run()
 * with m_env, which forces offscreen Qt, a C.UTF-8 locale and a private config home. lifeCycle
 * installs with dpkg into a second fresh root and needs root.
 */
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "korvel/Version.h"

namespace {

// The outcome of one process. finished is false when the time limit ran out, and code stays -1
// unless the process exited normally. report() joins stdout and then stderr for failure messages.
struct Run {
    bool finished = false;
    int code = -1;
    QByteArray out;
    QByteArray err;
    QString report() const { return QString::fromLocal8Bit(out + err); }
};

// Runs `program` to its end (at most `seconds`), stdout and stderr apart; a program still
// running then is killed by its pid.
Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        int seconds = 60) {
    QProcess process;
    process.setProcessEnvironment(env);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, args);
    Run r;
    // A finished signal already caught before wait() starts listening leaves the spy non-empty, so
    // such a run still counts as finished.
    r.finished = finished.wait(seconds * 1000) || !finished.isEmpty();
    if (!r.finished) {
        // Killed, then waited for, so the exit status reads as a crash and the output buffered so
        // far can still be read.
        process.kill();
        process.waitForFinished();
    }
    // A crash or a kill gives -1, so every check for code 0 fails on it as well.
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// Searches PATH and returns an empty string when nothing is found. The test slots check for that
// and skip.
QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

}  // namespace

// The Debian package the build made (cmake --build build --target package), unpacked into a
// fresh root: its files, its control fields, its programs run from where they are installed,
// and the verdicts of lintian, appstreamcli, desktop-file-validate and man on it.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void files_data();
    void files();
    void control();
    void programs_data();
    void programs();
    void screenshot();
    void lintian();
    void validators_data();
    void validators();
    void manPages_data();
    void manPages();
    void lifeCycle();

private:
    // Turns a package-relative path such as usr/bin/korvel-sim into its place under the unpacked
    // root.
    QString installed(const QString& path) const { return m_root.filePath(path); }
    // The programs of the build: korvel joins once the build has it.
    QStringList programNames() const;

    // The root the package is unpacked into. It also holds the screenshots and the home used as
    // XDG_CONFIG_HOME, and it is deleted together with the test object.
    QTemporaryDir m_root;
    // The newest matching .deb, set by initTestCase and passed to dpkg-deb, lintian and dpkg.
    QString m_deb;
    // The environment for every run. It is set once in initTestCase and copied wherever a test
    // needs to change it.
    QProcessEnvironment m_env;
};

// The two names listed unconditionally come first. korvel and korvel-gateway are appended only
// when their binaries exist in the build's bin folder, so their rows and checks follow what was
// built.
QStringList TestPackage::programNames() const {
    QStringList names = {QStringLiteral("korvel-console"), QStringLiteral("korvel-sim")};
    if (QFileInfo::exists(QStringLiteral(KORVEL_BUILD_DIR "/bin/korvel")))
        names << QStringLiteral("korvel");
    if (QFileInfo::exists(QStringLiteral(KORVEL_BUILD_DIR "/bin/korvel-gateway")))
        names << QStringLiteral("korvel-gateway");
    return names;
}

void TestPackage::initTestCase() {
    const QDir build(QStringLiteral(KORVEL_BUILD_DIR));
    const QFileInfoList debs =
        build.entryInfoList({QStringLiteral("korvel_*.deb")}, QDir::Files, QDir::Time);
    if (debs.isEmpty())
        QSKIP(
            "no korvel_*.deb in the build folder: make it first with "
            "`cmake --build build --target package`");
    m_deb = debs.first().filePath();
    const QFileInfo console(QStringLiteral(KORVEL_BUILD_DIR "/bin/korvel-console"));
    // Skips rather than fails when the newest package has a different version in its name, or was
    // made before the console binary. Its contents would then not match the build under test.
    if (!debs.first().fileName().startsWith(QStringLiteral("korvel_" KORVEL_DEB_VERSION "_")) ||
        debs.first().lastModified() < console.lastModified())
        QSKIP(
            "the package in the build folder is older than the build: make it again with "
            "`cmake --build build --target package`");
    if (tool("dpkg-deb").isEmpty()) QSKIP("dpkg-deb (dpkg) is not installed");
    QVERIFY(m_root.isValid());

    m_env = QProcessEnvironment::systemEnvironment();
    // Offscreen lets the GUI programs start without a display. A fixed LC_ALL keeps their output
    // independent of the machine's locale.
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Removed so that a value in the caller's shell cannot pick the language; screenshot sets
    // KORVEL_LANGUAGE itself where it needs it.
    m_env.remove(QStringLiteral("KORVEL_LANGUAGE"));
    m_env.remove(QStringLiteral("KORVEL_TRANSLATIONS"));
    // No settings of the machine's user: the programs see only what the package brings.
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("home")));
    // dpkg-deb -x only extracts the files: no maintainer script runs and no dpkg database is
    // touched.
    const Run x = run(tool("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root.path()}, m_env);
    QVERIFY2(x.finished && x.code == 0, qPrintable(x.report()));
}

// Each program gives two rows: its binary, which must be executable, and its gzipped man page,
// which must not be.
void TestPackage::files_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    for (const QString& program : programNames()) {
        QTest::addRow("%s", qPrintable(program)) << "usr/bin/" + program << true;
        QTest::addRow("%s.1", qPrintable(program))
            << "usr/share/man/man1/" + program + ".1.gz" << false;
    }
    const char* const data[] = {
        "usr/share/applications/org.korvel.console.desktop",
        "usr/share/icons/hicolor/scalable/apps/org.korvel.console.svg",
        "usr/share/metainfo/org.korvel.console.metainfo.xml",
        "usr/share/doc/korvel/copyright",
        "usr/share/doc/korvel/changelog.gz",
        "usr/share/doc/korvel/README.md",
        "usr/share/doc/korvel/install.md",
        "usr/share/doc/korvel/sim/README.md",
        "usr/share/doc/korvel/examples/korvel-console.ini",
        "usr/share/korvel/translations/korvel_console_en.qm",
        "usr/share/doc/korvel/docs/glossary.md",
    };
    // The path doubles as the row name, so a failure names the missing file.
    for (const char* path : data) QTest::newRow(path) << QString::fromLatin1(path) << false;
    // korvel's network transport, loaded when a port name asks for it.
    if (programNames().contains(QStringLiteral("korvel")))
        QTest::newRow("korvel-netport.so")
            << QStringLiteral("usr/" KORVEL_MODULE_DIR "/korvel-netport.so") << false;
    // The gateway rows cover its systemd unit, its sysusers entry, its installed config and the
    // sample copy of that config.
    if (programNames().contains(QStringLiteral("korvel-gateway"))) {
        for (const char* path :
             {"lib/systemd/system/korvel-gateway.service", "usr/lib/sysusers.d/korvel.conf",
              "etc/korvel/gateway.ini", "usr/share/doc/korvel/examples/gateway.ini"})
            QTest::newRow(path) << QString::fromLatin1(path) << false;
    }
}

void TestPackage::files() {
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path + " is not in the package"));
    // The check runs both ways: a data file with an execute bit fails just as a program without
    // one does.
    QCOMPARE(file.isExecutable(), executable);
}

void TestPackage::control() {
    // The sample key settings are documentation only: installing puts no console settings in
    // place. The one file under /etc is the gateway's config, a conffile without key or password.
    const QStringList etc =
        QDir(installed(QStringLiteral("etc"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // /etc must hold exactly the korvel folder when the gateway is built, and nothing at all
    // otherwise.
    QCOMPARE(etc, programNames().contains(QStringLiteral("korvel-gateway"))
                      ? QStringList{QStringLiteral("korvel")}
                      : QStringList{});
    if (!etc.isEmpty()) {
        // Exactly one file in etc/korvel, so no console settings or keys are installed beside the
        // gateway config.
        QCOMPARE(QDir(installed(QStringLiteral("etc/korvel"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("gateway.ini")});
        const Run conffiles = run(
            tool("dpkg-deb"), {QStringLiteral("-I"), m_deb, QStringLiteral("conffiles")}, m_env);
        // dpkg-deb -I prints the conffiles control member, which must list this one path and
        // nothing else.
        QCOMPARE(conffiles.out.trimmed(), QByteArray("/etc/korvel/gateway.ini"));
    }
    // dpkg-deb -f prints each named control field as a "Name: value" line.
    const Run r =
        run(tool("dpkg-deb"),
            {QStringLiteral("-f"), m_deb, QStringLiteral("Package"), QStringLiteral("Version"),
             QStringLiteral("Section"), QStringLiteral("Maintainer"), QStringLiteral("Depends")},
            m_env);
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    const QString fields = QString::fromUtf8(r.out);
    // The trailing newline pins the whole value, so a package named, for example, korvel-x would
    // not match.
    QVERIFY2(fields.contains(QStringLiteral("Package: korvel\n")), qPrintable(fields));
    QVERIFY2(fields.contains(QStringLiteral("Version: " KORVEL_DEB_VERSION "\n")),
             qPrintable(fields));
    QVERIFY2(fields.contains(QStringLiteral("Section: electronics\n")), qPrintable(fields));
    // Requires a name followed by an e-mail address in angle brackets.
    QVERIFY2(fields.contains(QRegularExpression(QStringLiteral("Maintainer: .+ <.+@.+>"))),
             qPrintable(fields));
    // From dpkg-shlibdeps (the libraries the programs link), and the platform plugins Qt loads.
    for (const char* package : {"libqt6widgets6", "libqt6serialport6", "libc6", "qt6-qpa-plugins"})
        QVERIFY2(fields.contains(QString::fromLatin1(package)), qPrintable(fields));
    // The gateway adds its own database and messaging libraries to Depends.
    if (programNames().contains(QStringLiteral("korvel-gateway"))) {
        for (const char* package : {"libqt6sql6-sqlite", "libmosquitto1", "libpq5"})
            QVERIFY2(fields.contains(QString::fromLatin1(package)), qPrintable(fields));
    }
}

void TestPackage::programs_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");  // a line the output must hold
    // --version must print a line that starts with the program name, a space and korvel::kVersion.
    for (const QString& program : programNames())
        QTest::addRow("%s --version", qPrintable(program))
            << program << QStringList{QStringLiteral("--version")}
            << program + u' ' + QString::fromLatin1(korvel::kVersion);
    // One option line of each program's --help stands for the whole text. The leading two spaces
    // match the help layout.
    QTest::newRow("korvel-sim --help")
        << QStringLiteral("korvel-sim") << QStringList{QStringLiteral("--help")}
        << QStringLiteral("  --address <N[@BAUD]>");
    QTest::newRow("korvel-console --help")
        << QStringLiteral("korvel-console") << QStringList{QStringLiteral("--help")}
        << QStringLiteral("  --port <N=DEVICE>");
    // --speed, the config key's name, and -b and --baud, which installed scripts and units use.
    if (programNames().contains(QStringLiteral("korvel-gateway")))
        QTest::newRow("korvel-gateway --help")
            << QStringLiteral("korvel-gateway") << QStringList{QStringLiteral("--help")}
            << QStringLiteral("  -b, --speed, --baud <BAUD>");
}

void TestPackage::programs() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    const Run r = run(installed("usr/bin/" + program), args, m_env);
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    // Each line is matched by prefix, so an option's description may follow it on the same line.
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n');
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [&](const QString& l) { return l.startsWith(output); }),
             qPrintable(r.report()));
}

// The installed console starts offscreen with the sample settings the package brings, and
// draws its window into a PNG.
void TestPackage::screenshot() {
    const QString png = m_root.filePath(QStringLiteral("window.png"));
    const Run r =
        run(installed(QStringLiteral("usr/bin/korvel-console")),
            {QStringLiteral("--settings"),
             installed(QStringLiteral("usr/share/doc/korvel/examples/korvel-console.ini")),
             QStringLiteral("--screenshot"), png},
            m_env);
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    const QImage image(png);
    QVERIFY2(!image.isNull(), "the screenshot is no PNG");
    // The image must be larger than 400 by 300, which rejects an empty or collapsed window.
    QVERIFY(image.width() > 400 && image.height() > 300);

    // In English, from the translation the package installed: the same window, other captions.
    const QString english = m_root.filePath(QStringLiteral("window-en.png"));
    const Run en =
        run(installed(QStringLiteral("usr/bin/korvel-console")),
            {QStringLiteral("--settings"),
             installed(QStringLiteral("usr/share/doc/korvel/examples/korvel-console.ini")),
             QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--screenshot"),
             english},
            m_env);
    QVERIFY2(en.finished && en.code == 0, qPrintable(en.report()));
    const QImage englishImage(english);
    // Same size but different pixels: the translation changes only the captions, not the layout.
    QCOMPARE(englishImage.size(), image.size());
    QVERIFY(englishImage != image);

    // The system's locale never chooses the language; KORVEL_LANGUAGE does, as --language.
    auto shot = [&](const QString& name, const QProcessEnvironment& env) {
        const QString file = m_root.filePath(name);
        const Run r =
            run(installed(QStringLiteral("usr/bin/korvel-console")),
                {QStringLiteral("--settings"),
                 installed(QStringLiteral("usr/share/doc/korvel/examples/korvel-console.ini")),
                 QStringLiteral("--screenshot"), file},
                env);
        return r.finished && r.code == 0 ? QImage(file) : QImage();
    };
    // An English system locale through every usual variable must leave the window exactly as in
    // the default run.
    QProcessEnvironment englishLocale = m_env;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        englishLocale.insert(QString::fromLatin1(variable), QStringLiteral("en_US.UTF-8"));
    englishLocale.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    QCOMPARE(shot(QStringLiteral("window-locale.png"), englishLocale), image);
    // KORVEL_LANGUAGE=en must give the same pixels as --language en.
    QProcessEnvironment fromVariable = m_env;
    fromVariable.insert(QStringLiteral("KORVEL_LANGUAGE"), QStringLiteral("en"));
    QCOMPARE(shot(QStringLiteral("window-variable.png"), fromVariable), englishImage);

    // A program without its translation file says so and stops, rather than show Turkish.
    const QString bare = m_root.filePath(QStringLiteral("bare/bin/korvel-console"));
    // A copy of the binary under bare/, away from the unpacked usr/share tree.
    QVERIFY(QDir().mkpath(QFileInfo(bare).path()));
    QVERIFY(QFile::copy(installed(QStringLiteral("usr/bin/korvel-console")), bare));
    const Run missing = run(bare, {QStringLiteral("--language"), QStringLiteral("en")}, m_env);
    // Exit status 2 and this message on stderr are what the run must show when the .qm file cannot
    // be loaded.
    QVERIFY2(missing.finished && missing.code == 2 &&
                 missing.err.contains("cannot load korvel_console_en.qm"),
             qPrintable(missing.report()));

    // A language with no translation also ends with status 2, but with its own message.
    const Run unknown = run(installed(QStringLiteral("usr/bin/korvel-console")),
                            {QStringLiteral("--language"), QStringLiteral("de")}, m_env);
    QVERIFY2(unknown.finished && unknown.code == 2 && unknown.err.contains("\"de\" is no language"),
             qPrintable(unknown.report()));
}

void TestPackage::lintian() {
    const QString lintian = tool("lintian");
    if (lintian.isEmpty()) QSKIP("lintian is not installed");
    const Run r =
        run(lintian, {QStringLiteral("--fail-on"), QStringLiteral("error"), m_deb}, m_env, 110);
    QVERIFY2(r.finished, "lintian did not finish");
    // --fail-on error makes errors change the exit status. The output is also scanned for an "E: "
    // tag at the start of any line, the first line included.
    QVERIFY2(r.code == 0 && !r.out.contains("\nE: ") && !r.out.startsWith("E: "),
             qPrintable(r.report()));
}

// Each row names a validator found on PATH and the installed file it checks.
void TestPackage::validators_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("AppStream metadata")
        << QStringLiteral("appstreamcli")
        << QStringList{
               QStringLiteral("validate"), QStringLiteral("--no-net"),
               installed(QStringLiteral("usr/share/metainfo/org.korvel.console.metainfo.xml"))};
    QTest::newRow("desktop entry")
        << QStringLiteral("desktop-file-validate")
        << QStringList{
               installed(QStringLiteral("usr/share/applications/org.korvel.console.desktop"))};
}

void TestPackage::validators() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    // A validator that is not installed skips only its own row.
    const QString path = tool(qPrintable(program));
    if (path.isEmpty()) QSKIP(qPrintable(program + " is not installed"));
    const Run r = run(path, args, m_env);
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    // Both report warnings (and desktop-file-validate hints) with exit status 0: none is wanted.
    static const QRegularExpression complaint(QStringLiteral("^[EW]: |: (error|warning|hint): "),
                                              QRegularExpression::MultilineOption);
    QVERIFY2(!QString::fromUtf8(r.out + r.err).contains(complaint), qPrintable(r.report()));
}

// One row per built program, each with its own man page.
void TestPackage::manPages_data() {
    QTest::addColumn<QString>("program");
    for (const QString& program : programNames()) QTest::newRow(qPrintable(program)) << program;
}

// Each page renders without a complaint from man or groff and has the sections we write.
void TestPackage::manPages() {
    QFETCH(QString, program);
    const QString man = tool("man");
    if (man.isEmpty()) QSKIP("man (man-db) is not installed");
    QProcessEnvironment env = m_env;
    // MANPAGER=cat writes the rendered page to stdout without a pager. MANWIDTH fixes the line
    // width for the layout checks below.
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // plain ASCII hyphens
    const Run r =
        run(man, {QStringLiteral("-l"), installed("usr/share/man/man1/" + program + ".1.gz")}, env);
    // Any text on stderr counts as a complaint from man or groff and fails the row.
    QVERIFY2(r.finished && r.code == 0 && r.err.isEmpty(), qPrintable(r.report()));
    const QString page = QString::fromUtf8(r.out);
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES"})
        QVERIFY2(page.contains(QRegularExpression(u'^' + QString::fromLatin1(section) + u'$',
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(program + ": no section " + section + "\n" + page));
    // The rendered NAME line: indentation, the program name, a hyphen and then a description.
    const QRegularExpression name(
        QStringLiteral("^ +") + QRegularExpression::escape(program) + QStringLiteral(" +- +\\S"),
        QRegularExpression::MultilineOption);
    QVERIFY2(page.contains(name), qPrintable(page));
    QVERIFY2(page.contains(QString::fromLatin1(korvel::kVersion)), qPrintable(page));
}

// dpkg installs, upgrades (the same package again), removes and purges the package in a fresh
// root: dpkg --root runs the maintainer scripts with DPKG_ROOT, as when an image is built. The
// user is made, installing does not enable the service, an upgrade keeps it enabled, removal
// disables it and a purge deletes its state. No systemd runs here: starting and stopping are not
// seen.
void TestPackage::lifeCycle() {
    if (!programNames().contains(QStringLiteral("korvel-gateway")))
        QSKIP("korvel-gateway is not built: the package has no service");
    // getuid is the real user, so running under sudo counts as root.
    if (::getuid() != 0) QSKIP("dpkg --root needs root to give the package's files their owners");
    for (const char* name : {"dpkg", "deb-systemd-helper", "systemctl", "systemd-sysusers"})
        if (tool(name).isEmpty())
            QSKIP(qPrintable(QString::fromLatin1(name) + " is not installed"));
    QTemporaryDir dir;
    const QDir root(dir.path());
    // An empty dpkg database, made of the admin folders and the empty status and available files
    // that dpkg expects under --root.
    for (const char* admin : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        QVERIFY(root.mkpath(QString::fromLatin1(admin)));
    for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) {
        QFile f(root.filePath(QString::fromLatin1(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // --force-script-chrootless runs the maintainer scripts without a chroot, and --force-depends
    // lets installing go on although the fresh root has no dependencies. --log=/dev/null keeps a
    // log out of the root.
    const auto dpkg = [&](const QStringList& args) {
        return run(
            tool("dpkg"),
            QStringList{"--root=" + root.path(), QStringLiteral("--force-script-chrootless"),
                        QStringLiteral("--force-depends"), QStringLiteral("--log=/dev/null")} +
                args,
            m_env, 120);
    };
    // The Status field of dpkg --status, or an empty string when dpkg exits non-zero, as it does
    // for a purged package.
    const auto status = [&] {
        const Run r = dpkg({QStringLiteral("--status"), QStringLiteral("korvel")});
        static const QRegularExpression line(QStringLiteral("^Status: (.*)$"),
                                             QRegularExpression::MultilineOption);
        return r.code == 0 ? line.match(QString::fromUtf8(r.out)).captured(1) : QString();
    };
    const auto file = [&](const char* path) {
        return QFileInfo(root.filePath(QString::fromLatin1(path)));
    };
    // The enable symlink that systemctl creates; its presence is what "enabled" means in this
    // test.
    const char* const wants = "etc/systemd/system/multi-user.target.wants/korvel-gateway.service";
    const char* const unit = "lib/systemd/system/korvel-gateway.service";
    const char* const store = "var/lib/korvel/korvel.db";
    const char* const config = "etc/korvel/gateway.ini";

    // Installed: the user korvel, in dialout; the unit there but not enabled.
    Run r = dpkg({QStringLiteral("--install"), m_deb});
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    QCOMPARE(status(), QStringLiteral("install ok installed"));
    QFile passwd(root.filePath(QStringLiteral("etc/passwd"))),
        group(root.filePath(QStringLiteral("etc/group")));
    QVERIFY(passwd.open(QIODevice::ReadOnly) && group.open(QIODevice::ReadOnly));
    // A passwd line for korvel with a numeric uid and gid.
    QVERIFY(QString::fromUtf8(passwd.readAll())
                .contains(QRegularExpression(QStringLiteral("^korvel:x:[0-9]+:[0-9]+:"),
                                             QRegularExpression::MultilineOption)));
    // korvel must appear as a whole entry in dialout's member list, whether it comes first, in the
    // middle or last.
    QVERIFY(QString::fromUtf8(group.readAll())
                .contains(QRegularExpression(QStringLiteral("^dialout:x:[0-9]+:(.*,)?korvel(,|$)"),
                                             QRegularExpression::MultilineOption)));
    QVERIFY(file(unit).isFile());
    QVERIFY(!file(wants).isSymLink());

    // Enabled by the operator, and a store made by the service.
    r = run(tool("systemctl"),
            {"--root=" + root.path(), QStringLiteral("enable"),
             QStringLiteral("korvel-gateway.service")},
            m_env);
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    QVERIFY(file(wants).isSymLink());
    // A file at the store's path lets the later steps see whether it is kept or deleted.
    QVERIFY(root.mkpath(QStringLiteral("var/lib/korvel")));
    QFile db(file(store).filePath());
    QVERIFY(db.open(QIODevice::WriteOnly) && db.write("records") == 7);
    db.close();

    // Upgraded: still enabled, the store kept.
    r = dpkg({QStringLiteral("--install"), m_deb});
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    QCOMPARE(status(), QStringLiteral("install ok installed"));
    QVERIFY(file(wants).isSymLink());
    QVERIFY(file(store).isFile());

    // Removed: disabled and the unit gone; the config and the store kept.
    r = dpkg({QStringLiteral("--remove"), QStringLiteral("korvel")});
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    // This status means the package is removed and its conffiles are still there.
    QCOMPARE(status(), QStringLiteral("deinstall ok config-files"));
    QVERIFY(!file(wants).isSymLink());
    QVERIFY(!file(unit).exists());
    QVERIFY(file(config).isFile());
    QVERIFY(file(store).isFile());

    // Purged: the config, the store and deb-systemd-helper's record of the unit gone.
    r = dpkg({QStringLiteral("--purge"), QStringLiteral("korvel")});
    QVERIFY2(r.finished && r.code == 0, qPrintable(r.report()));
    // After a purge dpkg no longer knows the package, so status() returns an empty string.
    QCOMPARE(status(), QString());
    QVERIFY(!file(config).exists());
    QVERIFY(!file("var/lib/korvel").exists());
    QVERIFY(!file("var/lib/systemd/deb-systemd-helper-enabled/korvel-gateway.service.dsh-also")
                 .exists());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
