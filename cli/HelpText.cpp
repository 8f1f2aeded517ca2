#include "cli/HelpText.h"

#include <QStringList>

#include "cli/RequestPlan.h"
#include "cli/Settings.h"
#include "protocol/ArgumentEncoding.h"

namespace korvel::cli {

namespace {

struct JobHelp {
    const char* name;
    const char* arguments;
    const char* summary;
};

// The commands that are not single requests of the vocabulary.
const JobHelp kJobs[] = {
    {"send", "[--hex] CODE [DATA]", "send any request code 0..255 with DATA; the reply shown raw"},
    {"import-cards", "FILE.csv", "add every card of FILE (id,type,expiry,asn,name)"},
    {"import-meals", "FILE.csv",
     "write every meal entry of FILE (type,day,meal,on,times,entitlement)"},
    {"export-meals", "[--types A-B] [--days A-B] [--meals A-B] FILE.csv",
     "read the meal entries of the ranges (01-05, 01-07, 01-05) into FILE"},
    {"batch", "[--keep-going] FILE", "run the command lines of FILE (- for stdin) on one port"},
    {"scan", "[--addresses LIST] [--bauds LIST|all] [--timeout MS]",
     "look for terminals on the bus (default 5-254 at every speed, 50 ms each); exit 0 when one "
     "answered, 2 when none did"},
    {"monitor",
     "[--addresses LIST|found] [--count N] [--duration S] [--answer TEXT] [--interval MS] "
     "[--no-reconnect]",
     "poll terminals (default -a), every event on stdout as it happens, a summary at the end; "
     "SIGINT or SIGTERM stops it after the poll in flight"},
    {"collect-logs",
     "--out FILE.csv [--addresses LIST] [--follow [--interval MS]] [--no-reconnect]",
     "move the terminals' log records into FILE, each durable before it is acknowledged; exit 0 "
     "when every terminal is emptied, 65 when FILE is not a collected-log file"},
    {"commands", "", "list the commands"},
    {"help", "[COMMAND]", "show this help or a command's"},
};

QString row(const QString& left, const QString& right) {
    return left.size() < 40
               ? QStringLiteral("  %1 %2\n").arg(left, -40).arg(right)
               : QStringLiteral("  %1\n  %2 %3\n").arg(left).arg(QString(), -40).arg(right);
}

}  // namespace

QString commandList() {
    QString out;
    for (const protocol::Command& c : protocol::vocabulary()) {
        const QString left =
            (QString::fromLatin1(c.name) + u' ' + argumentNames(c).join(u' ')).trimmed();
        out += row(left, QString::fromLatin1(c.summary) +
                             (c.safeToRepeat ? QString() : QStringLiteral(" (never repeated)")));
    }
    for (const JobHelp& j : kJobs)
        out +=
            row((QString::fromLatin1(j.name) + u' ' + QString::fromLatin1(j.arguments)).trimmed(),
                QString::fromLatin1(j.summary));
    return out;
}

QString commandHelp(const QString& name) {
    for (const JobHelp& j : kJobs)
        if (name == QLatin1String(j.name))
            return QStringLiteral("Usage: korvel [OPTIONS] %1 %2\n%3.\n")
                .arg(name, QLatin1StringView(j.arguments), QLatin1StringView(j.summary));
    const protocol::Command* c = protocol::commandByName(name);
    if (!c) return {};
    QString out = QStringLiteral("Usage: korvel [OPTIONS] %1 %2\n%3 (code %4).\n")
                      .arg(name, argumentNames(*c).join(u' '), QLatin1StringView(c->summary))
                      .arg(c->code);
    for (const protocol::Field& f : c->fields) {
        if (f.kind == protocol::FieldKind::Fixed) continue;
        QString what = protocol::describeField(f);
        if (*f.help && f.kind != protocol::FieldKind::Choice)
            what += QStringLiteral("; ") + QLatin1StringView(f.help);
        if (f.value) what += QStringLiteral(" (default %1)").arg(QLatin1StringView(f.value));
        out += row(QString::fromLatin1(f.name).toUpper(), what);
    }
    if (c->code == 21) out += row(QStringLiteral("now"), QStringLiteral("the host's local time"));
    if (*c->reply) out += QStringLiteral("Reply: %1.\n").arg(QLatin1StringView(c->reply));
    out += c->safeToRepeat ? QStringLiteral("Safe to repeat with --retries.\n")
                           : QStringLiteral("Never repeated, whatever --retries says.\n");
    return out;
}

QString generalHelp() {
    QStringList unsafe;
    for (const protocol::Command& c : protocol::vocabulary())
        if (!c.safeToRepeat) unsafe << QString::fromLatin1(c.name);
    return QStringLiteral(
               "Usage: korvel [OPTIONS] COMMAND [ARGS...]\n"
               "Sends requests to a Korvel terminal on a serial line, one command a call, from a "
               "CSV file or a batch file; for scripts and people.\n\n"
               "Options:\n") +
           optionsHelp() + QStringLiteral("\nCommands (korvel help COMMAND for the arguments):\n") +
           commandList() +
           QStringLiteral(
               "\nRetries: a request that got no valid reply is sent again with --retries, never "
               "after a refusal and never %1; send repeats only known codes that are safe.\n\n"
               "Output: text for people; --format json writes one JSON object a request (keys "
               "time, port, address, command, code, outcome, result_code, tag, data, data_hex, "
               "rtt_ms, decoded); --format csv the same columns after a header line.\n\n"
               "Exit status:\n"
               "  0   every request accepted\n"
               "  1   a terminal refused a request\n"
               "  2   no valid reply (time-out or a bad frame), after the retries\n"
               "  3   the port cannot be opened or vanished (monitor, collect-logs: only with "
               "--no-reconnect)\n"
               "  64  usage error: a bad option, command or argument; nothing sent\n"
               "  65  bad input data in a CSV or batch file; nothing sent; collect-logs: the file "
               "is not a collected-log file or cannot be written\n"
               "  73  the --capture file cannot be created\n"
               "  scan: 0 a terminal answered, 2 none did. monitor: 0 when stopped by --count, "
               "--duration or a signal. collect-logs: 0 every terminal emptied (--follow: "
               "stopped), 2 a terminal did not answer, 128+N stopped by signal N before the "
               "end.\n\n"
               "Reconnect: monitor and collect-logs reopen a vanished port or a "
               "dropped connection every second and go on; --no-reconnect ends them instead.\n\n"
               "Environment: KORVEL_PORT, KORVEL_BAUD, KORVEL_ADDRESS, KORVEL_TIMEOUT, "
               "KORVEL_RETRIES, KORVEL_FORMAT stand for their options; an option given wins.\n")
               .arg(unsafe.join(QStringLiteral(", ")));
}

}  // namespace korvel::cli
