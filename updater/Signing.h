#pragma once
// Ed25519 signatures over the update-information document. The publisher signs the exact bytes
// of "Json.txt" with a private key; an installation that names the matching public key installs
// only from a document whose detached signature ("Json.txt.sig") verifies.
//
// Keys and signatures travel as Base64 text: a public key is the 32 raw bytes of the key, a
// signature the 64 raw bytes of the signature. The private key is kept in a PEM file (PKCS #8).

#include <optional>
#include <QByteArray>
#include <QString>

namespace Signing {

inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSignatureBytes = 64;

// The raw public key of its Base64 text (blanks and line ends around it ignored); nullopt when
// the text is not Base64 of exactly 32 bytes or not a usable Ed25519 key.
std::optional<QByteArray> decodePublicKey(const QString &base64);

// Whether signatureText (Base64 of 64 bytes, blanks and line ends around it ignored) is a valid
// signature of data under the raw public key.
bool verify(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signatureText);

// A new key pair: the private key as PEM text and the public key as Base64 text.
struct KeyPair
{
    QByteArray privateKeyPem;
    QString publicKeyBase64;
};
std::optional<KeyPair> generateKeyPair(QString *error = nullptr);

// The Base64 text of the public key that belongs to a private key in PEM text.
std::optional<QString> publicKeyOf(const QByteArray &privateKeyPem, QString *error = nullptr);

// The Base64 text of the signature of data under a private key in PEM text.
std::optional<QByteArray> sign(const QByteArray &privateKeyPem, const QByteArray &data,
                               QString *error = nullptr);

} // namespace Signing
