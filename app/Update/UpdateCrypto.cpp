// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateCrypto.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace halvora::UpdateCrypto {

namespace {

// The position of a character is its value, the reverse of sextet().
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one base64 character, so 'a' is 26 and '0' is 52. Anything else, including '=' and
// white space, gives -1.
int sextet(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

const unsigned char* bytesOf(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A null key stands for any failure. The length is checked first because OpenSSL is then told to
// read 32 bytes.
Key publicKeyOf(QByteArrayView raw) {
    if (raw.size() != 32) return Key(nullptr, EVP_PKEY_free);
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(raw), 32), EVP_PKEY_free);
}

}  // namespace

// Gives 64 lowercase hex digits, or an empty string if hashing failed, which no real digest can
// equal.
QString sha256Hex(QByteArrayView bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.size())
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), 32).toHex());
}

// Strict decoding: white space, missing padding and characters outside the alphabet give none.
// Empty text is valid and gives no bytes.
std::optional<QByteArray> decodeBase64(const QString& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char16_t c = text[i + k].unicode();
            // Padding can only stand in the last two places of the last group; elsewhere '='
            // reaches sextet() and is refused.
            if (c == u'=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // nothing may follow padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four values of 6 bits make 24 bits: "TWE=" is 19, 22, 4 and 0, or 0x4D6100, which gives
        // the two bytes "Ma".
        const unsigned triple = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        // Bits hidden under the padding must be zero, so no two texts decode to the same bytes.
        // "TWF=" leaves 0x40 in the dropped byte and is refused.
        if ((padding == 1 && (triple & 0xff)) || (padding == 2 && (triple & 0xffff))) return std::nullopt;
        out.append(char(triple >> 16));
        if (padding < 2) out.append(char(triple >> 8 & 0xff));
        if (padding < 1) out.append(char(triple & 0xff));
    }
    return out;
}

QString encodeBase64(QByteArrayView bytes) {
    QString out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (qsizetype i = 0; i < bytes.size(); i += 3) {
        const qsizetype n = std::min<qsizetype>(3, bytes.size() - i);
        unsigned triple = 0;
        // Missing bytes count as zero: "M" alone becomes 0x4D0000, whose first two values give
        // "TQ", and padding fills it up to "TQ==".
        for (qsizetype k = 0; k < 3; ++k)
            triple = triple << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += QLatin1Char(kAlphabet[triple >> 18 & 63]);
        out += QLatin1Char(kAlphabet[triple >> 12 & 63]);
        out += n > 1 ? QLatin1Char(kAlphabet[triple >> 6 & 63]) : QLatin1Char('=');
        out += n > 2 ? QLatin1Char(kAlphabet[triple & 63]) : QLatin1Char('=');
    }
    return out;
}

bool isEd25519PublicKey(QByteArrayView publicKey) { return publicKeyOf(publicKey) != nullptr; }

// A key or signature of the wrong length is answered with false, just like a signature that
// doesn't match, so callers can't tell the cases apart.
bool verifyEd25519(QByteArrayView publicKey, QByteArrayView signature, QByteArrayView message) {
    const Key key = publicKeyOf(publicKey);
    if (!key || signature.size() != 64) return false;
    const Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature; 0 and negative values are refusals and errors.
    return EVP_DigestVerify(ctx.get(), bytesOf(signature), 64, bytesOf(message),
                            static_cast<std::size_t>(message.size())) == 1;
}

SigningKey SigningKey::generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!raw) throw std::runtime_error("An Ed25519 key pair couldn't be made.");
    SigningKey key;
    // The shared pointer holds the key as void, so its deleter has to cast back before freeing.
    // Copies of the pointer share one key pair, freed with the last of them.
    key.key_ = std::shared_ptr<void>(raw, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    return key;
}

// The same seed gives the same key pair each time. A seed of the wrong length and a refusal by
// OpenSSL end in the same exception.
SigningKey SigningKey::fromSeed(QByteArrayView seed) {
    EVP_PKEY* raw = seed.size() == 32 ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), 32) : nullptr;
    if (!raw) throw std::runtime_error("The Ed25519 seed isn't 32 bytes of a private key.");
    SigningKey key;
    key.key_ = std::shared_ptr<void>(raw, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    return key;
}

QByteArray SigningKey::publicKey() const {
    QByteArray out(32, '\0');
    // Passed in as the room available and set to the number of bytes written, hence the check
    // afterwards.
    std::size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_.get()), reinterpret_cast<unsigned char*>(out.data()),
                                    &length) != 1 ||
        length != 32)
        return QByteArray();
    return out;
}

// Gives the 64 bytes that verifyEd25519() accepts together with publicKey() and the same message.
// Failure gives an empty array and no exception, so the caller has to check for it.
QByteArray SigningKey::sign(QByteArrayView message) const {
    const Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray out(64, '\0');
    std::size_t length = 64;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytesOf(message),
                       static_cast<std::size_t>(message.size())) != 1 ||
        length != 64)
        return QByteArray();
    return out;
}

}  // namespace halvora::UpdateCrypto
