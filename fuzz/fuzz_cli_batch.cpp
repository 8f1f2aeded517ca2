// The command line's batch reader and argument checks: any text gives words or an error per
// line; each line's request is either refused with a message or fits a frame and starts with
// the code of its command, masked when it carries a key. Input: the batch file as UTF-8.
#include <QDateTime>
#include <QString>

#include "cli/BatchScript.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/RequestPlan.h"

using namespace korvel::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const BatchScript script = parseBatchScript(text);
    const QDateTime now(QDate(2012, 8, 28), QTime(10, 30, 45));
    int last = 0;
    for (const BatchLine& line : script.lines) {
        KORVEL_FUZZ_CHECK(line.line > last && !line.words.isEmpty());
        last = line.line;
        const korvel::protocol::PlanResult plan = planBatchLine(line.words, now);
        if (!plan.ok()) continue;
        const QByteArray& p = plan.request.payload;
        KORVEL_FUZZ_CHECK(!p.isEmpty() && p.size() <= 252);
        KORVEL_FUZZ_CHECK(plan.request.address == 0 ||
                          (plan.request.address >= 5 && plan.request.address <= 254));
        const auto* known = korvel::protocol::commandByName(plan.request.command);
        if (known) KORVEL_FUZZ_CHECK(quint8(p[0]) == known->code);
        // A key never goes out unmasked in traces and captures.
        if (korvel::protocol::payloadCarriesKey(p))
            KORVEL_FUZZ_CHECK(plan.request.linkRequest(150, 1000).secret);
    }
    // A line's words, joined with single quotes, split back to the same words.
    const LineWords words = splitWords(QStringView(text).left(200));
    if (words.ok() && !words.words.isEmpty()) {
        QStringList quoted;
        for (QString w : words.words)
            quoted << u'\'' + w.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
        const LineWords again = splitWords(quoted.join(u' '));
        KORVEL_FUZZ_CHECK(again.ok() && again.words == words.words);
    }
    return 0;
}
