// SPDX-License-Identifier: GPL-3.0-or-later
// The cryptography of release archives: SHA-256, strict base64, and Ed25519 signatures (RFC 8032)
// over whole archives.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

namespace halvora::UpdateCrypto {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);

// Standard base64, padded, without white space or line breaks, with unused bits zero; none for
// any other text.
std::optional<QByteArray> decodeBase64(const QString& text);
QString encodeBase64(QByteArrayView bytes);

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` under the raw 32-byte
// public key.
bool verifyEd25519(QByteArrayView publicKey, QByteArrayView signature, QByteArrayView message);

// Whether the raw bytes form an Ed25519 public key.
bool isEd25519PublicKey(QByteArrayView publicKey);

// An Ed25519 key pair that lives only in memory, for signing test releases.
class SigningKey {
public:
    // A new random key pair; throws std::runtime_error when the system can't make one.
    static SigningKey generate();
    // The key pair of a 32-byte private seed (a fixed test key); throws std::runtime_error for
    // anything else.
    static SigningKey fromSeed(QByteArrayView seed);

    QByteArray publicKey() const;  // the raw 32 bytes
    // The 64-byte signature of the message; empty when signing fails.
    QByteArray sign(QByteArrayView message) const;

private:
    std::shared_ptr<void> key_;
};

}  // namespace halvora::UpdateCrypto
