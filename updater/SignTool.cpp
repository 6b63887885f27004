// zorfile-sign: the publisher's side of signed updates. Makes a key pair, prints the setting an
// installation needs, signs "Json.txt" and checks a signature.
#include "updater/Signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Converts to the local 8-bit encoding and adds the newline.
void printLine(const QString &text, std::FILE *to = stdout)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

// Exit status 1 marks a failed operation.
int fail(const QString &text)
{
    printLine(u"zorfile-sign: "_s + text, stderr);
    return 1;
}

// Exit status 2 marks wrong arguments, apart from the 1 of a failed operation.
int usage()
{
    printLine(u"usage:\n"
              u"  zorfile-sign keygen <private-key.pem>\n"
              u"      makes a key pair, writes the private key (never over an existing file,\n"
              u"      readable by its owner only) and prints the installation setting\n"
              u"  zorfile-sign pubkey <private-key.pem>\n"
              u"      prints the installation setting of a private key again\n"
              u"  zorfile-sign sign <private-key.pem> <Json.txt> [<signature file>]\n"
              u"      signs the document's exact bytes into <Json.txt>.sig (or the file named)\n"
              u"  zorfile-sign verify <public key> <Json.txt> [<signature file>]\n"
              u"      checks a signature as the Update program does"_s,
              stderr);
    return 2;
}

// Printed to stdout in the settings file's section-and-key form, so it can be redirected or pasted
// into an installation's settings.
void printSetting(const QString &publicKey)
{
    printLine(u"[UpdatePublicKey]"_s);
    printLine(u"UpdatePublicKey="_s + publicKey);
}

// Reads the whole file into memory; error is set only on failure.
std::optional<QByteArray> readAll(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + u": "_s + f.errorString();
        return std::nullopt;
    }
    return f.readAll();
}

// O_EXCL refuses an existing file, and mode 0600 makes the key owner-only from its creation
// onward. A failed write, sync or close removes the partly written key. The public setting is
// printed only once the private key is on disk.
int keygen(const QString &keyPath)
{
    QString error;
    const auto pair = Signing::generateKeyPair(&error);
    if (!pair)
        return fail(error);
    // Created here, never replacing a key that signs published documents already.
    const QByteArray native = QFile::encodeName(keyPath);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(keyPath + u": "_s + QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray &pem = pair->privateKeyPem;
    qsizetype done = 0;
    while (done < pem.size()) {
        const ssize_t n = ::write(fd, pem.constData() + done, size_t(pem.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close and unlink may change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(native.constData());
            return fail(keyPath + u": "_s + QString::fromLocal8Bit(std::strerror(err)));
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(native.constData());
        return fail(keyPath + u": cannot be written"_s);
    }
    printSetting(pair->publicKeyBase64);
    return 0;
}

// Derives the public key from a stored private key, so a lost setting can be printed again.
int pubkey(const QString &keyPath)
{
    QString error;
    const auto pem = readAll(keyPath, &error);
    if (!pem)
        return fail(error);
    const auto key = Signing::publicKeyOf(*pem, &error);
    if (!key)
        return fail(keyPath + u": "_s + error);
    printSetting(*key);
    return 0;
}

// The signature covers the document's bytes exactly as read. QSaveFile writes a temporary file and
// commit renames it, so an earlier signature file is replaced only by a complete one. A newline
// follows the signature.
int signDocument(const QString &keyPath, const QString &documentPath, const QString &sigPath)
{
    QString error;
    const auto pem = readAll(keyPath, &error);
    if (!pem)
        return fail(error);
    const auto document = readAll(documentPath, &error);
    if (!document)
        return fail(error);
    const auto signature = Signing::sign(*pem, *document, &error);
    if (!signature)
        return fail(keyPath + u": "_s + error);
    QSaveFile out(sigPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(*signature + '\n') < 0 || !out.commit())
        return fail(sigPath + u": "_s + out.errorString());
    printLine(u"signed "_s + documentPath + u" into "_s + sigPath);
    return 0;
}

// The signature file is read whole, trailing newline included, and handed to Signing::verify as it
// is.
int verifyDocument(const QString &publicKeyText, const QString &documentPath,
                   const QString &sigPath)
{
    const auto key = Signing::decodePublicKey(publicKeyText);
    if (!key)
        return fail(u"not an Ed25519 public key in Base64: "_s + publicKeyText);
    QString error;
    const auto document = readAll(documentPath, &error);
    if (!document)
        return fail(error);
    const auto signature = readAll(sigPath, &error);
    if (!signature)
        return fail(error);
    if (!Signing::verify(*key, *document, *signature))
        return fail(u"the signature does not verify"_s);
    printLine(u"the signature verifies"_s);
    return 0;
}

} // namespace

// Arguments are converted from the local 8-bit encoding. With no arguments verb is empty and usage
// follows. Example: "sign key.pem Json.txt" writes to "Json.txt.sig"; a fourth argument names the
// signature file instead.
int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString verb = args.value(0);
    if (verb == u"keygen" && args.size() == 2)
        return keygen(args[1]);
    if (verb == u"pubkey" && args.size() == 2)
        return pubkey(args[1]);
    if ((verb == u"sign" || verb == u"verify") && (args.size() == 3 || args.size() == 4)) {
        const QString sigPath = args.size() == 4 ? args[3] : args[2] + u".sig"_s;
        return verb == u"sign" ? signDocument(args[1], args[2], sigPath)
                               : verifyDocument(args[1], args[2], sigPath);
    }
    return usage();
}
