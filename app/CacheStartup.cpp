/*
 * Opens the place cache at AppPaths::cacheFile() when the program starts, tells the user in
 * message boxes what happened, and closes it at the end. startPlaceCache opens or creates the
 * file, stops on failure, then opens the decision store on that same file. If the open moved a
 * file aside, reportReplacedCache explains why and imports an old-format file. Otherwise, imports
 * left pending by an earlier run are done. closePlaceCache closes the two stores in reverse order.
 */
#include "app/CacheStartup.h"

#include "catalogue/LocationPass.h"
#include "common/AppPaths.h"
#include "common/widgets/MessageBox.h"
#include "location/LocationCache.h"
#include "location/OldCacheImport.h"
#include "update_client/DecisionStore.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

// A damaged file is only reported. An old-format file is also imported, and the import's outcome
// is added to the message.
void reportReplacedCache(const CacheOpenResult &cache)
{
    const QString path = QDir::toNativeSeparators(AppPaths::cacheFile());
    const QString moved = QDir::toNativeSeparators(cache.movedAside);
    if (!cache.movedAsideIsOldFormat) {
        showMsg(u"位置缓存文件 %1 已损坏，不是可用的数据库。它已改名为 %2 保存（没有删除），"
                "并已新建一个空的位置缓存 %1。"_s.arg(path, moved),
                kMsgInfo);
        return;
    }
    QString text = u"位置缓存文件 %1 是旧版程序的数据库格式。它已改名为 %2 保存（没有删除），"
                   "并已新建一个位置缓存 %1。"_s.arg(path, moved);
    // addDecisions sends the old file's update-check records to the decision store, which
    // startPlaceCache opened before calling this.
    const OldCacheImport imported = importOldCache(cache.movedAside, &addDecisions);
    switch (imported.status) {
    case OldCacheImport::Imported:
        text += u"\n已从旧文件导入 %1 个地点和 %2 条更新检查记录。"_s.arg(imported.places)
                    .arg(imported.decisions);
        break;
    case OldCacheImport::ToolMissing:
        // Kept as pending so that importPendingOldCaches handles the pair of files on a later
        // start.
        addPendingOldCacheImport(AppPaths::cacheFile(), cache.movedAside);
        text += u"\n要导入旧文件中的地点，请安装 mdbtools（例如 sudo apt install mdbtools），"
                "程序下次启动时会自动导入。"_s;
        break;
    case OldCacheImport::Failed:
        text += u"\n已导入 %1 个地点和 %2 条更新检查记录，其余未能导入: %3"_s.arg(imported.places)
                    .arg(imported.decisions)
                    .arg(imported.error);
        break;
    }
    showMsg(text, kMsgInfo);
}

// Runs only on a start that moved nothing aside. Each returned entry gets its own message: the
// full counts on success, otherwise the places imported so far and the error.
void importPendingOldCaches()
{
    const QString path = QDir::toNativeSeparators(AppPaths::cacheFile());
    // The :: picks the import function declared outside this namespace rather than this one of the
    // same name.
    for (const PendingOldCacheImport &p :
         ::importPendingOldCaches(AppPaths::cacheFile(), &addDecisions)) {
        const QString old = QDir::toNativeSeparators(p.oldFile);
        if (p.result.status == OldCacheImport::Imported)
            showMsg(u"已从旧的位置缓存 %1 导入 %2 个地点和 %3 条更新检查记录到 %4。"_s.arg(old)
                        .arg(p.result.places)
                        .arg(p.result.decisions)
                        .arg(path),
                    kMsgInfo);
        else
            showMsg(u"旧的位置缓存 %1 中的地点未能全部导入（已导入 %2 个地点）: %3"_s.arg(old)
                        .arg(p.result.places)
                        .arg(p.result.error),
                    kMsgInfo);
    }
}

} // namespace

CacheStart startPlaceCache()
{
    const CacheOpenResult cache = openLocationCache(AppPaths::cacheFile());
    // Opened and Created go on; each failure returns at once, so the decision store is not opened.
    switch (cache.status) {
    case CacheOpenStatus::Opened:
    case CacheOpenStatus::Created:
        break;
    case CacheOpenStatus::CreateFailed:
        QMessageBox::information(nullptr, u"提示"_s, u"数据库创建失败"_s);
        return CacheStart::NotCreated;
    case CacheOpenStatus::OpenFailed:
        QMessageBox::critical(nullptr, QApplication::applicationName(), cache.error);
        return CacheStart::Unusable;
    }
    // The decisions live in the file the cache has just made sure of, table INFO included.
    openDecisionStore(AppPaths::cacheFile());
    if (!cache.movedAside.isEmpty())
        reportReplacedCache(cache);
    else
        importPendingOldCaches();
    return CacheStart::Open;
}

void closePlaceCache()
{
    // Decisions first: the reverse of the order startPlaceCache opened them in.
    closeDecisionStore();
    closeLocationCache();
}

void tellWhenCacheLocked(const LocationPass &pass, QObject *context)
{
    // Queued, so the message box is shown later from the event loop rather than inside the
    // signal's emission; the connection ends with context.
    QObject::connect(
        &pass, &LocationPass::cacheLocked, context,
        [] {
            showMsg(u"地点缓存Cha.mdb被其他程序锁定,查到的地点暂时无法保存,稍后会再试."_s,
                    kMsgWarning);
        },
        Qt::QueuedConnection);
}
