// The main window with a blank DVD+R in the virtual drive, and the drive-information dialog,
// drawn on a real X display (run under Xvfb) into PNG files: each must have the window's size
// and show something more than one flat colour.
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

#include "AppFixture.h"

using namespace kav::app;
using namespace kav::app::test;

namespace {

// Distinct colours in a sample of the picture: a blank window has one or two.
int Colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

    QString OutDir;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display (run under xvfb-run)");
        UseEnglishNumbers();
        OutDir = QDir(qEnvironmentVariable("KAVRELLO_SCREENSHOT_DIR", QDir::currentPath())).absolutePath();
        QVERIFY(QDir().mkpath(OutDir));
    }

    void mainWindowAndDriveDialog()
    {
        TVirtualHome home;
        QVERIFY(home.Insert("dvd+r"));
        TUserAnswers answers;
        QImage dialogShot;
        TfrmMainOptions options;
        options.ProgramFolder = QStringLiteral(KAVRELLO_BIN_DIR);
        // As a user starts it from the repository: build/bin/kavrello cli/sample-folder
        QVERIFY(QDir::setCurrent(QStringLiteral(KAVRELLO_SOURCE_DIR)));
        options.Arguments = {QStringLiteral("cli/sample-folder")};
        options.WatchDevices = false;
        options.Seams.ShowModal = [&](QDialog& dialog) {
            dialog.show();
            if (QTest::qWaitForWindowExposed(&dialog)) {
                QTest::qWait(200);
                dialogShot = dialog.grab().toImage();
            }
            dialog.close();
        };
        TfrmMain frm(std::move(options));
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        frm.tmrwriteTimer();
        QTest::qWait(300);

        const QImage window = frm.grab().toImage();
        QCOMPARE(window.deviceIndependentSize().toSize(), QSize(kMainWindowWidth, kMainWindowHeight));
        QVERIFY2(Colours(window) > 20, "the window looks blank");
        QVERIFY(window.save(OutDir + "/main-window.png"));

        frm.btn1Click();
        QVERIFY2(!dialogShot.isNull(), "the drive dialog was not shown");
        QCOMPARE(dialogShot.deviceIndependentSize().toSize(), QSize(kDriveInfoWidth, kDriveInfoHeight));
        QVERIFY2(Colours(dialogShot) > 20, "the dialog looks blank");
        QVERIFY(dialogShot.save(OutDir + "/drive-information.png"));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
