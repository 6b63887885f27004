#include "common/Version.h"
#include "common/VersionBlock.h"

#include <cstddef>
#include <elf.h>
#include <functional>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace {

// What readFileVersion gives for any file in which it finds no usable version block.
const QString kNone = u"0.0.0.0"_s;

// A minimal ELF file: sections null, .zorver (a version block of 2.3.4.5) and .shstrtab.
struct FakeElf
{
    // Chooses the ELF64 or ELF32 layout for every offset helper and for putWord.
    bool is64 = true;
    // Byte order of every multi-byte field that put writes.
    bool bigEndian = false;
    QByteArray bytes;
    // File offset of the section header table, set by build.
    quint64 shoff = 0;
    // Size of one section header; sh multiplies it by the section index.
    quint64 shentsize = 0;
    // Start of the version block, right after the ELF header.
    quint64 blockOffset = 0;

    template <typename T> void put(quint64 offset, T value)
    {
        // Converts the value to the image's byte order before copying, so the same test values
        // read back alike in little- and big-endian images; memcpy also avoids unaligned stores.
        T v = bigEndian ? qToBigEndian(value) : qToLittleEndian(value);
        std::memcpy(bytes.data() + offset, &v, sizeof(T));
    }
    // An address or size field: 8 bytes in ELF64, 4 in ELF32.
    void putWord(quint64 offset, quint64 value)
    {
        if (is64)
            put<quint64>(offset, value);
        else
            put<quint32>(offset, quint32(value));
    }

    quint64 ehShoff() const
    {
        return is64 ? offsetof(Elf64_Ehdr, e_shoff) : offsetof(Elf32_Ehdr, e_shoff);
    }
    quint64 ehShnum() const
    {
        return is64 ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum);
    }
    quint64 ehShentsize() const
    {
        return is64 ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize);
    }
    quint64 ehShstrndx() const
    {
        return is64 ? offsetof(Elf64_Ehdr, e_shstrndx) : offsetof(Elf32_Ehdr, e_shstrndx);
    }
    // Start of section header index; for example, index 2 in ELF64 is shoff + 2 * 64.
    quint64 sh(int index) const { return shoff + quint64(index) * shentsize; }
    quint64 shName(int i) const
    {
        return sh(i) + (is64 ? offsetof(Elf64_Shdr, sh_name) : offsetof(Elf32_Shdr, sh_name));
    }
    quint64 shType(int i) const
    {
        return sh(i) + (is64 ? offsetof(Elf64_Shdr, sh_type) : offsetof(Elf32_Shdr, sh_type));
    }
    quint64 shOffset(int i) const
    {
        return sh(i) + (is64 ? offsetof(Elf64_Shdr, sh_offset) : offsetof(Elf32_Shdr, sh_offset));
    }
    quint64 shSize(int i) const
    {
        return sh(i) + (is64 ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size));
    }
    quint64 shLink(int i) const
    {
        return sh(i) + (is64 ? offsetof(Elf64_Shdr, sh_link) : offsetof(Elf32_Shdr, sh_link));
    }

    static FakeElf build(bool is64, bool bigEndian)
    {
        FakeElf e;
        e.is64 = is64;
        e.bigEndian = bigEndian;
        const quint64 ehsize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        e.shentsize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // Index 0 is the empty name, ".zorver" starts at 1 and ".shstrtab" starts at 9 (1 + 7
        // characters + terminator), which is why sh_name is set to 1 and 9 below; the explicit 19
        // keeps the embedded zero bytes.
        const QByteArray names("\0.zorver\0.shstrtab\0", 19);
        e.blockOffset = ehsize;
        const quint64 namesOffset = e.blockOffset + sizeof(ZorVersionBlock);
        // Rounds the table offset up to a multiple of 8, so that 107 becomes 112.
        e.shoff = (namesOffset + names.size() + 7) & ~quint64(7);
        // Room for three headers: null, .zorver and .shstrtab. Bytes that are not written stay
        // zero, so section 0 is the all-zero null entry.
        e.bytes = QByteArray(qsizetype(e.shoff + 3 * e.shentsize), '\0');

        std::memcpy(e.bytes.data(), ELFMAG, SELFMAG);
        e.bytes[EI_CLASS] = char(is64 ? ELFCLASS64 : ELFCLASS32);
        e.bytes[EI_DATA] = char(bigEndian ? ELFDATA2MSB : ELFDATA2LSB);
        e.bytes[EI_VERSION] = char(EV_CURRENT);
        e.putWord(e.ehShoff(), e.shoff);
        e.put<quint16>(e.ehShentsize(), quint16(e.shentsize));
        e.put<quint16>(e.ehShnum(), 3);
        // Section 2 is the name table.
        e.put<quint16>(e.ehShstrndx(), 2);

        // Words 2 and 3 each pack two parts with the high half first: (2 << 16) | 3 and (4 << 16)
        // | 5 are what the tests expect to read back as 2.3.4.5.
        const quint32 block[6] = {kZorVersionSignature, 0x00010000u, (2u << 16) | 3u,
                                  (4u << 16) | 5u,      0,           0};
        for (int k = 0; k < 6; ++k)
            e.put<quint32>(e.blockOffset + 4 * quint64(k), block[k]);
        std::memcpy(e.bytes.data() + namesOffset, names.constData(), size_t(names.size()));

        // Section 1 is the version block, named by offset 1 in the name table.
        e.put<quint32>(e.shName(1), 1);
        e.put<quint32>(e.shType(1), SHT_PROGBITS);
        e.putWord(e.shOffset(1), e.blockOffset);
        e.putWord(e.shSize(1), sizeof(ZorVersionBlock));
        e.put<quint32>(e.shName(2), 9);
        e.put<quint32>(e.shType(2), SHT_STRTAB);
        e.putWord(e.shOffset(2), namesOffset);
        e.putWord(e.shSize(2), quint64(names.size()));
        return e;
    }
};

// Returns the written path, or an empty string if opening or writing fails.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

TEST(GetAppVersionTest, TestBinaryCarriesItsVersion)
{
    EXPECT_EQ(getAppVersion(), "1.0.0.1");
    EXPECT_EQ(readFileVersion(QCoreApplication::applicationFilePath()), "1.0.0.1");
}

TEST(ReadFileVersionTest, FilesWithoutVersionBlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray selfBytes = self.readAll();
    // More than 4096 bytes, so both the 64-byte head and the half copy below are cut-off programs.
    ASSERT_GT(selfBytes.size(), 4096);
    QByteArray garbage(8192, '\0');
    // A fixed seed makes the garbage the same on every run.
    QRandomGenerator rng(42);
    for (char &ch : garbage)
        ch = char(rng.bounded(256));

    struct Case
    {
        const char *name;
        QString path;
    };
    const Case cases[] = {
        {"system program", u"/bin/true"_s},
        {"missing file", dir.filePath("missing")},
        {"directory", dir.path()},
        {"empty file", writeFile(dir, "empty", {})},
        {"garbage", writeFile(dir, "garbage", garbage)},
        {"magic only", writeFile(dir, "magic", QByteArray(ELFMAG, SELFMAG))},
        {"header only", writeFile(dir, "head", selfBytes.left(64))},
        // The section table sits at the end of the file: cut off, it must not be read.
        {"truncated program", writeFile(dir, "half", selfBytes.left(selfBytes.size() / 2))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path from a failed write would also give kNone and hide that failure.
        ASSERT_FALSE(c.path.isEmpty());
        EXPECT_EQ(readFileVersion(c.path), kNone);
    }
}

TEST(ReadFileVersionTest, BothClassesAndByteOrders)
{
    QTemporaryDir dir;
    for (const bool is64 : {true, false})
        for (const bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "64-bit " << is64 << " big-endian " << big);
            const FakeElf e = FakeElf::build(is64, big);
            // All four combinations of class and byte order must read the same 2.3.4.5.
            EXPECT_EQ(readFileVersion(writeFile(dir, "v", e.bytes)), "2.3.4.5");
        }
}

TEST(ReadFileVersionTest, MalformedFilesGiveNoVersion)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        std::function<void(FakeElf &)> damage;
        QString expected;
    };
    // Near the top of the 64-bit range, so adding a field offset or a size to it overflows; every
    // case using it expects kNone. In ELF32 putWord truncates it to 32 bits.
    const quint64 huge = ~quint64(0) - 3;
    const Case cases[] = {
        {"intact", [](FakeElf &) {}, "2.3.4.5"},
        {"wrong signature", [](FakeElf &e) { e.put<quint32>(e.blockOffset, 0xFEEF04BCu); }, kNone},
        {"block too small", [](FakeElf &e) { e.putWord(e.shSize(1), 20); }, kNone},
        {"block has no bytes", [](FakeElf &e) { e.put<quint32>(e.shType(1), SHT_NOBITS); }, kNone},
        {"block past the end", [](FakeElf &e) { e.putWord(e.shOffset(1), 1 << 20); }, kNone},
        // An offset that wraps around when a field offset is added to it.
        {"block offset wraps", [huge](FakeElf &e) { e.putWord(e.shOffset(1), huge); }, kNone},
        {"table past the end", [](FakeElf &e) { e.putWord(e.ehShoff(), e.shoff + 8); }, kNone},
        {"table offset wraps", [huge](FakeElf &e) { e.putWord(e.ehShoff(), huge); }, kNone},
        {"no table", [](FakeElf &e) { e.putWord(e.ehShoff(), 0); }, kNone},
        {"too many sections", [](FakeElf &e) { e.put<quint16>(e.ehShnum(), 0xFFFF); }, kNone},
        {"entry size too small", [](FakeElf &e) { e.put<quint16>(e.ehShentsize(), 8); }, kNone},
        {"name table index out of range", [](FakeElf &e) { e.put<quint16>(e.ehShstrndx(), 3); },
         kNone},
        {"name past the table", [](FakeElf &e) { e.put<quint32>(e.shName(1), 1000); }, kNone},
        {"name table past the end", [](FakeElf &e) { e.putWord(e.shSize(2), 1 << 20); }, kNone},
        // ".zorver" must be the whole name, not a prefix of a longer one.
        {"longer name",
         [](FakeElf &e) { e.bytes[int(e.blockOffset + sizeof(ZorVersionBlock)) + 8] = 'x'; },
         kNone},
        {"unknown class", [](FakeElf &e) { e.bytes[EI_CLASS] = 7; }, kNone},
        {"unknown byte order", [](FakeElf &e) { e.bytes[EI_DATA] = 0; }, kNone},
        {"extended section count",
         [](FakeElf &e) {
             // By the ELF rule, an e_shnum of 0 means the real count is in sh_size of section 0,
             // so the block is still found.
             e.put<quint16>(e.ehShnum(), 0);
             e.putWord(e.shSize(0), 3);
         },
         "2.3.4.5"},
        {"extended name table index",
         [](FakeElf &e) {
             // SHN_XINDEX means the name table's index is in sh_link of section 0.
             e.put<quint16>(e.ehShstrndx(), SHN_XINDEX);
             e.put<quint32>(e.shLink(0), 2);
         },
         "2.3.4.5"},
    };
    for (const bool is64 : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (is64 ? " (64-bit)" : " (32-bit)"));
            // Each case damages a fresh little-endian image.
            FakeElf e = FakeElf::build(is64, false);
            c.damage(e);
            EXPECT_EQ(readFileVersion(writeFile(dir, "v", e.bytes)), c.expected);
        }
}

TEST(ReadFileVersionTest, RandomDamageToTheTablesIsSurvived)
{
    QTemporaryDir dir;
    // A fixed seed makes the 300 rounds reproducible.
    QRandomGenerator rng(20240501);
    const FakeElf intact = FakeElf::build(true, false);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = intact.bytes;
        // Damage only the headers, so a changed version number cannot come out.
        for (int k = 0; k < 4; ++k) {
            // Each of the four byte changes lands either in the first 64 bytes (the ELF64 header)
            // or in the three section headers; the block and the names are never touched.
            const bool inHeader = rng.bounded(2) == 0;
            const int at = inHeader
                               ? int(rng.bounded(64))
                               : int(intact.shoff + rng.bounded(quint32(3 * intact.shentsize)));
            bytes[at] = char(rng.bounded(256));
        }
        const QString version = readFileVersion(writeFile(dir, "v", bytes));
        // Damage may hide the block, but it must never yield another version.
        EXPECT_TRUE(version == "2.3.4.5" || version == kNone) << qPrintable(version);
    }
}

TEST(VersionToIntTest, Table)
{
    struct Case
    {
        QString text;
        std::optional<qint32> expected;
    };
    const Case cases[] = {
        {"1.0.0.1", 1001},
        {"1.2.10.0", 12100},
        {"1.0.10.0", 10100},
        {"1.1.0.0", 1100},
        {" 1.0.0.1\r\n", 1001},
        {"99.99.99.99", 99999999},
        {"2147483647", 2147483647},
        {"-1.0", -10},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"  ", std::nullopt},
        {"1.0.a.1", std::nullopt},
        {"v1.0.0.1", std::nullopt},
        {"1. 0.0.1", std::nullopt},
        {"2147483648", std::nullopt},
        {"9.9.9.9.9.9.9.9.9.9.9", std::nullopt},
        {"-", std::nullopt},
        {u"１.０"_s, std::nullopt}, // full-width digits are not decimal text here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(versionToInt(c.text), c.expected);
    }
}
