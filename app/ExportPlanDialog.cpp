/*
 * A window-modal dialog showing an ExportPlan before anything is copied. It shows a tree of
 * folders with file counts and sizes, the files that would fail, and a summary of copies, skips
 * and disk space. setPlan rebuilds all of it on each call. It enables the start button only when
 * the plan fits and has something to do. Pressing the button closes the dialog and emits
 * startRequested with the plan on show.
 */
#include "app/ExportPlanDialog.h"

#include "export/ExportPlan.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The order of the header labels; kColCount is the number of columns.
enum Column
{
    kColName,
    kColFiles,
    kColBytes,
    kColState,
    kColCount
};

// Counts of a folder and everything below it.
struct Totals
{
    int files = 0;
    qint64 bytes = 0;
};

} // namespace

ExportPlanDialog::ExportPlanDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"exportPlanDialog"_s);
    setWindowTitle(u"预览导出"_s);
    setWindowModality(Qt::WindowModal);
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);
    summary = new QLabel(u"正在计算导出预览, 请稍候..."_s, this);
    summary->setObjectName(u"planSummary"_s);
    summary->setWordWrap(true);
    summary->setTextFormat(Qt::PlainText);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tree = new QTreeWidget(this);
    tree->setObjectName(u"planTree"_s);
    tree->setColumnCount(kColCount);
    tree->setHeaderLabels({u"文件夹"_s, u"文件数"_s, u"大小"_s, u"状态"_s});
    tree->header()->setSectionResizeMode(kColName, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    tree->setUniformRowHeights(true);
    auto *buttons = new QDialogButtonBox(this);
    startButton = buttons->addButton(u"开始导出"_s, QDialogButtonBox::AcceptRole);
    startButton->setObjectName(u"planStart"_s);
    // Stays off until setPlan shows a plan that may start.
    startButton->setEnabled(false);
    closeButton = buttons->addButton(u"关闭"_s, QDialogButtonBox::RejectRole);
    closeButton->setObjectName(u"planClose"_s);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(startButton, &QPushButton::clicked, this, [this] {
        // Taken before accept(): handlers of the dialog's closing may call setPlan and replace
        // m_plan, and the signal must carry the plan that was shown.
        const std::shared_ptr<const ExportPlan> plan = m_plan;
        accept();
        emit startRequested(plan);
    });
    layout->addWidget(tree, 1);
    layout->addWidget(summary);
    layout->addWidget(buttons);
}

void ExportPlanDialog::setPlan(std::shared_ptr<const ExportPlan> plan)
{
    m_plan = std::move(plan);
    // Cleared and disabled first, so a null or non-copying plan leaves no old tree and no live
    // button.
    tree->clear();
    startButton->setEnabled(false);
    if (!m_plan) {
        summary->setText(u"导出预览已停止."_s);
        return;
    }
    const ExportPlan &p = *m_plan;
    if (!p.copies) {
        summary->setText(u"当前设置为\"修改源文件\", 导出不复制任何文件."_s);
        return;
    }

    // The tree: the export root on top, a node for every folder level, each with the files and
    // bytes below it; folders the export would make are marked.
    const QString rootText = QDir::toNativeSeparators(p.root);
    auto *top = new QTreeWidgetItem(tree, {rootText});
    // Nodes are keyed by their levels joined with '/'; the empty key is the export root.
    QHash<QString, QTreeWidgetItem *> nodes{{QString(), top}};
    QHash<QTreeWidgetItem *, Totals> totals;
    for (const PlanFolder &f : p.folders()) {
        QTreeWidgetItem *parent = top;
        // Each folder adds to the root and to every level on its path. For example, "a/b" with 3
        // files adds 3 to the root, to "a" and to "a/b".
        totals[top].files += f.files;
        totals[top].bytes += f.bytes;
        QString path;
        // SkipEmptyParts keeps doubled or edge slashes from making nameless levels; an empty path
        // counts toward the root only.
        const QStringList levels = f.path.split(u'/', Qt::SkipEmptyParts);
        for (const QString &level : levels) {
            path = path.isEmpty() ? level : path + u'/' + level;
            // A reference into the hash, so a new item is stored under its path in place.
            QTreeWidgetItem *&node = nodes[path];
            if (!node) {
                node = new QTreeWidgetItem(parent, {level});
                // Set once, when the level is first met.
                node->setText(kColState, p.newFolders.contains(path) ? u"新建"_s : u"已有"_s);
            }
            totals[node].files += f.files;
            totals[node].bytes += f.bytes;
            parent = node;
        }
    }
    top->setText(kColState, u"导出位置"_s);
    // Written only after the loop, when every total is complete; each item is set on its own, so
    // the hash's order does not matter.
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        it.key()->setText(kColFiles, QString::number(it.value().files));
        it.key()->setText(kColBytes, sizeText(it.value().bytes));
        it.key()->setTextAlignment(kColFiles, Qt::AlignRight | Qt::AlignVCenter);
        it.key()->setTextAlignment(kColBytes, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Failing files go under their own top-level row, each with its reason in the state column.
    const int failing = p.count(FileAction::Fail);
    if (failing > 0) {
        auto *failed = new QTreeWidgetItem(tree, {u"无法导出的文件"_s, QString::number(failing)});
        failed->setText(kColState, u"失败"_s);
        for (const FileDecision &f : p.files)
            if (f.action == FileAction::Fail)
                new QTreeWidgetItem(
                    failed, {QDir::toNativeSeparators(f.source), QString(), QString(), f.reason});
    }
    tree->expandToDepth(1);
    tree->resizeColumnToContents(kColFiles);
    tree->resizeColumnToContents(kColBytes);
    tree->resizeColumnToContents(kColState);

    QStringList lines;
    lines << u"将复制 %1 个文件 (%2), 已存在而跳过 %3 个, 无法导出 %4 个."_s
                 .arg(p.count(FileAction::Copy))
                 .arg(sizeText(p.bytes(FileAction::Copy)))
                 .arg(p.count(FileAction::InPlace))
                 .arg(failing);
    // A negative freeBytes means the free space is unknown.
    lines << (p.freeBytes < 0 ? u"目标磁盘的可用空间未知."_s
                              : u"目标磁盘可用空间 %1, 本次导出需要 %2."_s.arg(
                                    sizeText(p.freeBytes), sizeText(p.neededBytes)));
    if (!p.fits())
        lines << noSpaceText(p.neededBytes, p.freeBytes, p.root);
    summary->setText(lines.join(u'\n'));
    // A plan whose every file fails, or that does not fit, cannot start.
    startButton->setEnabled(p.fits() &&
                            p.count(FileAction::Copy) + p.count(FileAction::InPlace) > 0);
}
