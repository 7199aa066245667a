// The main window with a blank DVD+R in the virtual drive, the drive-information dialog, a burn
// in progress and the two pop-up menus, drawn on a real X display (run under Xvfb) into PNG
// files: each must have its widget's size and show something more than one flat colour.
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

#include <QFile>

#include "engine/component/DiscBurner.h"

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

    void burnInProgressAndMenus()
    {
        // The drive takes as long as the speed needs, so that the burn can be watched.
        qputenv("KAVRELLO_VDRIVE_SIMULATE_SPEED", "1");
        TVirtualHome home;
        QVERIFY(home.Insert("dvd+r"));
        QTemporaryDir source;
        {
            QFile big(source.path() + "/video.bin");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.write(QByteArray(24 << 20, 'v')) == 24 << 20);
        }
        TUserAnswers answers;
        answers.Folder = source.path();
        auto frm = MakeWindow(answers);
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        frm->btn2->click();
        frm->eject_after_burn->setChecked(false);
        frm->Burner().SetDeviceSpeed(2 * 1385, 2 * 1385);
        frm->Burn1->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(frm->Burner().BlocksWritten() > 2000, 30000);
        frm->tmrwriteTimer();
        QTest::qWait(200);
        const QImage burning = frm->grab().toImage();
        QVERIFY2(Colours(burning) > 20, "the window looks blank");
        QVERIFY(frm->pb->value() > 0);
        QVERIFY(burning.save(OutDir + "/burn-in-progress.png"));
        frm->btnAbortBurn->click();
        QTRY_VERIFY_WITH_TIMEOUT(frm->btnAbortBurn->isHidden() && !frm->Burner().OperationRunning(), 60000);
        qunsetenv("KAVRELLO_VDRIVE_SIMULATE_SPEED");

        for (const auto& [menu, name] : {std::pair{frm->pm2, "burn-menu"}, std::pair{frm->pm1, "option-menu"}}) {
            menu->popup(frm->mapToGlobal(QPoint(300, 120)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QTest::qWait(200);
            const QImage shot = menu->grab().toImage();
            menu->hide();
            QCOMPARE(shot.deviceIndependentSize().toSize(), menu->size());
            QVERIFY2(Colours(shot) > 3, name);
            QVERIFY(shot.save(OutDir + "/" + name + ".png"));
        }
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
