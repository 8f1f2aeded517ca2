/*
 * Reads the secret files the config names and fills a Secrets from them. readSecretFiles calls one
 * reader for each configured part: the broker, the database and HTTP. Each reader opens its files
 * through readFile with a byte limit and hands the bytes to a parser. A parser's error becomes
 * "FILE: why" through refuse, and the first failure ends the whole read with nothing.
 */
#include "gateway/SecretFiles.h"

#include <QFile>
#include <QFileInfo>

#include "gateway/HttpAuth.h"
#include "gateway/PostgresConninfo.h"

namespace korvel::gateway {

namespace {

// Far more than a certificate chain or a key in PEM takes.
constexpr qint64 kMaxPemBytes = 1024 * 1024;

// At most `limit` bytes of `name`, or nothing with "FILE: why".
std::optional<QByteArray> readFile(const QString& name, qint64 limit, QString* error) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    // A longer file is cut at limit bytes rather than refused; a limit of 0 reads nothing but
    // still proves the file opens.
    return file.read(limit);
}

bool refuse(const QString& name, const QString& why, QString* error) {
    *error = QStringLiteral("%1: %2").arg(name, why);
    return false;
}

bool readBroker(const GatewayConfig& config, Secrets* s, QString* error) {
    const std::optional<MqttUrl> url = parseMqttUrl(config.mqtt, nullptr);
    // The CA file is only opened (limit 0), and only for a URL that parses with tls set.
    if (url && url->tls && !config.caFile.isEmpty() && !readFile(config.caFile, 0, error))
        return false;
    if (config.credentialsFile.isEmpty()) return true;
    const auto bytes = readFile(config.credentialsFile, 64 * 1024, error);
    if (!bytes) return false;
    const Credentials c = parseCredentials(*bytes);
    // Any text in c.error refuses the file before the user or the password is kept.
    if (!c.error.isEmpty()) return refuse(config.credentialsFile, c.error, error);
    s->brokerUser = c.user;
    s->brokerPassword = c.password;
    return true;
}

bool readDatabase(const GatewayConfig& config, Secrets* s, QString* error) {
    const auto password = readDatabasePassword(config.postgresPasswordFile, error);
    if (!password) return false;
    s->databasePassword = *password;
    return true;
}

bool readToken(const GatewayConfig& config, Secrets* s, QString* error) {
    // Here and in readTls an empty file name means the part is not used, which is no error.
    if (config.httpToken.isEmpty()) return true;
    const auto bytes = readFile(config.httpToken, 4096, error);
    if (!bytes) return false;
    const TokenFile parsed = parseTokenFile(*bytes);
    if (!parsed.ok()) return refuse(config.httpToken, parsed.error, error);
    s->httpToken = parsed.token;
    return true;
}

// The certificate and its key. A key every user may read is no secret any more: it is refused
// rather than used, so that the mistake is mended before the key is copied.
bool readTls(const GatewayConfig& config, Secrets* s, QString* error) {
    if (config.httpCert.isEmpty()) return true;
    const auto certificate = readFile(config.httpCert, kMaxPemBytes, error);
    if (!certificate) return false;
    const QFileInfo keyInfo(config.httpKey);
    // The permission check comes before the read, so a key every user may read is never loaded; a
    // missing key falls through to readFile, which reports that it cannot be opened.
    if (keyInfo.exists() && keyInfo.permissions().testFlag(QFileDevice::ReadOther))
        return refuse(config.httpKey,
                      QStringLiteral("every user of this machine may read this key: take that "
                                     "away (chmod o-rwx) and keep it for the service (mode 600, "
                                     "or 640 with its group)"),
                      error);
    auto key = readFile(config.httpKey, kMaxPemBytes, error);
    if (!key) return false;
    HttpTls tls = parseHttpTls(*certificate, *key);
    // The raw key bytes are zeroed right after parsing, before any of the returns below.
    key->fill(0);
    // The certificate's error is reported before the key's, so only one of the two reaches *error.
    if (!tls.certificateError.isEmpty())
        return refuse(config.httpCert, tls.certificateError, error);
    if (!tls.keyError.isEmpty()) return refuse(config.httpKey, tls.keyError, error);
    s->httpTls = std::move(tls);
    return true;
}

bool readHttp(const GatewayConfig& config, Secrets* s, QString* error) {
    // Short-circuits: a bad token stops the read before the certificate and the key are opened.
    return readToken(config, s, error) && readTls(config, s, error);
}

}  // namespace

std::optional<QByteArray> readDatabasePassword(const QString& file, QString* error) {
    // An empty name gives an empty password rather than nothing, so the caller can tell "no file"
    // from a failure.
    if (file.isEmpty()) return QByteArray();
    const auto bytes = readFile(file, 64 * 1024, error);
    if (!bytes) return std::nullopt;
    QString why;
    QByteArray password = passwordOfFile(*bytes, &why);
    if (password.isEmpty()) {
        // refuse is called only for the message it writes into *error; its false result is dropped
        // because this function returns an optional.
        refuse(file, why, error);
        return std::nullopt;
    }
    return password;
}

std::optional<Secrets> readSecretFiles(const GatewayConfig& config, QString* error) {
    Secrets s;
    // The parts are read in the order broker, database, HTTP, each only when its own setting is
    // not empty.
    if (!config.mqtt.isEmpty() && !readBroker(config, &s, error)) return std::nullopt;
    if (!config.postgres.isEmpty() && !readDatabase(config, &s, error)) return std::nullopt;
    if (!config.http.isEmpty() && !readHttp(config, &s, error)) return std::nullopt;
    return s;
}

}  // namespace korvel::gateway
