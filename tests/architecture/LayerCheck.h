#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace korvel::layercheck {

// One `#include "..."` line of a source file.
struct Include {
    QString file;    // relative to the source root, e.g. "gateway/BusWorker.h"
    int line = 0;    // 1-based
    QString target;  // as written, root-relative, e.g. "protocol/RequestPlan.h"
};

// A folder and the folders its files must not include, with the reason in words.
struct LayerRule {
    QString folder;
    QStringList forbidden;
    QString why;
};

// The rules of docs/architecture.md's first paragraph, one row each.
const QList<LayerRule>& layerRules();

// Every `#include "..."` line of the .h and .cpp files under `folders` of `root`, in file and
// line order.
QList<Include> readIncludes(const QString& root, const QStringList& folders);

// "FILE:LINE: includes TARGET (WHY)" for each include a rule forbids.
QStringList layerViolations(const QList<Include>& includes);

// Each cycle of the include graph among the files inside `folder`, a header and its source taken
// as one unit (two sources that include each other's header make a cycle), as
// "gateway/A -> gateway/B -> gateway/A (gateway/A.cpp:6, gateway/B.h:3)": the units, then the
// include line of each step.
QStringList includeCycles(const QList<Include>& includes, const QString& folder);

}  // namespace korvel::layercheck
