#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "link/engine/Request.h"
#include "protocol/Vocabulary.h"

namespace korvel::protocol {

// A request made from a command's words (the command line, a batch line, a CSV row, an MQTT
// request), checked and ready to send.
struct PlannedRequest {
    QString command;                 // the vocabulary name, or "send"
    QByteArray payload;              // code byte first
    const Command* known = nullptr;  // its vocabulary row, if the code has one
    bool awaitReply = true;
    bool secret = false;        // the payload carries a key
    bool safeToRepeat = false;  // may be sent again after a link failure
    int address = 0;            // the terminal it goes to; 0: the run's -a address
    int row = 0;                // an import's: the CSV line the row starts on; 0: none
    QString key;                // an import's: the row's key ("6ACB68E6", "01/03/02")
    int code() const { return payload.isEmpty() ? -1 : quint8(payload[0]); }
    // The request that carries this plan to its terminal (its own `address`, else
    // `runAddress`): a reply awaited for `timeoutMs`, or no reply and no pause after sending;
    // masked in traces and captures when the plan or its code carries a key.
    link::Request linkRequest(int runAddress, int timeoutMs) const;
};

struct PlanResult {
    PlannedRequest request;
    QString error;  // one line naming the command and the argument, empty when good
    bool ok() const { return error.isEmpty(); }
};

// Builds the request of `words` (the command name, then its arguments): a vocabulary command
// with its fields' arguments in order, "write-clock now" from `now`, or "send CODE [DATA]"
// ("--hex" before CODE or DATA takes DATA as hexadecimal digits). Checks every argument;
// nothing else. Pure.
PlanResult planRequest(const QStringList& words, const QDateTime& now);

// Why `value` cannot be sent in `field` ("\"290225\" is not a date"), or empty: its kind
// and width, then what the field's name says it holds (dates, times, clocks, answer records,
// sectors 0..15, blocks 0..3, key letters A or B). The one check of every argument, whether it
// comes from the command line, a CSV row or a batch line. Pure.
QString checkArgument(const Field& field, const QString& value);

// The clock text HHMMSSWWDDMMYY of a local time (WW 01 Monday .. 07 Sunday).
QByteArray clockText(const QDateTime& local);

// The arguments a vocabulary command takes, as "NAME" or "[NAME]" when it may be left out.
QStringList argumentNames(const Command& command);

}  // namespace korvel::protocol
