#include "gateway/HttpTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QSslSocket>
#include <memory>

namespace korvel::gateway {

namespace {

template <typename T, auto Free>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

// No pass phrase is ever asked for: an encrypted key is refused, not prompted for.
int noPassphrase(char*, int, int, void*) { return 0; }

Bio memoryOf(const QByteArray& bytes) {
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The key's kind as Qt names it; Opaque for a kind the server does not take.
QSsl::KeyAlgorithm algorithmOf(EVP_PKEY* key) {
    switch (EVP_PKEY_base_id(key)) {
        case EVP_PKEY_RSA:
            return QSsl::Rsa;
        case EVP_PKEY_EC:
            return QSsl::Ec;
        default:
            return QSsl::Opaque;
    }
}

// Whether `key` is the private half of the certificate's public key.
bool belongsTo(EVP_PKEY* key, const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    auto bytes = reinterpret_cast<const unsigned char*>(der.constData());
    const Certificate x509(d2i_X509(nullptr, &bytes, long(der.size())));
    return x509 && X509_check_private_key(x509.get(), key) == 1;
}

QString readChain(const QByteArray& pem, HttpTls* t) {
    t->chain = QSslCertificate::fromData(pem, QSsl::Pem);
    if (t->chain.isEmpty() || t->chain.first().isNull())
        return QStringLiteral("holds no certificate in PEM (-----BEGIN CERTIFICATE-----)");
    return {};
}

QString readKey(const QByteArray& pem, HttpTls* t) {
    if (pem.contains("ENCRYPTED"))
        return QStringLiteral(
            "the key is encrypted, and the gateway asks for no pass phrase: keep it unencrypted "
            "in a file only the service may read");
    const Bio bio = memoryOf(pem);
    const PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                             : nullptr);
    if (!key) return QStringLiteral("holds no private key in PEM (-----BEGIN PRIVATE KEY-----)");
    const QSsl::KeyAlgorithm algorithm = algorithmOf(key.get());
    if (algorithm == QSsl::Opaque)
        return QStringLiteral("holds a key of another kind than RSA or EC");
    t->key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (t->key.isNull()) return QStringLiteral("the key could not be loaded");
    if (t->certificateError.isEmpty() && !belongsTo(key.get(), t->chain.first()))
        return QStringLiteral("is not the key of the certificate (the public keys differ)");
    return {};
}

}  // namespace

HttpTls parseHttpTls(QByteArrayView certificatePem, QByteArrayView keyPem) {
    HttpTls t;
    t.certificateError = readChain(certificatePem.toByteArray(), &t);
    t.keyError = readKey(keyPem.toByteArray(), &t);
    // What went wrong stays in the answer, not in this thread's queue of OpenSSL errors, where
    // the broker's or the database's library would find it.
    ERR_clear_error();
    if (!t.ok()) {
        t.chain.clear();
        t.key.clear();
    }
    return t;
}

QSslConfiguration serverConfiguration(const HttpTls& tls) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(tls.chain);
    c.setPrivateKey(tls.key);
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

}  // namespace korvel::gateway
