/*
 * Builds the help texts from two sources: the protocol vocabulary and a fixed table of commands
 * that are not single requests. For each vocabulary command the vocabulary gives its fields,
 * defaults and whether it is safe to repeat. commandList, commandHelp and generalHelp walk these
 * sources and lay out two columns through row, so a change to the vocabulary shows up in the help
 * without editing text here. commandHelp looks in the job table first, so a job name would hide a
 * vocabulary command of the same name.
 */
#include "cli/HelpText.h"

#include <QStringList>
#include <vector>

#include "cli/Settings.h"
#include "protocol/ArgumentEncoding.h"
#include "protocol/RequestPlan.h"

namespace korvel::cli {

namespace {

// One argument or option of a job and what it takes.
struct ArgumentHelp {
    const char* name;
    const char* help;
};

struct JobHelp {
    const char* name;
    const char* arguments;
    const char* summary;
    // Defaults to empty, so commands and help get no argument rows.
    std::vector<ArgumentHelp> details = {};
};

// The commands that are not single requests of the vocabulary. Their options are the ones the
// runners parse; the documents' test runs every one named here through the parser.
const std::vector<JobHelp>& jobs() {
    // Built once on the first call and then kept. Each entry's arguments text is the usage line
    // shown after the name, and its details are the rows commandHelp prints, in this order.
    static const std::vector<JobHelp> table = {
        {"send",
         "[--hex] CODE [DATA]",
         "send any request code 0..255 with DATA; the reply shown raw",
         {{"CODE", "the request code, a decimal number 0..255"},
          {"DATA", "the request data as text in the terminals' code page (default none)"},
          {"--hex", "take DATA as pairs of hexadecimal digits instead"}}},
        {"import-cards",
         "FILE.csv",
         "add every card of FILE (id,type,expiry,asn,name)",
         {{"FILE.csv", "a header line naming the columns, then a card a row; - for stdin"}}},
        {"import-meals",
         "FILE.csv",
         "write every meal entry of FILE (type,day,meal,on,times,entitlement)",
         {{"FILE.csv", "a header line naming the columns, then an entry a row; - for stdin"}}},
        {"export-meals",
         "[--types A-B] [--days A-B] [--meals A-B] FILE.csv",
         "read the meal entries of the ranges (01-05, 01-07, 01-05) into FILE",
         {{"--types A-B", "meal types, within 0..99 (default 1-5)"},
          {"--days A-B", "days, within 0..99 (default 1-7)"},
          {"--meals A-B", "meals, within 0..99 (default 1-5)"},
          {"FILE.csv", "written whole or not at all; - for stdout"}}},
        {"batch",
         "[--keep-going] FILE",
         "run the command lines of FILE (- for stdin) on one port",
         {{"FILE", "a request a line; -a N before one sends it to terminal N"},
          {"--keep-going", "go on past a request that is not accepted"}}},
        {"scan",
         "[--addresses LIST] [--bauds LIST|all] [--timeout MS]",
         "look for terminals on the bus; exit 0 when one answered, 2 when none did",
         {{"--addresses LIST", "addresses and ranges, e.g. 5-254 or 150,152-160 (default 5-254)"},
          {"--bauds LIST|all",
           "speeds, e.g. 9600,115200, or all five (default all; over tcp:// only -b)"},
          {"--timeout MS", "the time-out of each check request, 1..65535 ms (default 50)"}}},
        {"monitor",
         "[--addresses LIST|found] [--count N] [--duration S] [--answer TEXT] [--interval MS] "
         "[--no-reconnect]",
         "poll terminals, every event on stdout as it happens, a summary at the end",
         {{"--addresses LIST|found",
           "the terminals to poll (default -a); found: those a quick scan at -b finds"},
          {"--count N", "stop after N polls"},
          {"--duration S", "stop after S seconds, 1..31536000"},
          {"--answer TEXT", "the text shown on a terminal for a card or a code"},
          {"--interval MS", "the least time between two polls of one terminal (default 0)"},
          {"--no-reconnect", "end with status 3 when the port vanishes"}}},
        {"collect-logs",
         "--out FILE.csv [--addresses LIST] [--follow [--interval MS]] [--no-reconnect]",
         "move the terminals' log records into FILE, each durable before it is acknowledged",
         {{"--out FILE.csv", "the collected-log file, created or continued"},
          {"--addresses LIST", "the terminals to empty (default -a)"},
          {"--follow", "go on polling until stopped by a signal"},
          {"--interval MS", "with --follow, the least time between two polls of one terminal"},
          {"--no-reconnect", "end with status 3 when the port vanishes"}}},
        {"commands", "", "list the commands"},
        {"help", "[COMMAND]", "show this help or a command's"},
    };
    return table;
}

// A field's help: what its kind and width say, and its own words unless they say the same.
QString fieldHelp(const protocol::Field& f) {
    // A Choice field shows only describeField's text, and so does a field with no help of its own.
    const QString kind = protocol::describeField(f);
    const QString own = QString::fromLatin1(f.help);
    if (own.isEmpty() || f.kind == protocol::FieldKind::Choice) return kind;
    // When the field's own help already contains the kind text, ignoring case, only the help is
    // shown; otherwise both are shown, joined by "; ".
    if (own.contains(kind, Qt::CaseInsensitive)) return own;
    return kind + QStringLiteral("; ") + own;
}

// A negative width pads the left text on the right to 40 characters. A left text of 40 or more
// characters goes on a line of its own, and the right text starts on the next line after an empty
// 40-character column.
QString row(const QString& left, const QString& right) {
    return left.size() < 40
               ? QStringLiteral("  %1 %2\n").arg(left, -40).arg(right)
               : QStringLiteral("  %1\n  %2 %3\n").arg(left).arg(QString(), -40).arg(right);
}

}  // namespace

QString commandList() {
    QString out;
    for (const protocol::Command& c : protocol::vocabulary()) {
        // trimmed() removes the trailing space left when a command takes no arguments.
        const QString left =
            (QString::fromLatin1(c.name) + u' ' + protocol::argumentNames(c).join(u' ')).trimmed();
        // Commands not safe to repeat get " (never repeated)" after their summary.
        out += row(left, QString::fromLatin1(c.summary) +
                             (c.safeToRepeat ? QString() : QStringLiteral(" (never repeated)")));
    }
    // The jobs are listed after every vocabulary command, in the table's order.
    for (const JobHelp& j : jobs())
        out +=
            row((QString::fromLatin1(j.name) + u' ' + QString::fromLatin1(j.arguments)).trimmed(),
                QString::fromLatin1(j.summary));
    return out;
}

// Returns an empty string for a name found in neither table, so the caller can tell an unknown
// command from one with help.
QString commandHelp(const QString& name) {
    for (const JobHelp& j : jobs()) {
        if (name != QLatin1String(j.name)) continue;
        QString out = QStringLiteral("Usage: korvel [OPTIONS] %1 %2\n%3.\n")
                          .arg(name, QLatin1StringView(j.arguments), QLatin1StringView(j.summary));
        for (const ArgumentHelp& a : j.details)
            out += row(QString::fromLatin1(a.name), QString::fromLatin1(a.help));
        return out;
    }
    const protocol::Command* c = protocol::commandByName(name);
    // Reached only for names that are not jobs; the usage line of a vocabulary command also shows
    // its request code.
    if (!c) return {};
    QString out =
        QStringLiteral("Usage: korvel [OPTIONS] %1 %2\n%3 (code %4).\n")
            .arg(name, protocol::argumentNames(*c).join(u' '), QLatin1StringView(c->summary))
            .arg(c->code);
    for (const protocol::Field& f : c->fields) {
        // Fixed fields take no argument word, so they get no row; every other field is listed
        // under its name in upper case.
        if (f.kind == protocol::FieldKind::Fixed) continue;
        QString what = fieldHelp(f);
        // A field with a null value prints no default.
        if (f.value) what += QStringLiteral(" (default %1)").arg(QLatin1StringView(f.value));
        out += row(QString::fromLatin1(f.name).toUpper(), what);
    }
    // Only the command whose code is 21 gets this extra row, describing the word now as the host's
    // local time.
    if (c->code == 21) out += row(QStringLiteral("now"), QStringLiteral("the host's local time"));
    // reply is a C string; when its first character is zero the reply line is left out.
    if (*c->reply) out += QStringLiteral("Reply: %1.\n").arg(QLatin1StringView(c->reply));
    // The repeat rule is printed for every command, and it is the same flag that puts "(never
    // repeated)" in the list.
    out += c->safeToRepeat ? QStringLiteral("Safe to repeat with --retries.\n")
                           : QStringLiteral("Never repeated, whatever --retries says.\n");
    return out;
}

QString generalHelp() {
    // The names are gathered from the vocabulary, so the retries paragraph names exactly the
    // commands marked unsafe, joined by ", " into %1.
    QStringList unsafe;
    for (const protocol::Command& c : protocol::vocabulary())
        if (!c.safeToRepeat) unsafe << QString::fromLatin1(c.name);
    // The option rows come from optionsHelp and the command rows from commandList, so the general
    // help lists the same commands as "commands". The fixed paragraphs after them describe
    // retries, output formats, reconnecting, the environment and the exit statuses.
    return QStringLiteral(
               "Usage: korvel [OPTIONS] COMMAND [ARGS...]\n"
               "Sends requests to a Korvel terminal on a serial line, one command a call, from a "
               "CSV file or a batch file; for scripts and people. The options may come before "
               "or after the command; given twice, the last one wins; -- ends them.\n\n"
               "Options:\n") +
           optionsHelp() + QStringLiteral("\nCommands (korvel help COMMAND for the arguments):\n") +
           commandList() +
           QStringLiteral(
               "\nRetries: a request that got no valid reply is sent again with --retries, never "
               "after a refusal and never %1; send repeats only known codes that are safe.\n\n"
               "Output: text for people; --format json writes one JSON object a request (keys "
               "time, port, address, command, code, outcome, result_code, tag, data, data_hex, "
               "rtt_ms, decoded); --format csv the same columns after a header line.\n\n"
               "Reconnect: monitor and collect-logs reopen a vanished port or a "
               "dropped connection every second and go on; --no-reconnect ends them instead.\n\n"
               "Environment: KORVEL_PORT, KORVEL_BAUD, KORVEL_ADDRESS, KORVEL_TIMEOUT, "
               "KORVEL_RETRIES, KORVEL_FORMAT stand for their options; an option given wins. A "
               "bad value is an error naming its variable.\n\n"
               "Exit status:\n"
               "  0   every request accepted\n"
               "  1   a terminal refused a request\n"
               "  2   no valid reply (time-out or a bad frame), after the retries\n"
               "  3   the port cannot be opened or vanished (monitor, collect-logs: only with "
               "--no-reconnect)\n"
               "  64  usage error: a bad option, command or argument; nothing sent\n"
               "  65  bad input data in a CSV or batch file; nothing sent; collect-logs: the file "
               "is not a collected-log file or cannot be written\n"
               "  73  the --capture file cannot be created, or failed during the run\n"
               "  128+N  scan, monitor, collect-logs: stopped by signal N (130 SIGINT, 143 "
               "SIGTERM)\n"
               "  scan: 0 a terminal answered, 2 none did. monitor: 0 stopped by --count or "
               "--duration, 2 found nothing. collect-logs: 0 every terminal emptied, 2 a terminal "
               "did not answer.\n")
               .arg(unsafe.join(QStringLiteral(", ")));
}

}  // namespace korvel::cli
