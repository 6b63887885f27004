// The program version: the block that zor_embed_version puts into an executable's ".zorver"
// section, read back from the file, and version texts as numbers.
#include "common/Version.h"

#include "common/Text.h"
#include "common/VersionBlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <elf.h>
#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every failure returns this one text rather than an error; versionToInt reads it as 0.
const QString kNoVersion = u"0.0.0.0"_s;

// Bounds-checked view of the mapped file; every read names its offset and size.
class FileView
{
public:
    FileView(const uchar *data, quint64 size, bool swap) : m_data(data), m_size(size), m_swap(swap)
    {
    }

    // offset is checked first so the subtraction cannot wrap. On a 100-byte file, offset 10 allows
    // a length of at most 90, and a huge length fails instead of overflowing the sum.
    bool contains(quint64 offset, quint64 length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

    // memcpy into a local reads from any offset without an aligned access. The bytes are then
    // reversed when the file's byte order differs from the host's.
    template <typename T> std::optional<T> read(quint64 offset) const
    {
        if (!contains(offset, sizeof(T)))
            return std::nullopt;
        T v;
        std::memcpy(&v, m_data + offset, sizeof(T));
        return m_swap ? swapped(v) : v;
    }

    const uchar *at(quint64 offset) const { return m_data + offset; }

private:
    // Reverses the byte order: the quint32 0x01020304 becomes 0x04030201.
    template <typename T> static T swapped(T v)
    {
        T out;
        auto *src = reinterpret_cast<const uchar *>(&v);
        auto *dst = reinterpret_cast<uchar *>(&out);
        for (size_t k = 0; k < sizeof(T); ++k)
            dst[k] = src[sizeof(T) - 1 - k];
        return out;
    }

    const uchar *m_data;
    quint64 m_size;
    bool m_swap;
};

struct Section
{
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

// Field offsets differ between the two ELF classes; the values are read one by one.
struct ElfLayout
{
    // Byte positions of fields within the ELF header (eh) and within one section header (sh), plus
    // the smallest section header size accepted.
    quint64 ehShoff, ehShentsize, ehShnum, ehShstrndx;
    quint64 shName, shType, shOffset, shSize, shLink;
    quint64 minShentsize;
    bool wide; // 64-bit offsets and sizes
};

// Positions come from offsetof on the system's ELF structures. kElf64 reads offsets and sizes as
// 64-bit words, kElf32 as 32-bit ones.
constexpr ElfLayout kElf64{offsetof(Elf64_Ehdr, e_shoff),
                           offsetof(Elf64_Ehdr, e_shentsize),
                           offsetof(Elf64_Ehdr, e_shnum),
                           offsetof(Elf64_Ehdr, e_shstrndx),
                           offsetof(Elf64_Shdr, sh_name),
                           offsetof(Elf64_Shdr, sh_type),
                           offsetof(Elf64_Shdr, sh_offset),
                           offsetof(Elf64_Shdr, sh_size),
                           offsetof(Elf64_Shdr, sh_link),
                           sizeof(Elf64_Shdr),
                           true};
constexpr ElfLayout kElf32{offsetof(Elf32_Ehdr, e_shoff),
                           offsetof(Elf32_Ehdr, e_shentsize),
                           offsetof(Elf32_Ehdr, e_shnum),
                           offsetof(Elf32_Ehdr, e_shstrndx),
                           offsetof(Elf32_Shdr, sh_name),
                           offsetof(Elf32_Shdr, sh_type),
                           offsetof(Elf32_Shdr, sh_offset),
                           offsetof(Elf32_Shdr, sh_size),
                           offsetof(Elf32_Shdr, sh_link),
                           sizeof(Elf32_Shdr),
                           false};

// A 32-bit word is widened, so callers handle both classes alike.
std::optional<quint64> readWord(const FileView &f, quint64 offset, bool wide)
{
    if (wide)
        return f.read<quint64>(offset);
    const auto v = f.read<quint32>(offset);
    return v ? std::optional<quint64>(*v) : std::nullopt;
}

// base is the section header's position in the file. Any field lying past the file's end rejects
// the whole header.
std::optional<Section> readSection(const FileView &f, const ElfLayout &l, quint64 base)
{
    const auto name = f.read<quint32>(base + l.shName);
    const auto type = f.read<quint32>(base + l.shType);
    const auto offset = readWord(f, base + l.shOffset, l.wide);
    const auto size = readWord(f, base + l.shSize, l.wide);
    const auto link = f.read<quint32>(base + l.shLink);
    if (!name || !type || !offset || !size || !link)
        return std::nullopt;
    return Section{*name, *type, *offset, *size, *link};
}

// The section names are compared inside the string table, never past its end.
bool nameIs(const FileView &f, const Section &strtab, quint32 nameOffset, const char *wanted)
{
    const quint64 len = std::strlen(wanted) + 1; // with the terminating zero
    // Comparing the terminating zero too keeps ".zorver2" from matching ".zorver". The first test
    // stops the subtraction from wrapping when nameOffset lies past the table.
    if (nameOffset >= strtab.size || len > strtab.size - nameOffset)
        return false;
    if (!f.contains(strtab.offset + nameOffset, len))
        return false;
    return std::memcmp(f.at(strtab.offset + nameOffset), wanted, len) == 0;
}

QString versionFromElf(const FileView &f, const ElfLayout &l)
{
    // A zero table offset means the file has no section headers. A header size below the
    // structure's size would make one header's fields overlap the next.
    const auto shoff = readWord(f, l.ehShoff, l.wide);
    const auto shentsize = f.read<quint16>(l.ehShentsize);
    const auto shnum16 = f.read<quint16>(l.ehShnum);
    const auto shstrndx16 = f.read<quint16>(l.ehShstrndx);
    if (!shoff || !shentsize || !shnum16 || !shstrndx16 || *shoff == 0 ||
        *shentsize < l.minShentsize)
        return kNoVersion;

    // Widened so that the extended counts read from section 0 fit.
    quint64 shnum = *shnum16;
    quint64 shstrndx = *shstrndx16;
    // Extended numbering keeps the real counts in section 0.
    if (shnum == 0 || shstrndx == SHN_XINDEX) {
        const auto first = readSection(f, l, *shoff);
        if (!first)
            return kNoVersion;
        if (shnum == 0)
            shnum = first->size;
        if (shstrndx == SHN_XINDEX)
            shstrndx = first->link;
    }
    // shstrndx must name one of the headers: 5 headers allow indices 0 to 4.
    if (shnum == 0 || shstrndx >= shnum)
        return kNoVersion;
    // The whole table must lie in the file; this also bounds the loop below.
    if (shnum > std::numeric_limits<quint64>::max() / *shentsize ||
        !f.contains(*shoff, shnum * *shentsize))
        return kNoVersion;

    // shstrndx * shentsize cannot overflow, since it is below shnum * shentsize, which was bounded
    // just above.
    const auto strtab = readSection(f, l, *shoff + shstrndx * *shentsize);
    // A NOBITS section has no bytes in the file, so its size tells nothing about what can be read.
    if (!strtab || strtab->type == SHT_NOBITS || !f.contains(strtab->offset, strtab->size))
        return kNoVersion;

    for (quint64 k = 0; k < shnum; ++k) {
        const auto sec = readSection(f, l, *shoff + k * *shentsize);
        if (!sec || !nameIs(f, *strtab, sec->name, kZorVersionSection))
            continue;
        if (sec->type == SHT_NOBITS || sec->size < sizeof(ZorVersionBlock) ||
            !f.contains(sec->offset, sizeof(ZorVersionBlock)))
            return kNoVersion;
        // Fields are located with offsetof on ZorVersionBlock and read in the file's byte order.
        const auto signature = f.read<quint32>(sec->offset + offsetof(ZorVersionBlock, signature));
        const auto ms = f.read<quint32>(sec->offset + offsetof(ZorVersionBlock, fileVersionMS));
        const auto ls = f.read<quint32>(sec->offset + offsetof(ZorVersionBlock, fileVersionLS));
        if (!signature || !ms || !ls || *signature != kZorVersionSignature)
            return kNoVersion;
        return QString::asprintf("%d.%d.%d.%d", int(*ms >> 16), int(*ms & 0xFFFF), int(*ls >> 16),
                                 int(*ls & 0xFFFF));
    }
    return kNoVersion;
}

} // namespace

QString readFileVersion(const QString &executablePath)
{
    // Only regular files: opening a FIFO or device would block or read without end.
    if (!QFileInfo(executablePath).isFile())
        return kNoVersion;
    QFile file(executablePath);
    // A file shorter than the identification bytes could not supply the magic, class and data
    // bytes read below.
    if (!file.open(QIODevice::ReadOnly) || file.size() < EI_NIDENT)
        return kNoVersion;
    const quint64 size = quint64(file.size());
    // The mapping belongs to file and goes away when file is closed on return, after the result
    // has been built as a QString.
    const uchar *data = file.map(0, file.size());
    if (!data)
        return kNoVersion;

    // Only the current ELF version is accepted; the magic is compared over its SELFMAG bytes.
    if (std::memcmp(data, ELFMAG, SELFMAG) != 0 || data[EI_VERSION] != EV_CURRENT)
        return kNoVersion;
    const bool hostLittle = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    bool swap;
    if (data[EI_DATA] == ELFDATA2LSB)
        swap = !hostLittle;
    else if (data[EI_DATA] == ELFDATA2MSB)
        swap = hostLittle;
    else
        return kNoVersion;

    const FileView view(data, size, swap);
    if (data[EI_CLASS] == ELFCLASS64)
        return versionFromElf(view, kElf64);
    if (data[EI_CLASS] == ELFCLASS32)
        return versionFromElf(view, kElf32);
    return kNoVersion;
}

QString getAppVersion()
{
    return readFileVersion(QCoreApplication::applicationFilePath());
}

std::optional<qint32> versionToInt(const QString &version)
{
    QString s = version;
    // Dots are dropped wherever they stand, so "1.10" and "11.0" both read 110, and "1..2" reads
    // 12.
    s.remove(u'.');
    s = trimControl(s);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    // An empty text, or a sign with nothing after it, has no number.
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    // The negative limit is one larger because -2147483648 fits in qint32 while 2147483648 does
    // not.
    const qint64 limit = negative ? qint64(std::numeric_limits<qint32>::max()) + 1
                                  : qint64(std::numeric_limits<qint32>::max());
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checked after each digit, so value stays well inside qint64: "99999999999" fails at its
        // tenth digit.
        if (value > limit)
            return std::nullopt;
    }
    // Negating after the loop is exact, since value never exceeds the limit chosen for its sign.
    return static_cast<qint32>(negative ? -value : value);
}
