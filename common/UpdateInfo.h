#pragma once
// The update-information document "Json.txt" that the update server publishes beside the
// program's files, read by both programs: the published version, the current notice and the
// installation's file list. Every member is read as text.

#include "common/Http.h"

#include <optional>
#include <QList>
#include <QString>

class IniFile;

// "VERSION": the published version.
struct PublishedVersion
{
    QString time;        // "TIME": free text, shown by the updater
    QString version;     // "VERSION": four numbers joined by "."
    QString forceUpdate; // "FORCEUPDATE": a running version below it must update
    QString notes;       // "TEXT": release notes, lines separated by "#"
};

// "Notice": the current notice.
struct UpdateNotice
{
    QString id;      // "ID": a new notice needs a new identity
    QString timeout; // "TIMEOUT": whole seconds it stays up; empty switches the notice off
    QString text;    // "TEXT": lines separated by "#"
};

// One member of "File": a file of the installation.
struct ListedFile
{
    QString path; // the member's name: relative to the program folder, "/" between folders
    QString time; // "TIME": never interpreted
    QString md5;  // "MD5": the digest as the document writes it
};

struct UpdateInfo
{
    QString text; // the document as received
    PublishedVersion version;
    UpdateNotice notice;
    QList<ListedFile> files; // at least one; the order carries no meaning
};

// The document's name under the update folder.
inline constexpr auto kUpdateDocumentName = u"Json.txt";

// A usable document: JSON with every member, "VERSION", "Notice", "File" and each file an
// object, at least one file. A string is taken as it is, a whole number with all its digits
// (10 reads "10"), another number in its shortest textual form, true/false as "true"/"false";
// a member that is null, an array or an object where text belongs makes the document unusable.
std::optional<UpdateInfo> parseUpdateInfo(const QString &text);

// Fetches the document at url (always decoded as GBK) and parses it. nullopt for a failed
// fetch or an unusable document; nothing is shown. Blocks the calling thread, any thread.
std::optional<UpdateInfo> getUpdateInfo(const QString &url, const HttpLimits &limits = {});

// The installation setting "UpdateBaseUrl" of a settings document: the update folder's address,
// ending in "/"; the built-in default when the setting is absent or empty.
QString updateBaseUrlFrom(const IniFile &settings);
