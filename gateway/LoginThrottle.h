#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <array>

namespace korvel::gateway {

// Holds back an address that keeps guessing the status server's token. A guess is a wrong token
// the address has not offered lately, so a browser or a scraper repeating a stale one makes one
// guess, not one per request. From the kGuessesBeforeWait-th guess on, each guess starts a wait
// of kFirstWaitMs, doubled with each further guess up to kLongestWaitMs, during which every
// token from that address is refused unchecked. A right token clears the address; one that has
// guessed nothing for kForgetMs is forgotten. An IPv6 address counts by its /64, which one host
// usually has whole. Times are a monotonic clock's milliseconds, given by the caller. Pure: no
// clock, no timer, no I/O.
class LoginThrottle {
public:
    static constexpr int kGuessesBeforeWait = 5;
    static constexpr qint64 kFirstWaitMs = 1000;
    static constexpr qint64 kLongestWaitMs = 10 * 60 * 1000;
    static constexpr qint64 kForgetMs = 60 * 60 * 1000;
    // Addresses held at most; a new one then takes the place of the one that guessed longest ago.
    static constexpr int kMaxAddresses = 1024;
    // Wrong tokens remembered per address, so that a repeat is not a new guess.
    static constexpr int kRememberedTokens = 4;

    explicit LoginThrottle(size_t seed = 0) : m_seed(seed) {}

    // How long `address` must still wait, in ms; 0 when its token may be checked.
    qint64 waitMs(const QHostAddress& address, qint64 nowMs) const;
    // A wrong `token` from `address`: the wait it starts, 0 for none.
    qint64 wrongToken(const QHostAddress& address, QByteArrayView token, qint64 nowMs);
    // A right token from `address`: it starts afresh.
    void rightToken(const QHostAddress& address);
    // The addresses held.
    qsizetype size() const { return m_entries.size(); }

    // What an address is counted by: an IPv4 address (also one mapped into IPv6), or the first
    // 64 bits of an IPv6 one. Pure.
    static QByteArray keyOf(const QHostAddress& address);

private:
    struct Entry {
        int guesses = 0;
        qint64 lastGuessMs = 0;
        qint64 waitUntilMs = 0;
        std::array<size_t, kRememberedTokens> tokens{};  // hashes of the last wrong tokens
        int tokenCount = 0;                              // of `tokens` in use
        int nextToken = 0;                               // the one the next replaces
    };
    bool forgotten(const Entry& e, qint64 nowMs) const;
    Entry& entryOf(const QByteArray& key, qint64 nowMs);

    QHash<QByteArray, Entry> m_entries;
    size_t m_seed;
};

}  // namespace korvel::gateway
