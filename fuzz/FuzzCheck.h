#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stops the run when an invariant of the code under test breaks: libFuzzer reports the abort as
// a crash and keeps the input; the corpus replay fails.
#define KORVEL_FUZZ_CHECK(cond)                                                               \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace korvel::fuzz {

// Chunk sizes for feeding a stream piecewise, drawn from one seed byte: seed 0 gives the whole
// stream as one chunk, seed 1 one byte at a time, any other seed sizes of 1..seed bytes.
class ChunkSizes {
public:
    explicit ChunkSizes(std::uint8_t seed) : m_seed(seed), m_state(seed * 2654435761u + 1) {}
    std::size_t next(std::size_t left) {
        if (m_seed == 0) return left;
        m_state = m_state * 1103515245u + 12345u;
        const std::size_t size = 1 + (m_state >> 16) % m_seed;
        return size < left ? size : left;
    }

private:
    std::uint32_t m_seed;
    std::uint32_t m_state;
};

// The input read as UTF-16 code units, lone surrogates and all (an odd last byte is dropped).
inline QString utf16Text(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    return text;
}

}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
