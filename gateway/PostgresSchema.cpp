/*
 * Brings the central database's tables to PostgresSchema::kVersion inside one transaction. It
 * begins the transaction, takes a transaction-level advisory lock, and reads the stored version,
 * which is 0 when korvel_schema does not exist yet. It then runs each upgrade step's statements
 * from that version upwards, rewrites the version row and commits. Every statement goes through
 * Runner, which wraps PostgresStatement::run with one shared deadline and abandon flag. Any error
 * rolls the transaction back, so a partly applied upgrade is never committed, and the lock is
 * released at the commit or the rollback.
 */
#include "gateway/PostgresSchema.h"

#include <libpq-fe.h>

#include <QStringList>

#include "gateway/PostgresStatement.h"

namespace korvel::gateway {

namespace {

// Any fixed number; every gateway takes the same lock while it looks at the schema.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7306101504)";

// The statements that bring version N-1 to N, at index N-1.
const QList<QStringList>& upgrades() {
    // The list must hold exactly kVersion entries, since prepare reads at(step) for every step
    // below kVersion. A database already past a step never runs it again, so a new version is a
    // new entry appended here together with a raised kVersion.
    static const QList<QStringList> steps{
        {
            QStringLiteral("CREATE TABLE korvel_schema(version integer NOT NULL)"),
            QStringLiteral("CREATE TABLE korvel_items("
                           "id bigserial PRIMARY KEY, "
                           "gateway text NOT NULL, "
                           "bus text NOT NULL, "
                           "address integer NOT NULL, "
                           "store_id uuid NOT NULL, "
                           "seq bigint NOT NULL, "
                           "kind text NOT NULL, "
                           "received timestamptz NOT NULL, "
                           "record bytea NOT NULL, "
                           "record_text text NOT NULL, "
                           "body text, "
                           "inserted timestamptz NOT NULL DEFAULT clock_timestamp(), "
                           "UNIQUE (gateway, bus, address, store_id, seq))"),
            QStringLiteral("CREATE INDEX korvel_items_terminal "
                           "ON korvel_items(gateway, bus, address, received)"),
        },
        {
            // Why a log record's terminal time is not to be trusted; NULL when it is.
            QStringLiteral(
                "ALTER TABLE korvel_items ADD COLUMN IF NOT EXISTS clock_suspect text"),
        },
        {
            // Card lists kept centrally: every gateway reads the lists its buses name.
            QStringLiteral("CREATE TABLE korvel_card_lists("
                           "list text NOT NULL, "
                           "id text NOT NULL, "
                           "type text NOT NULL DEFAULT '', "
                           "expiry text NOT NULL DEFAULT '', "
                           "asn text NOT NULL DEFAULT '', "
                           "name text NOT NULL DEFAULT '', "
                           "PRIMARY KEY (list, id))"),
            // Once per statement, a notification per list it changed (the list's name as the
            // payload); a TRUNCATE says "every list" with an empty payload.
            QStringLiteral(
                "CREATE OR REPLACE FUNCTION korvel_card_lists_changed() RETURNS trigger "
                "LANGUAGE plpgsql AS $f$ "
                "DECLARE changed text; "
                "BEGIN "
                "IF TG_OP = 'INSERT' THEN "
                "FOR changed IN SELECT DISTINCT list FROM new_rows LOOP "
                "PERFORM pg_notify('%1', changed); END LOOP; "
                "ELSIF TG_OP = 'UPDATE' THEN "
                "FOR changed IN SELECT list FROM new_rows UNION SELECT list FROM old_rows LOOP "
                "PERFORM pg_notify('%1', changed); END LOOP; "
                "ELSIF TG_OP = 'DELETE' THEN "
                "FOR changed IN SELECT DISTINCT list FROM old_rows LOOP "
                "PERFORM pg_notify('%1', changed); END LOOP; "
                "ELSE PERFORM pg_notify('%1', ''); "
                "END IF; "
                "RETURN NULL; "
                "END $f$")
                .arg(QLatin1String(PostgresSchema::kCardListChannel)),
            QStringLiteral("CREATE TRIGGER korvel_card_lists_insert AFTER INSERT ON "
                           "korvel_card_lists REFERENCING NEW TABLE AS new_rows "
                           "FOR EACH STATEMENT EXECUTE FUNCTION korvel_card_lists_changed()"),
            QStringLiteral("CREATE TRIGGER korvel_card_lists_update AFTER UPDATE ON "
                           "korvel_card_lists REFERENCING OLD TABLE AS old_rows NEW TABLE AS "
                           "new_rows FOR EACH STATEMENT EXECUTE FUNCTION "
                           "korvel_card_lists_changed()"),
            QStringLiteral("CREATE TRIGGER korvel_card_lists_delete AFTER DELETE ON "
                           "korvel_card_lists REFERENCING OLD TABLE AS old_rows "
                           "FOR EACH STATEMENT EXECUTE FUNCTION korvel_card_lists_changed()"),
            QStringLiteral("CREATE TRIGGER korvel_card_lists_truncate AFTER TRUNCATE ON "
                           "korvel_card_lists "
                           "FOR EACH STATEMENT EXECUTE FUNCTION korvel_card_lists_changed()"),
            // The audit trail of every gateway's list operations, a row once per store's row.
            QStringLiteral("CREATE TABLE korvel_list_audit("
                           "gateway text NOT NULL, "
                           "store_id uuid NOT NULL, "
                           "audit_id bigint NOT NULL, "
                           "done timestamptz NOT NULL, "
                           "bus text NOT NULL, "
                           "address integer NOT NULL, "
                           "list text NOT NULL, "
                           "entry text NOT NULL, "
                           "op text NOT NULL, "
                           "outcome text NOT NULL, "
                           "detail text NOT NULL, "
                           "source text NOT NULL, "
                           "inserted timestamptz NOT NULL DEFAULT clock_timestamp(), "
                           "PRIMARY KEY (store_id, audit_id))"),
            QStringLiteral("CREATE INDEX korvel_list_audit_terminal "
                           "ON korvel_list_audit(gateway, bus, address, done)"),
        },
    };
    // A function-local static, built once on first use; C++ makes that first initialisation
    // thread-safe.
    return steps;
}

// Runs one statement; empty on success, else the error.
struct Runner {
    PGconn* c;
    QDeadlineTimer deadline;
    const std::atomic<bool>* abandon;

    // On success, *value receives the first row's first column as text, if there is a row and that
    // value is not NULL. Otherwise *value is left as it was, so a caller's empty string stays
    // empty.
    QString operator()(const QString& sql, QString* value = nullptr) const {
        QString error;
        PGresult* r = PostgresStatement(sql.toUtf8()).run(c, deadline, abandon, &error);
        // A null result leaves the connection in an unknown state, and run has already written the
        // error.
        if (!r) return error;
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = QString::fromUtf8(PQresultErrorMessage(r)).simplified();
        else if (value && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
            *value = QString::fromUtf8(PQgetvalue(r, 0, 0));
        // The result is cleared here on every path that got one, whatever its status.
        PQclear(r);
        return error;
    }
};

// The ROLLBACK's own error is ignored: the first error is the one reported.
PostgresSchema::Result failed(const Runner& run, const QString& error) {
    run(QStringLiteral("ROLLBACK"));
    return {PostgresSchema::Outcome::Failed, error};
}

}  // namespace

PostgresSchema::Result PostgresSchema::prepare(PGconn* c, QDeadlineTimer deadline,
                                               const std::atomic<bool>* abandon) {
    const Runner run{c, deadline, abandon};
    QString error = run(QStringLiteral("BEGIN"));
    // A transaction-level advisory lock is held until COMMIT or ROLLBACK. A second gateway blocks
    // here until the first has finished, and then sees the version the first one wrote.
    if (error.isEmpty()) error = run(QString::fromLatin1(kLock));
    QString exists;
    if (error.isEmpty())
        error = run(QStringLiteral("SELECT to_regclass('korvel_schema') IS NOT NULL"), &exists);
    if (!error.isEmpty()) return failed(run, error);
    int version = 0;
    // PostgreSQL renders a boolean true as "t" in text form.
    if (exists == QLatin1String("t")) {
        QString text;
        error = run(QStringLiteral("SELECT max(version) FROM korvel_schema"), &text);
        if (!error.isEmpty()) return failed(run, error);
        // If max(version) is NULL, Runner leaves text empty and toInt gives 0.
        version = text.toInt();
    }
    // Nothing has been changed yet, so rolling back leaves the newer schema exactly as it was.
    if (version > kVersion) {
        run(QStringLiteral("ROLLBACK"));
        return {Outcome::Newer,
                QStringLiteral("its schema is version %1, newer than this korvel-gateway knows "
                               "(%2); upgrade korvel-gateway")
                    .arg(version)
                    .arg(kVersion)};
    }
    // For example, a database at version 1 runs upgrades().at(1) and upgrades().at(2), which bring
    // it to versions 2 and 3.
    for (int step = version; step < kVersion; ++step)
        for (const QString& sql : upgrades().at(step)) {
            error = run(sql);
            if (!error.isEmpty()) return failed(run, error);
        }
    // Replacing every row with a single one keeps max(version) equal to kVersion. A database that
    // is already current only reads, then commits.
    if (version < kVersion) {
        error = run(QStringLiteral("DELETE FROM korvel_schema"));
        if (error.isEmpty())
            error =
                run(QStringLiteral("INSERT INTO korvel_schema(version) VALUES (%1)").arg(kVersion));
        if (!error.isEmpty()) return failed(run, error);
    }
    error = run(QStringLiteral("COMMIT"));
    // A failed COMMIT still goes through failed(), so the error reaches the caller as Failed.
    if (!error.isEmpty()) return failed(run, error);
    return {Outcome::Ready, {}};
}

}  // namespace korvel::gateway
