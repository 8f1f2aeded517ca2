// The layers of docs/architecture.md, read from the `#include "..."` lines of every source file:
// no folder includes one its rule forbids, and the gateway's files include each other without a
// cycle. The checker itself is tried on small trees that break each rule.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "tests/architecture/LayerCheck.h"

using namespace korvel::layercheck;

using FileMap = QMap<QString, QByteArray>;
// Registers the path-to-text map with the meta-type system so that QTest can carry it as a data
// column.
Q_DECLARE_METATYPE(FileMap)

namespace {

// These top folders are read both from the project and from each test tree; a test tree need not
// hold all of them.
const QStringList kFolders{"link",     "protocol", "host", "capture", "console",
                           "commands", "app",      "cli",  "gateway", "sim"};

// Writes `files` (path -> text) under `dir`.
bool writeTree(const QTemporaryDir& dir, const FileMap& files) {
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = dir.filePath(it.key());
        // Each file's folder is made first, because keys such as "link/engine/Link.cpp" name
        // nested paths.
        if (!QDir().mkpath(QFileInfo(path).path())) return false;
        QFile f(path);
        // A short write counts as a failure, so a tree is never tested half-written.
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size()) return false;
    }
    return true;
}

}  // namespace

class TestLayers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rules_data();
    void rules();
    void gatewayWithoutCycle();
    void checker_data();
    void checker();

private:
    QList<Include> m_includes;
};

void TestLayers::initTestCase() {
    // The project is read once for all rows. If KORVEL_SOURCE_ROOT does not name the source root,
    // nothing is read and every rule row fails its no-includes check.
    m_includes = readIncludes(QStringLiteral(KORVEL_SOURCE_ROOT), kFolders);
}

void TestLayers::rules_data() {
    QTest::addColumn<QString>("folder");
    // There is one row per layer rule, named after its folder, so a new rule is checked without
    // any change to this test.
    for (const LayerRule& rule : layerRules())
        QTest::newRow(qPrintable(rule.folder)) << rule.folder;
}

// Each rule over the project's own files; a folder whose includes were not read would pass
// unseen, so each must have some.
void TestLayers::rules() {
    QFETCH(QString, folder);
    QList<Include> inFolder;
    for (const Include& inc : m_includes)
        if (inc.file.startsWith(folder + u'/')) inFolder << inc;
    QVERIFY2(!inFolder.isEmpty(), qPrintable(folder + QStringLiteral("/: no includes read")));
    const QStringList found = layerViolations(inFolder);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

void TestLayers::gatewayWithoutCycle() {
    // Cycles are looked for only in gateway/; other folders are not searched.
    const QStringList cycles = includeCycles(m_includes, QStringLiteral("gateway"));
    QVERIFY2(cycles.isEmpty(),
             qPrintable(QStringLiteral("include cycles in gateway/:\n") + cycles.join(u'\n')));
}

void TestLayers::checker_data() {
    QTest::addColumn<FileMap>("files");
    QTest::addColumn<QStringList>("violations");
    QTest::addColumn<QStringList>("cycles");  // in gateway/

    // No include here points upward: host may include link and protocol, gateway may include host,
    // and console may include capture. The targets need not exist, since only the include text is
    // read.
    QTest::newRow("downward only: nothing")
        << FileMap{{"host/Job.h", "#include \"link/engine/Link.h\"\n#include \"protocol/V.h\"\n"},
                   {"gateway/Bus.cpp", "#include \"gateway/Bus.h\"\n#include \"host/Job.h\"\n"},
                   {"gateway/Bus.h", "#include \"protocol/RequestPlan.h\"\n"},
                   {"console/Row.h", "#include \"capture/Frame.h\"\n"}}
        << QStringList{} << QStringList{};
    // The include is the file's third line: the angle-bracket include on the first line is not
    // read and the second line is blank.
    QTest::newRow("link includes protocol")
        << FileMap{{"link/engine/Link.cpp", "#include <QString>\n\n#include \"protocol/V.h\"\n"}}
        << QStringList{"link/engine/Link.cpp:3: includes protocol/V.h (link/ includes nothing "
                       "above it)"}
        << QStringList{};
    // Blanks before and after '#' still make an include, which is found on the file's second line.
    QTest::newRow("protocol includes the command line")
        << FileMap{{"protocol/Plan.h", "#pragma once\n  #  include \"cli/Reporter.h\"\n"}}
        << QStringList{"protocol/Plan.h:2: includes cli/Reporter.h (protocol/ includes nothing "
                       "above it)"}
        << QStringList{};
    QTest::newRow("host includes a program")
        << FileMap{{"host/Scan.cpp", "#include \"gateway/Status.h\"\n"}}
        << QStringList{"host/Scan.cpp:1: includes gateway/Status.h (host/ includes nothing of the "
                       "window or the programs)"}
        << QStringList{};
    QTest::newRow("console includes commands")
        << FileMap{{"console/Form.h", "#include \"commands/core/Context.h\"\n"}}
        << QStringList{"console/Form.h:1: includes commands/core/Context.h (console/ includes "
                       "nothing of commands/)"}
        << QStringList{};
    // The commented-out include is not read. cli/Main.cpp sorts before gateway/Bus.h, so its
    // violation comes first. Includes that cross folders never form a gateway cycle.
    QTest::newRow("gateway and cli include each other")
        << FileMap{{"gateway/Bus.h", "#include \"cli/Reporter.h\"\n"},
                   {"cli/Main.cpp", "// #include \"gateway/No.h\"\n#include \"gateway/Bus.h\"\n"}}
        << QStringList{"cli/Main.cpp:2: includes gateway/Bus.h (cli/ includes nothing of "
                       "gateway/)",
                       "gateway/Bus.h:1: includes cli/Reporter.h (gateway/ includes nothing of "
                       "cli/)"}
        << QStringList{};
    QTest::newRow("two gateway headers include each other")
        << FileMap{{"gateway/A.h", "#pragma once\n#include \"gateway/B.h\"\n"},
                   {"gateway/B.h", "#include \"gateway/A.h\"\n"}}
        << QStringList{}
        << QStringList{"gateway/A -> gateway/B -> gateway/A (gateway/A.h:2, gateway/B.h:1)"};
    // Each source includes its own header, which is no edge, and the other's header, which links
    // the two units both ways. The cycle therefore cites each source's second line.
    QTest::newRow("two sources include each other's header")
        << FileMap{{"gateway/X.cpp", "#include \"gateway/X.h\"\n#include \"gateway/Y.h\"\n"},
                   {"gateway/X.h", "#pragma once\n"},
                   {"gateway/Y.cpp", "#include \"gateway/Y.h\"\n#include \"gateway/X.h\"\n"},
                   {"gateway/Y.h", "#pragma once\n"}}
        << QStringList{}
        << QStringList{"gateway/X -> gateway/Y -> gateway/X (gateway/X.cpp:2, gateway/Y.cpp:2)"};
    // The include of host/X.h leaves the folder and is dropped, so C's step cites its second line.
    // A.cpp including A.h only joins unit A.
    QTest::newRow("a cycle of three beside a clean file")
        << FileMap{{"gateway/A.cpp", "#include \"gateway/A.h\"\n"},
                   {"gateway/A.h", "#include \"gateway/B.h\"\n"},
                   {"gateway/B.h", "#include \"gateway/C.h\"\n"},
                   {"gateway/C.h", "#include \"host/X.h\"\n#include \"gateway/A.h\"\n"}}
        << QStringList{}
        << QStringList{
               "gateway/A -> gateway/B -> gateway/C -> gateway/A (gateway/A.h:1, "
               "gateway/B.h:1, gateway/C.h:2)"};
    // This is the same ring as the pair of gateway headers, but in cli/, where no cycle is
    // searched.
    QTest::newRow("a cycle outside gateway is not looked for")
        << FileMap{{"cli/A.h", "#include \"cli/B.h\"\n"}, {"cli/B.h", "#include \"cli/A.h\"\n"}}
        << QStringList{} << QStringList{};
}

// The checker on small trees: each rule broken once, include lines as the preprocessor takes
// them (blanks around '#', a comment is no include), and cycles named with their lines; a source
// including its own header is no cycle.
void TestLayers::checker() {
    QFETCH(FileMap, files);
    QFETCH(QStringList, violations);
    QFETCH(QStringList, cycles);
    // Each row gets a fresh directory, so no row sees another row's files.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTree(dir, files));
    // The same folder list as the project read, so the checker runs here exactly as it does in
    // initTestCase().
    const QList<Include> includes = readIncludes(dir.path(), kFolders);
    QCOMPARE(layerViolations(includes), violations);
    QCOMPARE(includeCycles(includes, QStringLiteral("gateway")), cycles);
}

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
