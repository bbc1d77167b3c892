#pragma once

#include <QByteArray>
#include <QString>

// Thin wrappers over libsodium for everything secret the service handles: account
// passwords, session and reset tokens, WireGuard keys.
namespace backend::crypto {

// Must succeed once before any other call.
bool initialise();

// Argon2id string ("$argon2id$v=19$..."), or empty when hashing could not allocate.
QByteArray hashPassword(const QString &password);
bool verifyPassword(const QByteArray &storedHash, const QString &password);

// 32 random bytes as 64 lower-case hex digits. Handed to the client once; the service
// keeps only tokenDigest() of it.
QByteArray newToken();
bool looksLikeToken(const QByteArray &token);
// SHA-256 of the token, hex.
QByteArray tokenDigest(const QByteArray &token);

// A WireGuard (X25519) key pair, both halves base64 as wg(8) writes them.
struct WgKeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};
WgKeyPair newWgKeyPair();
// Public key of a base64 private key (empty when it is not one); used by tests and checks.
QByteArray wgPublicKeyOf(const QByteArray &privateKeyBase64);
bool isWgKey(const QByteArray &base64);

// Overwrites a buffer that held a secret before it is released.
void wipe(QByteArray &secret);

} // namespace backend::crypto
