#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace korvel::doctest {

// One shell example of a document: a line of a code block that runs one of our programs.
struct DocExample {
    QString file;           // as named to the reader, e.g. "docs/cli.md"
    int line = 0;           // 1-based
    QString text;           // the line as written, without a "$ " prompt
    QStringList env;        // NAME=VALUE words before the program
    QStringList words;      // the program and its arguments, split as a shell does
    QString skip;           // why it cannot run on a test machine (the block's marker); empty: runs
    int expectedExit = -1;  // the status the block's marker says it shows; -1: any but usage
    QStringList output;     // the block's lines after it up to the next example, blank ones left out
    bool checkOutput = false;  // the block's marker says the output is what the program prints
};

// The examples of a Markdown text. Fenced blocks without a language or marked sh, shell,
// console or bash, and indented blocks, are shell; a line is an example when its first word
// after any NAME=VALUE words is korvel, korvel-sim, korvel-console, korvel-gateway or
// build/bin/NAME. A line
// `<!-- examples: skip REASON -->` or `<!-- examples: exit N -->` before a block marks every
// example in it; `output` marks its lines after each example as what that one prints (stdout and
// stderr as a terminal shows them); clauses go together with `;` (`exit 0; output`). Pure.
QList<DocExample> examplesOf(const QString& file, const QString& markdown);

// Whether a program printed what an example shows: the same lines in the same order, blank lines
// and the spaces at a line's ends aside, an RFC 3339 time standing for any other (each run
// prints its own). Pure.
bool sameOutput(const QStringList& shown, const QString& printed);

}  // namespace korvel::doctest
