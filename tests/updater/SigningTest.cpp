// Ed25519 signing and verification of the update document.
#include "updater/Signing.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(SigningTest, VerifiesTheStandardsTestVector)
{
    // The first test vector of RFC 8032 (an empty message).
    const QByteArray publicKey =
        QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray signature = QByteArray::fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
        "cf9b46bd25bf5f0595bbe24655141438e7a100b");
    ASSERT_EQ(Signing::decodePublicKey(QString::fromLatin1(publicKey.toBase64())), publicKey);
    EXPECT_TRUE(Signing::verify(publicKey, {}, signature.toBase64()));
    EXPECT_FALSE(Signing::verify(publicKey, "x", signature.toBase64()));
}

TEST(SigningTest, SignsAndVerifiesTheExactBytes)
{
    QString error;
    const auto pair = Signing::generateKeyPair(&error);
    ASSERT_TRUE(pair) << error.toStdString();
    EXPECT_TRUE(pair->privateKeyPem.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(Signing::publicKeyOf(pair->privateKeyPem), pair->publicKeyBase64);
    const auto key = Signing::decodePublicKey(pair->publicKeyBase64);
    ASSERT_TRUE(key);

    const QByteArray document = "{\"VERSION\":{}}\r\n\xd0\xde\xb8\xb4"; // GBK bytes as sent
    const auto signature = Signing::sign(pair->privateKeyPem, document, &error);
    ASSERT_TRUE(signature) << error.toStdString();
    EXPECT_TRUE(Signing::verify(*key, document, *signature));
    EXPECT_TRUE(Signing::verify(*key, document, "  " + *signature + "\r\n")) << "a saved line";

    QByteArray flipped = document;
    flipped[3] = char(flipped[3] ^ 1);
    EXPECT_FALSE(Signing::verify(*key, flipped, *signature));
    EXPECT_FALSE(Signing::verify(*key, document + "\n", *signature));
    QByteArray badSignature = QByteArray::fromBase64(*signature);
    badSignature[10] = char(badSignature[10] ^ 0x40);
    EXPECT_FALSE(Signing::verify(*key, document, badSignature.toBase64()));
    const auto other = Signing::generateKeyPair();
    ASSERT_TRUE(other);
    EXPECT_FALSE(
        Signing::verify(*Signing::decodePublicKey(other->publicKeyBase64), document, *signature));
    EXPECT_FALSE(Signing::verify(*key, document, "not base64 at all!"));
    EXPECT_FALSE(Signing::verify(*key, document, signature->left(40)));
}

TEST(SigningTest, RefusesWhatIsNoKey)
{
    EXPECT_FALSE(Signing::decodePublicKey(u""_s));
    EXPECT_FALSE(Signing::decodePublicKey(u"bm90IGEga2V5"_s)); // "not a key"
    EXPECT_FALSE(Signing::decodePublicKey(QString::fromLatin1(QByteArray(33, 'k').toBase64())));
    EXPECT_FALSE(Signing::decodePublicKey(u"!!!!"_s));
    QString error;
    EXPECT_FALSE(Signing::sign("-----BEGIN PRIVATE KEY-----\ngarbage\n", "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(Signing::publicKeyOf("", &error));
}
