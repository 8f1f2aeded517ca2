// The status server's readers of outside input: the listen address, the token file, a request's
// headers, the login form and the certificate and key files. A token taken is one a cookie may
// carry; a refusal says why; certificate and key are taken together or not at all.
#include <QList>
#include <QPair>

#include "fuzz/FuzzCheck.h"
#include "gateway/HttpAddress.h"
#include "gateway/HttpAuth.h"
#include "gateway/HttpTls.h"

using namespace korvel::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto address = parseHttpAddress(QString::fromUtf8(bytes), &error);
    KORVEL_FUZZ_CHECK(address ? address->port >= 1 && !address->host.isEmpty() : !error.isEmpty());
    const TokenFile t = parseTokenFile(bytes);
    if (t.ok()) {
        KORVEL_FUZZ_CHECK(t.token.size() >= 16 && t.token.size() <= 256);
        KORVEL_FUZZ_CHECK(!t.token.contains(';') && !t.token.contains(' ') &&
                          !t.token.contains('\n'));
        KORVEL_FUZZ_CHECK(sameSecret(t.token, t.token));
        KORVEL_FUZZ_CHECK(!sameSecret(t.token.chopped(1), t.token));
    } else {
        KORVEL_FUZZ_CHECK(t.token.isEmpty());
    }
    // The input as header lines "Name: value".
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
    }
    const QByteArray offered = offeredToken(headers);
    KORVEL_FUZZ_CHECK(offered.size() <= bytes.size());
    formField(bytes, "token");
    sameOrigin(bytes, bytes.left(bytes.size() / 2), size % 2 == 0);
    // The input as a certificate file and as a key file, then split in two at a line.
    const qsizetype half = bytes.indexOf('\n', bytes.size() / 2);
    for (const auto& [certificate, key] :
         {qMakePair(bytes, bytes), qMakePair(bytes.left(half), bytes.mid(half + 1))}) {
        const HttpTls tls = parseHttpTls(certificate, key);
        KORVEL_FUZZ_CHECK(tls.ok() ? !tls.chain.isEmpty() && !tls.key.isNull()
                                   : tls.chain.isEmpty() && tls.key.isNull());
    }
    return 0;
}
