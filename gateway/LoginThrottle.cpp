/*
 * Counts wrong status-server tokens per IPv4 address or IPv6 /64 in a table of at most
 * kMaxAddresses entries, and works out doubling waits. The caller asks waitMs() before checking a
 * token, then reports wrongToken() or rightToken(). Entries are forgotten lazily, when touched
 * again or when the table needs room.
 */
#include "gateway/LoginThrottle.h"

#include <algorithm>

namespace korvel::gateway {

namespace {

constexpr int kIpv6PrefixBytes = 8;  // a /64
// Far enough that the doubled wait is past the longest, not so far that it overflows.
constexpr int kMostDoublings = 30;

}  // namespace

QByteArray LoginThrottle::keyOf(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4) {
        QByteArray key(4, 0);
        for (int i = 0; i < 4; ++i) key[i] = char(ipv4 >> (24 - 8 * i));
        return key;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // The first 8 of the 16 bytes, so every host of one /64 shares a key; IPv4 keys have 4 bytes
    // and never equal these.
    return QByteArray(reinterpret_cast<const char*>(ipv6.c), kIpv6PrefixBytes);
}

bool LoginThrottle::forgotten(const Entry& e, qint64 nowMs) const {
    // Both a finished wait and an hour without guesses are needed, so an entry still waiting is
    // never dropped.
    return nowMs >= e.waitUntilMs && nowMs - e.lastGuessMs >= kForgetMs;
}

qint64 LoginThrottle::waitMs(const QHostAddress& address, qint64 nowMs) const {
    const auto it = m_entries.constFind(keyOf(address));
    if (it == m_entries.cend()) return 0;
    return std::max<qint64>(0, it->waitUntilMs - nowMs);
}

// The entry of `key`, made when missing; when the table is full the forgotten entries go first,
// then the one whose last guess is the oldest.
LoginThrottle::Entry& LoginThrottle::entryOf(const QByteArray& key, qint64 nowMs) {
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        // A forgotten entry is reset where it stands, counting from zero again.
        if (forgotten(*it, nowMs)) *it = Entry{};
        return *it;
    }
    if (m_entries.size() >= kMaxAddresses) {
        m_entries.removeIf([&](const auto& e) { return forgotten(e.value(), nowMs); });
        if (m_entries.size() >= kMaxAddresses) {
            const auto oldest = std::min_element(
                m_entries.cbegin(), m_entries.cend(),
                [](const Entry& a, const Entry& b) { return a.lastGuessMs < b.lastGuessMs; });
            m_entries.erase(oldest);
        }
    }
    return m_entries[key];
}

qint64 LoginThrottle::wrongToken(const QHostAddress& address, QByteArrayView token, qint64 nowMs) {
    // While waiting, the token is neither counted nor remembered; the rest of the wait is
    // returned.
    if (const qint64 wait = waitMs(address, nowMs); wait > 0) return wait;
    Entry& e = entryOf(keyOf(address), nowMs);
    const size_t hash = qHash(token, m_seed);
    const auto known = e.tokens.cbegin() + e.tokenCount;
    // A remembered wrong token counts nothing and leaves lastGuessMs alone, so a stale token
    // repeated does not keep the entry alive.
    if (std::find(e.tokens.cbegin(), known, hash) != known) return 0;
    e.tokens[size_t(e.nextToken)] = hash;
    e.nextToken = (e.nextToken + 1) % kRememberedTokens;
    e.tokenCount = std::min(e.tokenCount + 1, kRememberedTokens);
    ++e.guesses;
    e.lastGuessMs = nowMs;
    if (e.guesses < kGuessesBeforeWait) return 0;
    const int doublings = std::min(e.guesses - kGuessesBeforeWait, kMostDoublings);
    // Guess 5 waits 1000 ms, guess 6 2000 ms, guess 14 512000 ms; from guess 15 on, 1000 << 10
    // passes the ten-minute cap, so the wait stays 600000 ms.
    const qint64 wait = std::min(kFirstWaitMs << doublings, kLongestWaitMs);
    e.waitUntilMs = nowMs + wait;
    return wait;
}

void LoginThrottle::rightToken(const QHostAddress& address) { m_entries.remove(keyOf(address)); }

}  // namespace korvel::gateway
