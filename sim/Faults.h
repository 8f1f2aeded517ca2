#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <random>

namespace korvel::sim {

// A piece of the bytes on the wire, written `delayMs` after the previous piece.
struct WireChunk {
    QByteArray bytes;
    int delayMs = 0;
};

enum class FaultKind {
    Silence,       // no reply at all (the terminal still acted on the request)
    Delay,         // the reply `arg` ms late
    Noise,         // a few bytes other than 2 before the frame
    NoiseStart,    // noise before the frame that holds a byte 2 not followed by the address
    BadCheck,      // the high check digit wrong
    LowerCase,     // check digits in lower case (visible only when a digit is A..F)
    WrongAddress,  // a well-formed reply from the next address up
    SwapAddress,   // the two address bytes swapped: 02 FF address ...
    Split,         // the bytes in three pieces with gaps of `arg` ms
    Truncate,      // the frame without its low check digit and end byte
    Trailing,      // a few bytes other than 2 after the frame
    Double,        // the reply frame twice in one write
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    int arg = 0;  // milliseconds for Delay and Split
    bool operator==(const Fault&) const = default;
};

// The name a control line uses for each kind, whether it takes a number, and that number's
// default.
struct FaultKindInfo {
    FaultKind kind;
    const char* name;
    bool takesArg;
    int defaultArg;
};
const QList<FaultKindInfo>& faultKinds();
std::optional<FaultKindInfo> faultKindByName(const QString& name);
QString faultName(FaultKind kind);

// Which faults the next replies get: one-shot sets, used one per reply in order, and
// per-kind probabilities rolled for every reply with a seeded generator, so a run repeats.
class FaultPlan {
public:
    explicit FaultPlan(quint32 seed = 1) : m_rng(seed) {}

    void setSeed(quint32 seed) { m_rng.seed(seed); }
    // The next reply (after those already given one-shot faults) gets every fault of `faults`.
    void once(const QList<Fault>& faults) { m_once.append(faults); }
    // Every reply gets `fault` with probability p (0 removes it).
    void setProbability(const Fault& fault, double p);
    void clear();
    int pendingOnce() const { return int(m_once.size()); }
    QMap<FaultKind, std::pair<double, int>> probabilities() const { return m_probabilities; }

    // The faults of the next reply; used up by the call.
    QList<Fault> take();
    // The wire chunks of the reply `payload` from `address` under `faults`; empty for silence.
    QList<WireChunk> render(quint8 address, QByteArrayView payload, const QList<Fault>& faults);
    // How many times each kind has been applied.
    const QMap<FaultKind, int>& applied() const { return m_applied; }

private:
    QByteArray randomBytes(int minCount, int maxCount);

    std::mt19937 m_rng;
    QList<QList<Fault>> m_once;
    QMap<FaultKind, std::pair<double, int>> m_probabilities;  // probability, argument
    QMap<FaultKind, int> m_applied;
};

}  // namespace korvel::sim
