#include "Config.h"
#include "FrmDlg.h"
#include "PhotoMeta.h"
#include "Unit1.h"
#include "Unit5.h"
#include "Videoyulan.h"
#include "yulan.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZORFILE"));
    // exiv2's XMP parser must be set up once before any thread reads metadata.
    InitPhotoMetaReader();
    // Every window is created once, in this order, and lives until the program ends. The main
    // window owns the others; its end destroys the settings dialog first, then saves its own.
    TForm1 form1;
    auto *form2 = new TForm2(&form1);
    auto *form3 = new TForm3(&form1);
    auto *form4 = new TForm4(&form1);
    auto *form5 = new TForm5(&form1);
    auto *dlg = new TMyDlg(&form1);
    form1.attachWindows(form2, form3, form4, form5, dlg);
    form1.show();
    return app.exec();
}
