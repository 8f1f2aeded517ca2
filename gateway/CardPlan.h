#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "protocol/TableImport.h"

namespace korvel::gateway {

// A card the ledger says a terminal holds: what the gateway wrote there, and when.
struct LedgerCard {
    QString id;       // upper case, as an import row's key
    QByteArray hash;  // cardHash of the add-card payload written
    qint64 timeMs = 0;
};

// The last card count read from a terminal.
struct CardCount {
    int count = 0;
    qint64 timeMs = 0;
};

// The fingerprint of a card's written fields: SHA-256 of its add-card payload. Pure.
QByteArray cardHash(const QByteArray& payload);

enum class CardOp { Add, Update, Delete };

// One request of a plan: write a card (new or changed) or delete one.
struct CardStep {
    CardOp op = CardOp::Add;
    QString id;
    int line = 0;        // the source line of a write; 0 for a delete
    QByteArray payload;  // the add-card payload of a write
};

// What one terminal is to be sent so that it holds its source's cards.
struct TerminalCardPlan {
    QString bus;
    int address = 0;
    // The deletes first by id (room on a full terminal), then the writes in file order.
    QList<CardStep> steps;
    int unchanged = 0;  // source cards the ledger has with the same fields
    // Cards of rows left out for a fault, which the ledger has: neither written nor deleted.
    int kept = 0;
    int ledgerCards = 0;               // what the ledger has now
    std::optional<CardCount> counted;  // the terminal's last count read, if any

    int count(CardOp op) const;
};

// Source rows (planImportOnce of add-card) against a terminal's ledger: a source card the ledger
// lacks is added, one with other fields updated, a ledger card the source lacks deleted. A card
// the source names on a row left out (a bad expiry, a long name) stays as the ledger has it.
// Pure.
TerminalCardPlan planTerminalCards(const QString& bus, int address,
                                   const protocol::ImportPlan& source,
                                   const QList<LedgerCard>& ledger);

// The plan as text: a line per step, then the terminal's summary line. Pure.
QString cardPlanText(const TerminalCardPlan& plan, const QString& sourceName);

// The plan as JSON Lines: an object per step (bus, address, op "write" or "delete", card, new,
// line), then the terminal's summary object (bus, address, summary). Pure.
QByteArray cardPlanJson(const TerminalCardPlan& plan);

}  // namespace korvel::gateway
