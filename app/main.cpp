#include "Config.h"
#include "FrmDlg.h"
#include "Unit1.h"
#include "Unit5.h"
#include "Videoyulan.h"
#include "yulan.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZORFILE"));
    // Every window is created once, in this order, and lives until the program ends.
    TForm1 form1;
    TForm2 form2(&form1);
    TForm3 form3;
    TForm4 form4;
    TForm5 form5(&form1);
    TMyDlg dlg(&form1);
    form1.attachWindows(&form2, &form3, &form4, &form5, &dlg);
    form1.show();
    return app.exec();
}
