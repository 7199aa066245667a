// The main window's behaviour against the virtual drive: start-up, drive selection, the
// medium status, device arrival and removal, the speed list, the folder choice, locking, the
// drive-information dialog, the skin, and that every text fits the fixed-size window.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>

#include "AppFixture.h"
#include "app/DeviceWatch.h"
#include "engine/component/DiscBurner.h"

using namespace kav;
using namespace kav::app;
using namespace kav::app::test;

namespace {

// Turns a menu into one list of its action texts, with each separator as "-", so a whole menu and
// its order can be checked with a single QCOMPARE.
QStringList ActionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Item texts of a combo box in index order; an empty box gives an empty list.
QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TVirtualHome> Home;
    // Answers is reset in init, so messages, folder choices and modal counts from one test never
    // carry into the next.
    TUserAnswers Answers;

private slots:
    // The expected texts below use comma group separators and a decimal point, as in "4,482.63
    // MB", so number formatting is set once before any window is made.
    void initTestCase() { UseEnglishNumbers(); }
    // A fresh virtual home for each test, so drives created and media inserted by one test are
    // gone before the next.
    void init()
    {
        Home = std::make_unique<TVirtualHome>();
        Answers = {};
    }
    void cleanup() { Home.reset(); }

    void startUpFillsTheDriveListAndSelectsTheFirst()
    {
        // Adds a second drive at address 0:1:0, letter W, that writes only CD-ROM; the home's own
        // burner is V: at 0:0:0, which is why it comes first in the list below.
        QVERIFY(Home->Tool({"create", "reader", "--address", "0:1:0", "--letter", "W", "--reads", "cd-rom,dvd-rom",
                            "--writes", "cd-rom"}));
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);

        // Each entry is the drive address, a comma, the drive letter, then the device text as the
        // drive reports it, trailing space included.
        QCOMPARE(Items(frm->cbDrives), (QStringList{"0:0:0,V: KAVRELLO Virtual Burner   1.00 ",
                                                    "0:1:0,W: KAVRELLO Virtual Burner   1.00 "}));
        QCOMPARE(frm->cbDrives->currentIndex(), 0);
        QVERIFY(frm->btnBurnOption->isEnabled());
        QVERIFY(frm->btnErase->isEnabled());
        QCOMPARE(Lines(frm->Memo1), (QStringList{"DISC IN DRIVE IS DVDPLUSR", "IS DISC Erasable? NO",
                                                 "IS DISC Writable? YES", "SessionsOnDisc: 0"}));
        // A blank DVD+R: the free space equals the whole capacity.
        QCOMPARE(frm->lbl2->text(), "Medium: 4,482.63 MB free 4,482.63 MB");

        // Everything else as the window starts.
        QCOMPARE(frm->windowTitle(), QString::fromStdString(frm->Burner().Version()));
        QCOMPARE(frm->size(), QSize(kMainWindowWidth, kMainWindowHeight));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(frm->minimumSize(), frm->maximumSize());
        QCOMPARE(Items(frm->cbSpeed), QStringList{"MAX"});
        QCOMPARE(frm->edt1->text(), "CD_DVD_Name");
        QCOMPARE(frm->folder->text(), "");
        QCOMPARE(frm->foldersize->text(), "foldersize");
        QCOMPARE(Items(frm->cbb1), (QStringList{"ISO9660 file system", "JolietFileSystem", "UDF", "Joilet/UDF"}));
        // Index 1 is the Joliet entry, the file system chosen at start-up.
        QCOMPARE(frm->cbb1->currentIndex(), 1);
        QVERIFY(frm->eject_after_burn->isChecked());
        QVERIFY(frm->finalize->isChecked());
        QVERIFY(!frm->verify->isChecked());
        QVERIFY(!frm->import->isChecked());
        QVERIFY(frm->btnAbortBurn->isHidden());
        QCOMPARE(frm->lblsize->text(), "status");
        QCOMPARE(frm->lblstatus->text(), "status");
        QVERIFY(frm->tmrwrite->isActive());
        QVERIFY(!frm->erasetimer->isActive());
        QVERIFY(!frm->veri_warte->isActive());
        QCOMPARE(frm->Burner().VolumeID(), "Kavrello");
        QCOMPARE(frm->Burner().CacheSize(), 32u);
        QVERIFY(!frm->Burner().UDFBridge());
        QCOMPARE(ActionTexts(frm->pm1), (QStringList{"&Quick-Erase", "&Full-Erase", "-", "&Make Bootable", "-",
                                                     "&Add to contextmenu", "&Remove from Contextmenu"}));
        QCOMPARE(ActionTexts(frm->pm2),
                 (QStringList{"Start &Burn", "-", "Burn &VideoDVD", "-", "B&urn ISO", "&Save as ISO"}));
        // At start-up no dialog of the window is visible.
        QVERIFY(!FindChildDialogShown(*frm));

        // A drive that only reads: neither pop-up button; back to the burner: both.
        frm->cbDrives->setCurrentIndex(1);
        // setCurrentIndex from code does not emit QComboBox::activated, so the handler is called
        // directly here; the return to drive 0 below goes through the activated signal, so both
        // paths are checked.
        frm->cbDrivesChange();
        QVERIFY(!frm->btnBurnOption->isEnabled());
        QVERIFY(!frm->btnErase->isEnabled());
        QCOMPARE(Lines(frm->Memo1).value(0), "DISC IN DRIVE IS UNKNOWN");
        frm->cbDrives->setCurrentIndex(0);
        emit frm->cbDrives->activated(0);
        QVERIFY(frm->btnBurnOption->isEnabled());
        QVERIFY(frm->btnErase->isEnabled());
        QCOMPARE(Lines(frm->Memo1).value(0), "DISC IN DRIVE IS DVDPLUSR");

        // The idle tick replaces the initial status caption.
        frm->tmrwriteTimer();
        // The timer slot is called directly rather than waiting for the running tmrwrite timer to
        // fire.
        QCOMPARE(frm->lblstatus->text(), " IDLE ");
    }

    // Rows give the medium to insert (empty means none), whether it carries a burnt session, the
    // expected log lines and the size summary.
    void theMediumStatus_data()
    {
        QTest::addColumn<QString>("medium");
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("summary");
        QTest::newRow("blank CD-RW") << "cd-rw" << false
                                     << QStringList{"DISC IN DRIVE IS CDRW", "IS DISC Erasable? YES",
                                                    "IS DISC Writable? YES", "SessionsOnDisc: 0"}
                                     << "Medium: 702.83 MB free 702.83 MB";
        // 2,048 blocks of 2,048 bytes are 4,194,304 bytes, shown as "4.00 MB"; the session is
        // closed, so nothing is free and the disc is not writable.
        QTest::newRow("written CD-R") << "cd-r" << true
                                      << QStringList{"DISC IN DRIVE IS CDR", "IS DISC Erasable? NO",
                                                     "IS DISC Writable? NO", "SessionsOnDisc: 1"}
                                      << "Medium: 4.00 MB free 0.00 MB";
        QTest::newRow("no medium") << "" << false
                                   << QStringList{"DISC IN DRIVE IS UNKNOWN", "IS DISC Erasable? NO",
                                                  "IS DISC Writable? NO", "SessionsOnDisc: 0"}
                                   << "Medium: 0.00 MB free 0.00 MB";
    }

    void theMediumStatus()
    {
        QFETCH(QString, medium);
        QFETCH(bool, withImage);
        QFETCH(QStringList, lines);
        QFETCH(QString, summary);
        // A burnt medium is inserted with an image file; an empty medium name inserts nothing, so
        // the drive stays empty.
        if (withImage) {
            // 2,048 blocks, burnt as one closed session.
            QFile image(Home->Path() + "/session.iso");
            QVERIFY(image.open(QIODevice::WriteOnly));
            QVERIFY(image.resize(2048 * 2048));
            image.close();
            QVERIFY(Home->Insert(medium, {"--image", image.fileName()}));
        } else if (!medium.isEmpty()) {
            QVERIFY(Home->Insert(medium));
        }
        auto frm = MakeWindow(Answers);
        QCOMPARE(Lines(frm->Memo1), lines);
        QCOMPARE(frm->lbl2->text(), summary);

        // A click on "Medium Info" clears the log and asks the drive again.
        frm->Memo1->appendPlainText("an older line");
        // Both the log and the label are spoiled first, so the comparisons after the click can
        // only pass if the click rebuilt them.
        frm->lbl2->setText("Medium Info");
        QTest::mouseClick(frm->lbl2, Qt::LeftButton);
        QCOMPARE(Lines(frm->Memo1), lines);
        QCOMPARE(frm->lbl2->text(), summary);
    }

    // Discs coming and going, as the virtual drive reports them and as the window polls it.
    void deviceArrivalAndRemoval()
    {
        auto frm = MakeWindow(Answers);
        // Nothing is inserted yet, so both sizes are zero.
        QCOMPARE(frm->lbl2->text(), "Medium: 0.00 MB free 0.00 MB");
        // Other tests in this class call PollMediaEvents by hand instead of waiting for a timer.
        frm->PollMediaEvents();
        QCOMPARE(Lines(frm->Memo1).value(0), "DISC IN DRIVE IS UNKNOWN");

        // Put in by another process while this one has the drive open.
        QVERIFY(Home->Insert("cd-rw"));
        frm->PollMediaEvents();
        QCOMPARE(Lines(frm->Memo1), (QStringList{"DISC IN DRIVE IS CDRW", "IS DISC Erasable? YES",
                                                 "IS DISC Writable? YES", "SessionsOnDisc: 0"}));
        QCOMPARE(frm->lbl2->text(), "Medium: 702.83 MB free 702.83 MB");
        frm->Memo1->appendPlainText("kept");
        // A poll that finds no change leaves the log alone: the four status lines plus "kept" make
        // five.
        frm->PollMediaEvents();  // nothing new
        QCOMPARE(Lines(frm->Memo1).size(), 5);

        // The medium is ejected through the component; the next poll reports the removal as "Non
        // Medium".
        QVERIFY(frm->Burner().EjectMedium(false));
        frm->PollMediaEvents();
        QCOMPARE(frm->lbl2->text(), "Non Medium");

        // Other device messages only say the size is unknown.
        frm->WMDeviceChange(0x0007);
        QCOMPARE(frm->lbl2->text(), "Size: unknown Used: unknown");
        // Still five lines: this message changes only the label, not the log.
        QCOMPARE(Lines(frm->Memo1).size(), 5);
    }

    void theMediaPollRunsOnItsOwn()
    {
        // Unlike the other tests, this window is made with its MediaPoll timer running; the timer
        // fires every 1,000 ms and QTRY waits up to 5,000 ms, so a few ticks are enough to see the
        // inserted DVD+R.
        auto frm = MakeWindow(Answers, {}, QStringLiteral(KAVRELLO_BIN_DIR), true);
        QVERIFY(frm->MediaPoll && frm->MediaPoll->isActive());
        QCOMPARE(frm->MediaPoll->interval(), 1000);
        QVERIFY(Home->Insert("dvd+r"));
        QTRY_COMPARE_WITH_TIMEOUT(Lines(frm->Memo1).value(0), QString("DISC IN DRIVE IS DVDPLUSR"), 5000);
    }

    // Rows give extra options for a second drive (empty means the home's own drive), the medium,
    // and the exact speed entries after "MAX".
    void theSpeedList_data()
    {
        QTest::addColumn<QStringList>("drive");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QStringList>("entries");
        // Entries are multiples of the medium's 1x rate: 40 × 176.4 = 7,056 KB/s and 32 × 176.4 =
        // 5,644.8, shown rounded as 5,645; 48x is missing because it lies above the 7,056 limit.
        QTest::newRow("CD at 7,056 KB/s is 40x; repeated answers listed once")
            << QStringList{"--write-speed-limit", "7056"} << "cd-r"
            << QStringList{"MAX",               "40x (7,056 KB/s)", "32x (5,645 KB/s)", "24x (4,234 KB/s)",
                           "16x (2,822 KB/s)", "10x (1,764 KB/s)", "4x (706 KB/s)"};
        // DVD steps of 1,385 KB/s: 16 × 1,385 = 22,160, down to 2 × 1,385 = 2,770.
        QTest::newRow("DVD at 16x") << QStringList{} << "dvd+r"
                                    << QStringList{"MAX", "16x (22,160 KB/s)", "8x (11,080 KB/s)", "4x (5,540 KB/s)",
                                                   "2x (2,770 KB/s)"};
        // n = 4, but 4 x 4495.5 = 17,982 lies just below the drive's 17,984: it takes 2x.
        QTest::newRow("BD at 4x") << QStringList{"--write-speed-limit", "17984"} << "bd-r"
                                  << QStringList{"MAX", "2x (8,990 KB/s)"};
        // With no medium the list falls back to the drive's CD speeds, starting at 48x (8,467
        // KB/s).
        QTest::newRow("no medium: the drive's CD speeds")
            << QStringList{} << ""
            << QStringList{"MAX",              "48x (8,467 KB/s)", "40x (7,056 KB/s)", "32x (5,645 KB/s)",
                           "24x (4,234 KB/s)", "16x (2,822 KB/s)", "10x (1,764 KB/s)", "4x (706 KB/s)"};
    }

    void theSpeedList()
    {
        QFETCH(QStringList, drive);
        QFETCH(QString, medium);
        QFETCH(QStringList, entries);
        // With drive options a second drive "limited" is created and the medium goes into it; the
        // window then selects that drive at index 1.
        if (!drive.isEmpty()) {
            QVERIFY(Home->Tool(QStringList{"create", "limited", "--address", "0:0:1", "--letter", "L"} + drive));
            QVERIFY(Home->Tool({"insert", "--drive", "limited", "--medium", medium}));
        } else if (!medium.isEmpty()) {
            QVERIFY(Home->Insert(medium));
        }
        auto frm = MakeWindow(Answers);
        if (!drive.isEmpty()) {
            frm->cbDrives->setCurrentIndex(1);
            frm->cbDrivesChange();
        }
        frm->cbSpeed->showPopup();  // opening the list rebuilds it
        frm->cbSpeed->hidePopup();
        QCOMPARE(Items(frm->cbSpeed), entries);
        // "MAX" is selected after a rebuild.
        QCOMPARE(frm->cbSpeed->currentIndex(), 0);

        // Lists of fewer than three entries, such as the BD row (MAX and 2x), stop here, since the
        // entry at size - 2 would be "MAX" itself.
        if (entries.size() < 3) return;
        // The chosen entry stays chosen when the list is built again, and is what the drive gets.
        frm->cbSpeed->setCurrentIndex(entries.size() - 2);
        frm->cbSpeedDropDown();
        QCOMPARE(frm->cbSpeed->currentIndex(), entries.size() - 2);
        frm->SetSelectedWriteSpeed();
        const QString chosen = entries[entries.size() - 2];
        // The expected speed is the text between "(" and " KB/s" with commas removed: "10x (1,764
        // KB/s)" gives "1764".
        const int open = chosen.indexOf('(') + 1;
        QCOMPARE(QString::number(frm->Burner().WriteSpeed()),
                 chosen.mid(open, chosen.indexOf(" KB/s") - open).remove(','));
        // Choosing "MAX" sets the drive to the fastest listed speed, the one in entries[1].
        frm->cbSpeed->setCurrentIndex(0);
        frm->SetSelectedWriteSpeed();
        QCOMPARE(QString::number(frm->Burner().WriteSpeed()),
                 entries[1].mid(entries[1].indexOf('(') + 1, entries[1].indexOf(" KB/s") - entries[1].indexOf('(') - 1)
                     .remove(','));
    }

    // The remembered entry is past the end of a shorter list: "MAX".
    void aSpeedBeyondTheNewListFallsBackToMax()
    {
        QVERIFY(Home->Insert("cd-r"));
        auto frm = MakeWindow(Answers);
        frm->cbSpeedDropDown();
        // CD-R list: MAX, 48x, 40x, 32x, 24x, 16x, 10x, 4x; index 5 is 16x.
        QCOMPARE(frm->cbSpeed->count(), 8);  // MAX and 48x to 4x
        frm->cbSpeed->setCurrentIndex(5);
        QVERIFY(frm->Burner().EjectMedium(false));
        QVERIFY(Home->Insert("dvd+r"));
        // The poll lets the window see the new medium before the list is rebuilt.
        frm->PollMediaEvents();
        frm->cbSpeedDropDown();
        // The DVD+R list has indexes 0 to 4, so the remembered index 5 no longer exists.
        QCOMPARE(frm->cbSpeed->count(), 5);
        QCOMPARE(frm->cbSpeed->currentText(), "MAX");
    }

    void theFolderChoice()
    {
        // A tree with a hidden file, nested folders and a link that loops back to the root.
        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath("a/b"));
        const auto write = [&](const QString& name, qint64 size) {
            QFile f(tree.path() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
        };
        write("one.bin", 1000);
        write(".hidden", 24);
        write("a/two.bin", 2048);
        write("a/b/three.bin", 1 << 20);
        QVERIFY(QFile::link(tree.path(), tree.path() + "/a/b/loop"));  // counted once

        auto frm = MakeWindow(Answers);
        // The answer is set after the window exists and is still seen by btn2Click, so the window
        // reads the answers only when it asks.
        Answers.Folder = tree.path();
        frm->btn2Click();
        QCOMPARE(Answers.FolderTitles, QStringList{"Choose the folder to burn!"});
        QCOMPARE(frm->folder->text(), tree.path() + "/");
        // 1,000 + 24 + 2,048 + 1,048,576 = 1,051,648 bytes, about 1.003 MB, shown as "1.00 MB";
        // the hidden file counts too.
        QCOMPARE(frm->foldersize->text(), "Foldersize: 1.00 MB");
        QCOMPARE(double(frm->FolderSizeMB), double(1000 + 24 + 2048 + (1 << 20)) / 1048576.0);

        // Cancelled: nothing changes.
        Answers.Folder.clear();
        frm->btn2Click();
        QCOMPARE(frm->folder->text(), tree.path() + "/");
        QCOMPARE(frm->foldersize->text(), "Foldersize: 1.00 MB");
    }

    void theCommandLine()
    {
        QTemporaryDir tree;
        QFile f(tree.path() + "/file.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(1536));
        f.close();

        // One argument chooses that folder; 1,536 bytes is under a megabyte, so it is shown as
        // "1.50 KB".
        auto one = MakeWindow(Answers, {tree.path()});
        QCOMPARE(one->folder->text(), tree.path() + "/");
        QCOMPARE(one->foldersize->text(), "Foldersize: 1.50 KB");
        // The log holds only the four medium lines; the folder choice adds none.
        QCOMPARE(Lines(one->Memo1).size(), 4);

        // A folder that does not exist is still shown, but the size label keeps its initial text
        // and the size stays zero.
        auto missing = MakeWindow(Answers, {tree.path() + "/nothing/"});
        QCOMPARE(missing->folder->text(), tree.path() + "/nothing/");
        QCOMPARE(missing->foldersize->text(), "foldersize");
        QCOMPARE(double(missing->FolderSizeMB), 0.0);

        // Two arguments choose no folder at all.
        auto two = MakeWindow(Answers, {tree.path(), tree.path()});
        QCOMPARE(two->folder->text(), "");
        QCOMPARE(two->foldersize->text(), "foldersize");
    }

    // UpdateControls(false) must disable exactly the drive, speed and burn-related controls, while
    // the folder, log and name controls stay usable; true enables the locked ones again.
    void lockingTheControls()
    {
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        const QList<QWidget*> locked{frm->cbDrives, frm->cbSpeed, frm->btn3, frm->btnErase, frm->btn1,
                                     frm->btnBurnOption};
        const QList<QWidget*> free{frm->folder, frm->btn2, frm->btn5, frm->pnl1, frm->Memo1, frm->btn4, frm->edt1};
        frm->UpdateControls(false);
        // The widget's objectName names the control that failed.
        for (QWidget* w : locked) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        for (QWidget* w : free) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        frm->UpdateControls(true);
        for (QWidget* w : locked) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }

    // Both pop-up menus open from a left click on their buttons, and pm1 also from a context-menu
    // request on btnErase; QTRY allows the menu to appear later than the click.
    void thePopupMenus()
    {
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        QTest::mouseClick(frm->btnBurnOption, Qt::LeftButton);
        QTRY_VERIFY(frm->pm2->isVisible());
        frm->pm2->hide();
        QTest::mouseClick(frm->btnErase, Qt::LeftButton);
        QTRY_VERIFY(frm->pm1->isVisible());
        frm->pm1->hide();
        emit frm->btnErase->customContextMenuRequested(QPoint(4, 4));
        QTRY_VERIFY(frm->pm1->isVisible());
        frm->pm1->hide();
    }

    void theDriveDialog()
    {
        // A formatted DVD+RW, so the drive is ready and the dialog is filled in.
        QVERIFY(Home->Insert("dvd+rw", {"--formatted"}));
        auto frm = MakeWindow(Answers);
        frm->btn1Click();
        // A ready drive shows the dialog once and no message.
        QCOMPARE(Answers.ModalShown, 1);
        QVERIFY(Answers.Messages.isEmpty());
        Tdrive_infos& d = frm->drive_infos();
        QCOMPARE(d.windowTitle(), "Drive information");
        QCOMPARE(d.size(), QSize(kDriveInfoWidth, kDriveInfoHeight));
        QCOMPARE(d.Label1->text(), "Device: KAVRELLO Virtual Burner   1.00 ");
        QCOMPARE(d.Label13->text(), " Drive-Letter: V:");
        QCOMPARE(d.firmware->text(), "Drive Ready? YES");
        QCOMPARE(d.Label2->text(), "Burn-Proof: supported");
        // The read speed is formatted with the same QLocale, so the expectation follows the same
        // grouping.
        QCOMPARE(d.Label3->text(), "Max Read speed:  " + QLocale().toString(frm->Burner().ReadSpeed()) + " KB/s");
        // 8 × 1,385 = 11,080 KB/s, the DVD speed of the virtual burner.
        QCOMPARE(d.Label4->text(), "Max Write speed:  11,080 KB/s");
        QCOMPARE(d.lbl1->text(), "Disc in drive: DVDPLUSRW");
        QCOMPARE(d.Label14->text(), "");
        // Every box answers its own capability: the HD DVD-ROM row HD DVD-ROM, the BD-ROM row
        // BD-ROM.
        for (std::size_t row = 0; row < kCapabilityRows.size(); ++row) {
            const auto& r = kCapabilityRows[row];
            QCOMPARE(d.ReadBoxes[row] != nullptr, r.Read != 0);
            QCOMPARE(d.WriteBoxes[row] != nullptr, r.Write != 0);
            if (r.Read) QCOMPARE(d.ReadBoxes[row]->isChecked(), frm->Burner().DeviceCan(r.Read));
            if (r.Write) QCOMPARE(d.WriteBoxes[row]->isChecked(), frm->Burner().DeviceCan(r.Write));
        }
        // Row 5 is DVD+RW; the burner both reads and writes it.
        QVERIFY(d.ReadBoxes[5]->isChecked() && d.WriteBoxes[5]->isChecked());  // DVD+RW
        QCOMPARE(kCapabilityRows[12].Read, std::uint8_t(dcReadHDDVDROM));
        QCOMPARE(kCapabilityRows[13].Read, std::uint8_t(dcReadBDROM));
        QVERIFY(d.ReadBoxes[13]->isChecked());  // BDROM
        QCOMPARE(QString(kCapabilityRows[0].Caption), "CR-R");
    }

    void theDriveDialogOfADriveWithoutUnderrunProtection()
    {
        // A drive without underrun protection that reads CD-R and CD-RW but writes only CD-R.
        QVERIFY(Home->Tool({"create", "plain", "--address", "0:2:0", "--letter", "P", "--reads", "cd-r,cd-rw",
                            "--writes", "cd-r", "--no-underrun-protection"}));
        QVERIFY(Home->Tool({"insert", "--drive", "plain", "--medium", "cd-r"}));
        auto frm = MakeWindow(Answers);
        frm->cbDrives->setCurrentIndex(1);
        frm->cbDrivesChange();
        frm->btn1Click();
        Tdrive_infos& d = frm->drive_infos();
        QCOMPARE(d.Label2->text(), "Burn-Proof: not supported");
        QCOMPARE(d.Label13->text(), " Drive-Letter: P:");
        QCOMPARE(d.lbl1->text(), "Disc in drive: CDR");
        QVERIFY(d.ReadBoxes[0]->isChecked() && d.WriteBoxes[0]->isChecked());   // CD-R
        // Row 1 is CD-RW: readable but not writable on this drive.
        QVERIFY(d.ReadBoxes[1]->isChecked() && !d.WriteBoxes[1]->isChecked());  // CD-RW
        // Row 5, DVD+RW: this drive has neither capability.
        QVERIFY(!d.ReadBoxes[5]->isChecked() && !d.WriteBoxes[5]->isChecked());
    }

    // Without a medium each click shows the "not ready" message and no dialog; the dialog still
    // gets the device name, but its letter label keeps its unfilled caption.
    void theDriveDialogWithoutAMedium()
    {
        auto frm = MakeWindow(Answers);
        frm->btn1Click();
        frm->btn1Click();
        QCOMPARE(Answers.Messages, (QStringList{"Drive not ready, insert a medium", "Drive not ready, insert a medium"}));
        QCOMPARE(Answers.ModalShown, 0);
        QCOMPARE(frm->drive_infos().Label1->text(), "Device: KAVRELLO Virtual Burner   1.00 ");
        QCOMPARE(frm->drive_infos().Label13->text(), "Drive - Letter:");
    }

    // The default window finds the skin beside the program and applies it as a style sheet.
    void theSkin()
    {
        auto skinned = MakeWindow(Answers);
        QVERIFY(QFile::exists(SkinPath(KAVRELLO_BIN_DIR)));
        QVERIFY(skinned->SkinLoaded());
        QVERIFY(!skinned->styleSheet().isEmpty());

        QTemporaryDir bare;
        // An empty folder as the program folder has no skin: no style sheet, and no message to the
        // user either.
        auto plain = MakeWindow(Answers, {}, bare.path());
        QVERIFY(!plain->SkinLoaded());
        QVERIFY(plain->styleSheet().isEmpty());
        QVERIFY(Answers.Messages.isEmpty());
    }

    // The longest texts each control shows fit it; run once more with QT_SCALE_FACTOR=1.5.
    void everyTextFits()
    {
        // A BD-R gives the largest capacities and speeds, and the labels are then set to the
        // longest texts they are expected to show.
        QVERIFY(Home->Insert("bd-r"));
        auto frm = MakeWindow(Answers);
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        frm->cbSpeedDropDown();
        frm->lbl2->setText("Medium: 23,841.86 MB free 23,841.86 MB");
        frm->lblsize->setText("23,841.86/23,841.86 MB (100.00%) @ 53952.00 KB/s");
        frm->lblstatus->setText(" BURN ERROR: ABORTING ");
        frm->foldersize->setText("Foldersize: 1,023.99 MB");
        frm->btn1Click();
        Tdrive_infos& d = frm->drive_infos();
        d.Label3->setText("Max Read speed:  35,968 KB/s");
        d.Label4->setText("Max Write speed:  53,952 KB/s");
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));

        // Names the widget by its objectName, or by its class when it has none, with the pixels it
        // needs and has.
        const auto fits = [](QWidget* w, int need) {
            QVERIFY2(need <= w->width(), qPrintable(QStringLiteral("%1 needs %2 of %3 pixels")
                                                       .arg(w->objectName().isEmpty() ? w->metaObject()->className()
                                                                                      : w->objectName())
                                                       .arg(need)
                                                       .arg(w->width())));
        };
        for (QWidget* root : {static_cast<QWidget*>(frm.get()), static_cast<QWidget*>(&d)}) {
            for (QLabel* label : root->findChildren<QLabel*>()) {
                // A word-wrapped label is checked by the height its text needs at the label's
                // width rather than by one line's width.
                if (label->wordWrap()) {
                    QVERIFY(label->heightForWidth(label->width()) <= label->height());
                    continue;
                }
                fits(label, label->sizeHint().width());
                // Two pixels of slack for the height of one-line labels.
                QVERIFY(label->sizeHint().height() <= label->height() + 2);
            }
            for (QCheckBox* box : root->findChildren<QCheckBox*>()) fits(box, box->sizeHint().width());
            for (QPushButton* button : root->findChildren<QPushButton*>())
                fits(button, button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) + 8);
            for (QComboBox* box : root->findChildren<QComboBox*>())
                for (const QString& item : Items(box)) fits(box, box->fontMetrics().horizontalAdvance(item) + 24);
        }
        d.hide();
    }

private:
    // True only when the first QDialog child found is visible; with no dialog child the result is
    // false.
    static bool FindChildDialogShown(const TfrmMain& frm) { return frm.findChild<QDialog*>() && frm.findChild<QDialog*>()->isVisible(); }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
