/*
 * Checks a source tree against the layer rules using only its quoted include lines. readIncludes
 * produces the include list that both checks take: layerViolations tests each include's top folder
 * and its target's top folder against every rule, and includeCycles builds a graph of units inside
 * one folder and walks it depth first with CycleSearch. Files are sorted and graph keys come from
 * a QMap, so the output text is the same on every run.
 */
#include "tests/architecture/LayerCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace korvel::layercheck {

namespace {

// These are the folders above protocol/. The protocol rule forbids them, and the link rule forbids
// them plus protocol itself.
const QStringList kAboveProtocol{"host", "capture", "console", "commands",
                                 "app",  "cli",     "gateway", "sim"};

// Returns the first path segment: "gateway/BusWorker.h" gives "gateway", and a name with no slash
// gives itself.
QString topFolder(const QString& path) { return path.section(u'/', 0, 0); }

// A header and its source are one unit: "gateway/Store" for Store.h and Store.cpp.
QString unitOf(const QString& file) { return file.section(u'.', 0, -2); }

// The include graph among one folder's units: unit -> (included unit, the include's place),
// sorted.
using Graph = QMap<QString, QList<std::pair<QString, QString>>>;

// A depth-first search that records one cycle each time an edge reaches a unit still on the
// current path, which is state 1. A unit absent from the state map reads as 0, not yet visited.
struct CycleSearch {
    const Graph& graph;
    QMap<QString, int> state;                 // 1 on the path, 2 done
    QList<std::pair<QString, QString>> path;  // each unit on the path and its include of the next
    QStringList cycles;

    void visit(const QString& unit) {
        state[unit] = 1;
        for (const auto& [next, place] : graph.value(unit)) {
            // The step is pushed before the test so that record() sees the edge that closes the
            // cycle. It is popped afterwards, whichever branch ran.
            path << std::pair{unit, place};
            if (state.value(next) == 1)
                record(next);
            else if (state.value(next) == 0)
                visit(next);
            path.removeLast();
        }
        // A unit marked done is never searched again, so each edge is followed only once.
        state[unit] = 2;
    }

    // The path from `start` back to it, then the include line of each step.
    void record(const QString& start) {
        // The first step whose unit is `start` begins the cycle. For A -> B -> C -> A, the path
        // when C's include of A is met is (A, A.h:1), (B, B.h:1), (C, C.h:2), which gives "A -> B
        // -> C -> A (A.h:1, B.h:1, C.h:2)".
        const auto from = std::find_if(path.cbegin(), path.cend(),
                                       [&](const auto& step) { return step.first == start; });
        QStringList units, places;
        for (auto it = from; it != path.cend(); ++it) {
            units << it->first;
            places << it->second;
        }
        units << start;
        cycles << QStringLiteral("%1 (%2)").arg(units.join(QStringLiteral(" -> ")),
                                                places.join(QStringLiteral(", ")));
    }
};

}  // namespace

const QList<LayerRule>& layerRules() {
    // Built once, on the first call. Each row is checked on its own, so a folder with no row may
    // include anything.
    static const QList<LayerRule> rules{
        {"link", QStringList{"protocol"} + kAboveProtocol, "link/ includes nothing above it"},
        {"protocol", kAboveProtocol, "protocol/ includes nothing above it"},
        {"host",
         {"console", "commands", "app", "cli", "gateway", "sim"},
         "host/ includes nothing of the window or the programs"},
        {"console", {"commands"}, "console/ includes nothing of commands/"},
        {"gateway", {"cli"}, "gateway/ includes nothing of cli/"},
        {"cli", {"gateway"}, "cli/ includes nothing of gateway/"},
    };
    return rules;
}

QList<Include> readIncludes(const QString& root, const QStringList& folders) {
    // Matches a quoted include with blanks allowed before and after '#'. Angle-bracket includes
    // and lines that begin with a comment never match.
    static const QRegularExpression includeLine(
        QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    const QDir base(root);
    QStringList files;
    for (const QString& folder : folders) {
        QDirIterator it(base.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << base.relativeFilePath(it.next());
    }
    // Sorting fixes the file order whatever order the directory iterator walks in.
    files.sort();
    QList<Include> includes;
    for (const QString& file : files) {
        QFile f(base.filePath(file));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto m = includeLine.match(QString::fromUtf8(lines[i]));
            if (m.hasMatch()) includes << Include{file, int(i + 1), m.captured(1)};
        }
    }
    return includes;
}

QStringList layerViolations(const QList<Include>& includes) {
    QStringList found;
    for (const Include& inc : includes)
        for (const LayerRule& rule : layerRules())
            if (topFolder(inc.file) == rule.folder &&
                rule.forbidden.contains(topFolder(inc.target)))
                found << QStringLiteral("%1:%2: includes %3 (%4)")
                             .arg(inc.file)
                             .arg(inc.line)
                             .arg(inc.target, rule.why);
    return found;
}

QStringList includeCycles(const QList<Include>& includes, const QString& folder) {
    Graph graph;
    for (const Include& inc : includes) {
        // A header and its source share a unit, so "gateway/X.cpp" including "gateway/X.h" gives
        // from == to and adds no edge.
        const QString from = unitOf(inc.file), to = unitOf(inc.target);
        if (topFolder(inc.file) != folder || topFolder(inc.target) != folder || from == to)
            continue;
        auto& edges = graph[from];
        // Only the first include between two units is kept, so each cycle names the earliest place
        // in file and line order.
        const bool known = std::any_of(edges.cbegin(), edges.cend(),
                                       [&](const auto& edge) { return edge.first == to; });
        if (!known) edges << std::pair{to, QStringLiteral("%1:%2").arg(inc.file).arg(inc.line)};
    }
    CycleSearch search{graph, {}, {}, {}};
    // Units are tried in sorted key order. A unit that is only ever included has no key, but it is
    // still reached through the edges.
    for (auto it = graph.cbegin(); it != graph.cend(); ++it)
        if (search.state.value(it.key()) == 0) search.visit(it.key());
    return search.cycles;
}

}  // namespace korvel::layercheck
