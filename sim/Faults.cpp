/*
 * Defines the reply faults the simulator can inject and applies them. faultKinds is the single
 * table of names, argument flags and defaults, used for parsing, naming and help. A FaultPlan
 * holds queued one-shot sets and per-kind probabilities. take yields the faults for one reply, and
 * render composes that reply, alters it kind by kind, and cuts it into timed wire chunks, counting
 * every fault it is given.
 */
#include "sim/Faults.h"

#include <algorithm>

#include "link/codec/FrameCodec.h"

namespace korvel::sim {

const QList<FaultKindInfo>& faultKinds() {
    static const QList<FaultKindInfo> kinds = {
        {FaultKind::Silence, "silence", false, 0},
        {FaultKind::Delay, "delay", true, 300},
        {FaultKind::Noise, "noise", false, 0},
        {FaultKind::NoiseStart, "noise2", false, 0},
        {FaultKind::BadCheck, "badcheck", false, 0},
        {FaultKind::LowerCase, "lowercase", false, 0},
        {FaultKind::WrongAddress, "wrongaddress", false, 0},
        {FaultKind::SwapAddress, "swapaddress", false, 0},
        {FaultKind::Split, "split", true, 20},
        {FaultKind::Truncate, "truncate", false, 0},
        {FaultKind::Trailing, "trailing", false, 0},
        {FaultKind::Double, "double", false, 0},
    };
    return kinds;
}

// The match is exact and case-sensitive, so "Delay" is unknown.
std::optional<FaultKindInfo> faultKindByName(const QString& name) {
    for (const auto& k : faultKinds())
        if (name == QLatin1String(k.name)) return k;
    return std::nullopt;
}

QString faultName(FaultKind kind) {
    for (const auto& k : faultKinds())
        if (k.kind == kind) return QLatin1String(k.name);
    return {};
}

// A p of 0 or less drops the kind. Since rolls fall in [0, 1), a p of 1 applies it to every reply.
void FaultPlan::setProbability(const Fault& fault, double p) {
    if (p <= 0)
        m_probabilities.remove(fault.kind);
    else
        m_probabilities.insert(fault.kind, {p, fault.arg});
}

void FaultPlan::clear() {
    m_once.clear();
    m_probabilities.clear();
}

QList<Fault> FaultPlan::take() {
    // The oldest one-shot set comes first, then one roll per probability in kind order. A kind
    // present both ways appears twice; render's find uses the first, so the one-shot argument
    // wins.
    QList<Fault> faults = m_once.isEmpty() ? QList<Fault>{} : m_once.takeFirst();
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    for (auto it = m_probabilities.cbegin(); it != m_probabilities.cend(); ++it)
        if (roll(m_rng) < it->first) faults.append({it.key(), it->second});
    return faults;
}

QByteArray FaultPlan::randomBytes(int minCount, int maxCount) {
    std::uniform_int_distribution<int> count(minCount, maxCount), byte(0, 255);
    QByteArray out;
    // Start bytes are skipped rather than counted, so exactly n bytes come out and none of them is
    // the start byte.
    for (int n = count(m_rng); out.size() < n;) {
        const int b = byte(m_rng);
        if (b != link::kStartByte) out.append(char(b));
    }
    return out;
}

// The value of an upper-case hexadecimal digit.
static int nibble(char digit) { return digit <= '9' ? digit - '0' : digit - 'A' + 10; }

static QList<WireChunk> split(const QByteArray& bytes, int gapMs) {
    // A 10-byte frame splits at a = 3 and b = 6 into pieces of 3, 3 and 4 bytes, with the later
    // two each waiting gapMs. A frame under 3 bytes stays whole.
    if (bytes.size() < 3) return {{bytes, 0}};
    const qsizetype a = bytes.size() / 3, b = 2 * bytes.size() / 3;
    return {{bytes.first(a), 0}, {bytes.sliced(a, b - a), gapMs}, {bytes.sliced(b), gapMs}};
}

QList<WireChunk> FaultPlan::render(quint8 address, QByteArrayView payload,
                                   const QList<Fault>& faults) {
    const auto find = [&faults](FaultKind k) {
        const auto it = std::find_if(faults.cbegin(), faults.cend(),
                                     [k](const Fault& f) { return f.kind == k; });
        return it == faults.cend() ? nullptr : &*it;
    };
    // Every given fault is counted, even those that silence makes moot.
    for (const Fault& f : faults) ++m_applied[f.kind];
    if (find(FaultKind::Silence)) return {};

    // The next address up wraps from kMaxAddress to kMinAddress.
    const quint8 from = !find(FaultKind::WrongAddress) ? address
                        : address >= link::kMaxAddress ? quint8(link::kMinAddress)
                                                       : quint8(address + 1);
    QByteArray frame = link::composeReply(from, payload);
    // hi and lo index the two check digits before the end byte. They are fixed before any bytes
    // are added, so the edits land in the frame as composed.
    const qsizetype hi = frame.size() - 3, lo = frame.size() - 2;
    if (find(FaultKind::SwapAddress)) std::swap(frame[1], frame[2]);
    // The high check digit moves up by one modulo 16; for example, digit F becomes 0.
    if (find(FaultKind::BadCheck))
        frame[hi] = char(link::HexDigitCode((nibble(frame[hi]) + 1) & 15));
    if (find(FaultKind::LowerCase)) {
        frame[hi] = char(QChar::toLower(uint(quint8(frame[hi]))));
        frame[lo] = char(QChar::toLower(uint(quint8(frame[lo]))));
    }
    // Truncation comes before doubling, so a doubled frame repeats the shortened frame.
    if (find(FaultKind::Truncate)) frame.chop(2);
    if (find(FaultKind::Double)) frame += frame;
    if (find(FaultKind::Noise)) frame.prepend(randomBytes(1, 6));
    if (find(FaultKind::NoiseStart)) {
        QByteArray noise = randomBytes(1, 5);
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, noise.size() - 1)(m_rng);
        noise.insert(at, char(link::kStartByte));
        // A byte equal to the reply's address right after the inserted start byte is zeroed, so
        // the noise never begins a frame from that address.
        if (at + 1 < noise.size() && quint8(noise[at + 1]) == from) noise[at + 1] = 0;
        frame.prepend(noise);
    }
    if (find(FaultKind::Trailing)) frame.append(randomBytes(1, 6));

    const Fault* gaps = find(FaultKind::Split);
    QList<WireChunk> chunks = gaps ? split(frame, gaps->arg) : QList<WireChunk>{{frame, 0}};
    // The delay is added to the first chunk only, ahead of any split gaps.
    if (const Fault* delay = find(FaultKind::Delay)) chunks.first().delayMs += delay->arg;
    return chunks;
}

}  // namespace korvel::sim
