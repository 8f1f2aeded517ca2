#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace korvel::gateway {

// The status server's certificate and key, read from their PEM files: the server's certificate
// first, then any intermediate ones it is sent with; an unencrypted RSA or EC private key that
// belongs to the first certificate. An error says what is wrong with which file and never quotes
// either.
struct HttpTls {
    QList<QSslCertificate> chain;
    QSslKey key;
    QString certificateError;  // without the file's name; empty when the file is good
    QString keyError;          // likewise for the key file
    bool ok() const { return certificateError.isEmpty() && keyError.isEmpty(); }
};
HttpTls parseHttpTls(QByteArrayView certificatePem, QByteArrayView keyPem);

// What the server's side of a connection uses: the chain and key of `tls`, TLS 1.2 or later, no
// certificate asked of the browser.
QSslConfiguration serverConfiguration(const HttpTls& tls);

}  // namespace korvel::gateway
