/*
 * Signs and verifies with Ed25519 through OpenSSL's EVP interface, moving keys between PEM text,
 * raw bytes and Base64 text. Each OpenSSL object is held by a unique_ptr with a deleter, so every
 * early return frees it. Functions that take an error pointer report failures through setError,
 * which also empties OpenSSL's error queue; decodePublicKey and verify only answer yes or no and
 * clear the queue themselves. A private key is always reread from its PEM text and checked to be
 * Ed25519 before use.
 */
#include "updater/Signing.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Function objects for unique_ptr, each passing the pointer to the matching OpenSSL free call.
struct PkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct BioDeleter
{
    void operator()(BIO *b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// The reason OpenSSL gives for its last failure, with what we were doing; clears its queue.
void setError(QString *error, const QString &what)
{
    // ERR_get_error takes the oldest queued code; the clear drops the rest so a later failure is
    // not reported with a stale reason.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!error)
        return;
    if (code == 0) {
        *error = what;
        return;
    }
    // ERR_error_string_n cuts the text to fit the buffer and always ends it with a NUL.
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    *error = what + u": "_s + QString::fromLatin1(reason);
}

// Strict Base64 of exactly `bytes` bytes.
std::optional<QByteArray> decodeFixed(const QByteArray &text, int bytes)
{
    // Blanks and line ends at either end are trimmed, and any other non-Base64 character fails;
    // the size check then means 44 characters give the 32 bytes of a key and 88 the 64 of a
    // signature, while any other size gives nullopt.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

Pkey readPrivateKey(const QByteArray &pem, QString *error)
{
    // The BIO reads pem's bytes in place, so pem must outlive it; here both end with this call.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio) {
        setError(error, u"out of memory"_s);
        return nullptr;
    }
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        setError(error, u"not a private key in PEM form"_s);
        return nullptr;
    }
    // A valid PEM key of another algorithm leaves no OpenSSL error, so the message is set
    // directly.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        if (error)
            *error = u"not an Ed25519 private key"_s;
        return nullptr;
    }
    return key;
}

std::optional<QString> rawPublicKeyBase64(EVP_PKEY *key, QString *error)
{
    unsigned char raw[Signing::kPublicKeyBytes];
    size_t length = sizeof raw;
    // length goes in as the buffer size and comes back as the key's size, which must be exactly
    // 32.
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) {
        setError(error, u"cannot read the public key"_s);
        return std::nullopt;
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(raw), qsizetype(length)).toBase64());
}

} // namespace

namespace Signing {

std::optional<QByteArray> decodePublicKey(const QString &base64)
{
    const auto raw = decodeFixed(base64.toLatin1(), kPublicKeyBytes);
    if (!raw)
        return std::nullopt;
    // OpenSSL accepts any 32 bytes here; a key that does not decode to a curve point fails
    // every verification, which is the safe outcome.
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char *>(raw->constData()),
                                         size_t(raw->size())));
    // An error that a rejected key left queued would otherwise be reported by a later setError.
    ERR_clear_error();
    if (!key)
        return std::nullopt;
    return raw;
}

bool verify(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signatureText)
{
    if (publicKey.size() != kPublicKeyBytes)
        return false;
    const auto signature = decodeFixed(signatureText, kSignatureBytes);
    if (!signature)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        size_t(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    // Each step runs only if the one before it succeeded. Ed25519 takes no digest, hence the null
    // digest and the one-shot EVP_DigestVerify over the whole data.
    bool ok =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature->constData()),
                         size_t(signature->size()),
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         size_t(data.size())) == 1;
    // The answer is only true or false, so any queued reasons are dropped.
    ERR_clear_error();
    return ok;
}

std::optional<KeyPair> generateKeyPair(QString *error)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        setError(error, u"cannot make a key pair"_s);
        return std::nullopt;
    }
    // From here the key is freed on every return.
    Pkey key(raw);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        setError(error, u"cannot write the private key"_s);
        return std::nullopt;
    }
    char *pem = nullptr;
    // pem points into the BIO's own buffer, so it is copied before the BIO is freed at return.
    const long length = BIO_get_mem_data(bio.get(), &pem);
    KeyPair pair;
    pair.privateKeyPem = QByteArray(pem, qsizetype(length));
    const auto pub = rawPublicKeyBase64(key.get(), error);
    if (!pub)
        return std::nullopt;
    pair.publicKeyBase64 = *pub;
    return pair;
}

std::optional<QString> publicKeyOf(const QByteArray &privateKeyPem, QString *error)
{
    const Pkey key = readPrivateKey(privateKeyPem, error);
    if (!key)
        return std::nullopt;
    return rawPublicKeyBase64(key.get(), error);
}

std::optional<QByteArray> sign(const QByteArray &privateKeyPem, const QByteArray &data,
                               QString *error)
{
    const Pkey key = readPrivateKey(privateKeyPem, error);
    if (!key)
        return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    unsigned char signature[kSignatureBytes];
    size_t length = sizeof signature;
    // The buffer holds exactly 64 bytes; a signature of any other length is treated as failure.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size())) != 1 ||
        length != sizeof signature) {
        setError(error, u"cannot sign"_s);
        return std::nullopt;
    }
    // 64 bytes give 88 Base64 characters.
    return QByteArray(reinterpret_cast<const char *>(signature), qsizetype(length)).toBase64();
}

} // namespace Signing
