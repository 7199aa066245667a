// kavrello: the desktop program. One main window, the drive-information dialog it owns, and
// the event loop until the window closes. A single folder argument is the folder to burn.
#include <QApplication>
#include <QIcon>

#include "app/MainWindow.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavrello"));
    QApplication::setDesktopFileName(QStringLiteral("kavrello"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kavrello/kavrello.png")));

    kav::app::TfrmMainOptions options;
    options.ProgramFolder = QCoreApplication::applicationDirPath();
    options.Arguments = QCoreApplication::arguments().mid(1);
    kav::app::TfrmMain frmMain(std::move(options));
    frmMain.show();
    return application.exec();
}
