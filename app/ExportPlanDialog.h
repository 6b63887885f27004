#pragma once
// "预览导出": the folder tree an export would make and what it would do with each file, before
// anything is copied; "开始导出" starts the export with exactly that plan.

#include <memory>
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
struct ExportPlan;

class ExportPlanDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ExportPlanDialog(QWidget *parent = nullptr);

    // Shows the plan; nullptr: it could not be worked out (stopped).
    void setPlan(std::shared_ptr<const ExportPlan> plan);
    std::shared_ptr<const ExportPlan> plan() const { return m_plan; }

    QLabel *summary = nullptr;   // what is being done, then the totals and the free space
    QTreeWidget *tree = nullptr; // folders, then the files that cannot be exported
    QPushButton *startButton = nullptr;
    QPushButton *closeButton = nullptr;

signals:
    // "开始导出" was pressed; the dialog has closed.
    void startRequested(std::shared_ptr<const ExportPlan> plan);

private:
    std::shared_ptr<const ExportPlan> m_plan;
};
