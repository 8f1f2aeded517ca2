/*
 * Builds benchmark request frames as byte strings: a single command-code byte composed into a
 * frame for one terminal address.
 */
#include "bench/BenchSetup.h"

#include "link/codec/FrameCodec.h"

namespace korvel::bench {

namespace {

std::string request(int address, char code) {
    const QByteArray frame = link::composeRequest(quint8(address), QByteArray(1, code));
    return frame.toStdString();
}

}  // namespace

std::string kontrolRequest(int address) { return request(address, 10); }
std::string pollRequest() { return request(150, 11); }

}  // namespace korvel::bench
