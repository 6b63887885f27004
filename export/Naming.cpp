/*
 * Turns a media item's name, kind, place and capture time into a file name and a folder path that
 * common file systems accept. safePathName is the shared filter: it replaces refused characters
 * and lone surrogates, drops bidi controls, cuts the name to 255 UTF-8 bytes, strips trailing dots
 * and blanks and pads reserved device names. fillItemInfo checks the time and kind and fills
 * NamingInput. buildFolderPath then joins token values per level of a folder rule, with the
 * default place text standing in for unknown place pieces.
 */
#include "export/Naming.h"

#include "catalogue/MediaItem.h"
#include "common/Text.h"

#include <QDate>
#include <QStringList>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

namespace {

// Largest name length (in UTF-8 bytes) that ext4 and friends accept for one path level.
constexpr qsizetype kMaxNameBytes = 255;

bool isRefusedChar(QChar c)
{
    const char16_t u = c.unicode();
    // C0 controls, DEL and the C1 range; the cases below are the separators and wildcards that
    // some file systems refuse.
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) // control characters
        return true;
    switch (u) {
    case u'/':
    case u'\\':
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return false;
    }
}

// Embedding, override and isolate controls (U+202A-U+202E, U+2066-U+2069).
bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool isReservedDeviceName(const QString &base)
{
    static const QStringList kPlain{u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s};
    if (kPlain.contains(base, Qt::CaseInsensitive))
        return true;
    // Only a four-character base is checked here, e.g. "COM1" or "lpt9"; "COM0" and "COM10" pass.
    if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9') {
        const QString head = base.left(3);
        return head.compare(u"COM", Qt::CaseInsensitive) == 0 ||
               head.compare(u"LPT", Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Cuts s so that its UTF-8 form fits maxBytes, never inside a surrogate pair.
QString cutToUtf8Bytes(const QString &s, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        qsizetype len = 1;
        qsizetype units = 1;
        // A valid pair is one code point of 4 UTF-8 bytes spanning two UTF-16 units; a lone high
        // surrogate falls through and is counted as 3 bytes.
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            len = 4;
            units = 2;
        } else if (u >= 0x800) {
            len = 3;
        } else if (u >= 0x80) {
            len = 2;
        }
        // Stops before the first character that would overflow, e.g. 100 CJK characters of 3 bytes
        // each with maxBytes 255 give the first 85.
        if (bytes + len > maxBytes)
            return s.left(i);
        bytes += len;
        i += units - 1;
    }
    return s;
}

struct TimeFields
{
    int v[6]; // year, month, day, hour, minute, second
};

// "yyyy/MM/dd hh:mm:ss" exactly, digits where digits belong; the ranges are checked by the caller.
std::optional<TimeFields> readTime(QStringView t)
{
    static constexpr char16_t kShape[] = u"0000/00/00 00:00:00";
    // kShape holds 20 units including its terminator, so the text must be exactly 19.
    if (t.size() != qsizetype(std::size(kShape)) - 1)
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= u'0' && t[i] <= u'9';
        // A '0' in the shape stands for any digit; every other position must match the separator
        // exactly.
        if (kShape[i] == u'0' ? !digit : t[i] != kShape[i])
            return std::nullopt;
    }
    auto num = [&](qsizetype at, qsizetype len) {
        int n = 0;
        for (qsizetype i = at; i < at + len; ++i)
            n = n * 10 + (t[i].unicode() - u'0');
        return n;
    };
    return TimeFields{{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)}};
}

struct DefaultPlace
{
    QString piece[3]; // city, district, street; empty where the text gives none
};

DefaultPlace readDefaultPlace(const QString &defaultPlaceText)
{
    // The first three pieces become city, district and street; any missing piece stays empty.
    const QStringList pieces = splitText(trimControl(defaultPlaceText), 3, u'/');
    DefaultPlace d;
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i)
        d.piece[i] = pieces[i];
    return d;
}

QString valueOfToken(const QString &token, const NamingInput &info, const DefaultPlace &defaults)
{
    auto orDefault = [&](const QString &value, int piece) {
        // Only a piece equal to kPlaceUnknown is replaced by the default, which may itself be
        // empty.
        return value == kPlaceUnknown ? defaults.piece[piece] : value;
    };
    if (token == kTokenDate)
        return info.date;
    if (token == kTokenCity)
        return orDefault(info.city, 0);
    if (token == kTokenDistrict)
        return orDefault(info.district, 1);
    if (token == kTokenStreet)
        return orDefault(info.street, 2);
    return {};
}

} // namespace

QString safePathName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A valid surrogate pair is kept whole; a lone surrogate is turned into '_' below.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += c;
            out += name[++i];
            continue;
        }
        // Reordering marks would show the name as another one; they carry nothing else.
        if (isBidiControl(c))
            continue;
        out += c.isSurrogate() || isRefusedChar(c) ? QChar(u'_') : c;
    }
    // The byte cut comes before the trimming, so any dots or blanks that the cut leaves at the end
    // are stripped as well.
    out = cutToUtf8Bytes(out, kMaxNameBytes);
    // Trailing dots and blanks go, as Windows and the exFAT driver drop them when they create
    // a name; this also leaves no "." or "..".
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == u'.' || out[end - 1] == u' '))
        --end;
    out.truncate(end);
    // The base is what comes before the first dot, so "aux.tar.gz" is checked as "aux".
    qsizetype baseEnd = out.indexOf(u'.');
    if (baseEnd < 0)
        baseEnd = out.size();
    qsizetype trimmedEnd = baseEnd;
    // Blanks before the dot are ignored for the check: "nul .txt" is seen as "nul" and becomes
    // "nul _.txt", while "COM1.txt" becomes "COM1_.txt".
    while (trimmedEnd > 0 && out[trimmedEnd - 1] == u' ')
        --trimmedEnd;
    if (isReservedDeviceName(out.left(trimmedEnd)))
        out.insert(baseEnd, u'_');
    return out;
}

std::optional<NamingInput> fillItemInfo(const QString &name, const QString &kind,
                                        const QString &place, const QString &time, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<NamingInput> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    // Read field by field: a local date-time would be invalid inside a daylight-saving gap.
    const QString t = trimControl(time);
    const std::optional<TimeFields> f = readTime(t);
    // QDate and QTime check the ranges that readTime left open, so "2023/02/30 10:00:00" or an
    // hour of 24 fails here.
    const QDate date = f ? QDate(f->v[0], f->v[1], f->v[2]) : QDate();
    const QTime clock = f ? QTime(f->v[3], f->v[4], f->v[5]) : QTime();
    if (!date.isValid() || !clock.isValid())
        return fail(u"拍摄时间\"%1\"无法识别"_s.arg(time));

    QString prefix;
    if (kind == kKindVideo)
        prefix = u"V-"_s;
    else if (kind == kKindPhoto)
        prefix = u"I-"_s;
    else
        return fail(u"类型\"%1\"无法识别"_s.arg(kind));

    QString cleanPlace = trimControl(place);
    // Slashes are removed so that a place piece can never add a path level.
    cleanPlace.remove(u'/');
    cleanPlace.remove(u'\\');
    // Only the first three pieces are used; a place with fewer leaves the rest as kPlaceUnknown.
    const QStringList pieces = splitText(cleanPlace, 4, u' ');

    const QString unknown = QStringView(kPlaceUnknown).toString();
    NamingInput info;
    info.city = pieces.size() > 0 ? pieces[0] : unknown;
    info.district = pieces.size() > 1 ? pieces[1] : unknown;
    info.street = pieces.size() > 2 ? pieces[2] : unknown;
    // The digits are the time text's own, already checked.
    info.date = t.left(4) + u'-' + t.mid(5, 2) + u'-' + t.mid(8, 2);

    const QString fileName = trimControl(name);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The extension runs from the last dot, so "a.b.MP4" keeps ".MP4" and a name without a dot
    // gets none.
    const QString ext = dot < 0 ? QString() : fileName.mid(dot);
    QString stem = t;
    // The same example time gives the stem "20240305140709", and a video named "x.mp4" becomes
    // "V-20240305140709.mp4".
    stem.remove(u'/').remove(u' ').remove(u':');
    info.fileName = safePathName(prefix + stem + ext);
    return info;
}

QString videoCompanionName(const QString &time, const QString &suffix, QString *error)
{
    // The export's own naming, on a stand-in video name that carries the suffix.
    const std::optional<NamingInput> info =
        fillItemInfo(u"clip"_s + suffix, QString::fromUtf16(kKindVideo), QString(), time, error);
    // Empty when the time cannot be read, with *error set by fillItemInfo.
    return info ? info->fileName : QString();
}

QString tokenValue(const QString &token, const NamingInput &info, const QString &defaultPlaceText)
{
    return valueOfToken(token, info, readDefaultPlace(defaultPlaceText));
}

QString buildFolderPath(const NamingInput &info, const QString &folderRule,
                        const QString &defaultPlaceText)
{
    const DefaultPlace defaults = readDefaultPlace(defaultPlaceText);
    QString path;
    // Each '/'-separated level of the rule becomes one folder, made of its '+'-joined tokens.
    const QStringList levels = splitText(trimControl(folderRule), kNamingCapacity, u'/');
    for (const QString &level : levels) {
        QString name;
        for (const QString &token : splitText(level, kNamingCapacity, u'+')) {
            const QString v = valueOfToken(token, info, defaults);
            // A value equal to kPlaceUnknown adds nothing, and an unrecognised token adds an empty
            // string.
            if (v != kPlaceUnknown)
                name += v;
        }
        name = safePathName(name);
        // A level that ends up empty is skipped, so the path never holds "//"; a non-empty path
        // always ends with '/'.
        if (!name.isEmpty())
            path += name + u'/';
    }
    return path;
}
