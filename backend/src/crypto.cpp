/*
 * Hashes and checks passwords, makes random tokens and their digests, and creates and validates
 * WireGuard keys. Passwords are turned into UTF-8 before hashing, tokens travel as hex and keys as
 * base64 text. Working copies of passwords, raw token bytes and private keys are overwritten once
 * used, while returned values are the caller's to wipe. Failure shows as an empty array or false.
 */
#include "crypto.h"

#include <sodium.h>

namespace backend::crypto {

bool initialise()
{
    // sodium_init() returns 1 when the library is already set up, so a repeated call still counts
    // as success.
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    QByteArray out(crypto_pwhash_STRBYTES, '\0');
    // Interactive limits: about 64 MiB and a fraction of a second per sign-in.
    const int rc = crypto_pwhash_str(
        out.data(), utf8.constData(), static_cast<unsigned long long>(utf8.size()),
        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    wipe(utf8);
    if (rc != 0)
        return {};
    // The hash is shorter than the zero-filled buffer, so it is cut at the first NUL to be stored
    // as plain text.
    out.truncate(qstrnlen(out.constData(), out.size()));
    return out;
}

bool verifyPassword(const QByteArray &storedHash, const QString &password)
{
    // The size limit leaves room for the terminating NUL within crypto_pwhash_STRBYTES.
    if (storedHash.isEmpty() || storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    QByteArray utf8 = password.toUtf8();
    QByteArray hash = storedHash; // needs a NUL-terminated copy
    const bool ok = crypto_pwhash_str_verify(hash.constData(), utf8.constData(),
                                             static_cast<unsigned long long>(utf8.size())) == 0;
    wipe(utf8);
    return ok;
}

QByteArray newToken()
{
    QByteArray raw(32, '\0');
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    QByteArray hex = raw.toHex();
    wipe(raw);
    return hex;
}

bool looksLikeToken(const QByteArray &token)
{
    if (token.size() != 64)
        return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray tokenDigest(const QByteArray &token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(token.constData()),
                       static_cast<unsigned long long>(token.size()));
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

WgKeyPair newWgKeyPair()
{
    unsigned char secret[crypto_scalarmult_curve25519_SCALARBYTES];
    unsigned char pub[crypto_scalarmult_curve25519_BYTES];
    randombytes_buf(secret, sizeof secret);
    // Clamp the scalar the way wg genkey does, so the stored form is canonical.
    secret[0] &= 248;
    // The top bit is cleared and the next one set: a last byte of 0xFF ends as 0x7F, and 0x00 as
    // 0x40.
    secret[31] &= 127;
    secret[31] |= 64;
    crypto_scalarmult_curve25519_base(pub, secret);
    WgKeyPair pair;
    QByteArray raw(reinterpret_cast<const char *>(secret), sizeof secret);
    pair.privateKey = raw.toBase64();
    wipe(raw);
    sodium_memzero(secret, sizeof secret);
    pair.publicKey = QByteArray(reinterpret_cast<const char *>(pub), sizeof pub).toBase64();
    return pair;
}

QByteArray wgPublicKeyOf(const QByteArray &privateKeyBase64)
{
    QByteArray raw = QByteArray::fromBase64(privateKeyBase64);
    if (raw.size() != crypto_scalarmult_curve25519_SCALARBYTES)
        return {};
    unsigned char pub[crypto_scalarmult_curve25519_BYTES];
    crypto_scalarmult_curve25519_base(pub,
                                      reinterpret_cast<const unsigned char *>(raw.constData()));
    wipe(raw);
    return QByteArray(reinterpret_cast<const char *>(pub), sizeof pub).toBase64();
}

bool isWgKey(const QByteArray &base64)
{
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again and comparing leaves one accepted spelling per key: 43 digits carry 258 bits
    // for a 256-bit key, so two spare bits could otherwise differ.
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == base64;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

} // namespace backend::crypto
