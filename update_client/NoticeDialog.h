#pragma once
// The notice dialog of the update check. It is created at start and only shown and hidden.

#include <QDialog>

class NoticeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NoticeDialog(QWidget *parent = nullptr);
};
