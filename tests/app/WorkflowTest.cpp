// The window's workflows as a user drives them, against the virtual drive: the burn menu
// (Start Burn with verification and eject, a second session, Video DVD, image files), their
// failures, the erases, the boot image, the folder menu entry, Eject and About. The disc is
// judged by independent tools (isoinfo, xorriso, lsdvd, qemu) on the drive's exported image.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include "AppFixture.h"
#include "app/FolderMenuEntry.h"
#include "engine/component/DiscBurner.h"

using namespace kav;
using namespace kav::app;
using namespace kav::app::test;

namespace {

struct TRun {
    int ExitCode = -1;
    QString Out;
};

TRun Run(const QString& program, const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    TRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Out = QString::fromLocal8Bit(p.readAll());
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Names and extents (sector numbers) of the files of an ISO 9660 image, by isoinfo.
std::map<QString, qint64> Extents(const QString& image)
{
    std::map<QString, qint64> extents;
    const TRun r = Run(QStringLiteral("isoinfo"), {QStringLiteral("-l"), QStringLiteral("-i"), image});
    static const QRegularExpression line(R"(\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
    for (const QString& l : r.Out.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        if (m.hasMatch() && !l.startsWith(QLatin1Char('d'))) extents[m.captured(2)] = m.captured(1).toLongLong();
    }
    return extents;
}

// The files of an image as xorriso reads them; of the session that starts at `session` when given.
QStringList IsoFiles(const QString& image, const QString& session = {})
{
    QStringList arguments{QStringLiteral("-indev"), image, QStringLiteral("-find"), QStringLiteral("/"),
                          QStringLiteral("-type"), QStringLiteral("f")};
    if (!session.isEmpty()) arguments = QStringList{QStringLiteral("-load"), QStringLiteral("sbsector"), session} + arguments;
    const TRun r = Run(QStringLiteral("xorriso"), arguments);
    QStringList files;
    for (const QString& l : r.Out.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1Char('\'')) && l.endsWith(QLatin1Char('\''))) files << l.mid(1, l.size() - 2);
    files.sort();
    return files;
}

}  // namespace

class WorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TVirtualHome> Home;
    TUserAnswers Answers;
    QTemporaryDir Scratch;

    QString Folder(const QString& name, const std::map<QString, QByteArray>& files)
    {
        const QString dir = Scratch.path() + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        for (const auto& [file, bytes] : files) {
            QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + file).absolutePath());
            WriteFile(dir + QLatin1Char('/') + file, bytes);
        }
        return dir;
    }

    // Chooses the folder as the user does with the Folder button.
    void ChooseFolder(TfrmMain& frm, const QString& dir)
    {
        Answers.Folder = dir;
        frm.btn2->click();
    }

    // The disc after the window ejected it, as an image file.
    QString ExportDisc(const QString& name)
    {
        const QString image = Scratch.path() + QLatin1Char('/') + name;
        QFile::remove(image);
        if (!Home->Tool({QStringLiteral("export"), image})) return {};
        return image;
    }

    static void WaitForEnd(TfrmMain& frm, int timeoutMs = 60000)
    {
        QTRY_VERIFY_WITH_TIMEOUT(frm.btnAbortBurn->isHidden() && !frm.Burner().OperationRunning() &&
                                     !frm.veri_warte->isActive() && !frm.EjectPending(),
                                 timeoutMs);
    }

private slots:
    void initTestCase()
    {
        UseEnglishNumbers();
        QVERIFY(Scratch.isValid());
    }
    void init()
    {
        Home = std::make_unique<TVirtualHome>();
        Answers = {};
    }
    void cleanup() { Home.reset(); }

    // An import that is refused (a session left open by a cut-off write, or one without an ISO
    // 9660 tree) stops the burn: a new session would hide the files already on the disc.
    void refusedImportWritesNothing()
    {
        QVERIFY(Home->Insert("dvd+r"));
        bool refused = false;
        Answers.ImportSession = [&](TDiscBurner&, std::uint32_t, const std::u16string&) {
            refused = true;
            return std::int32_t(-1);
        };
        auto frm = MakeWindow(Answers);
        ChooseFolder(*frm, Folder("kept", {{"a.txt", QByteArray(5000, 'a')}}));
        frm->finalize->setChecked(false);
        frm->verify->setChecked(false);
        frm->eject_after_burn->setChecked(false);
        frm->import->setChecked(true);  // a blank disc: nothing to import
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QVERIFY(!refused);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        frm->weiter();
        QCOMPARE(frm->Burner().SessionsOnDisc(), 1);

        ChooseFolder(*frm, Folder("hiding", {{"b.txt", QByteArray(3000, 'b')}}));
        frm->Burn1->trigger();
        QVERIFY(refused);
        QVERIFY(Lines(frm->Memo1).last().startsWith(">>> WRITE START FAILED. Error: "));
        QVERIFY(frm->btnAbortBurn->isHidden());
        QVERIFY(frm->btnBurnOption->isEnabled());
        QCOMPARE(frm->Burner().SessionsOnDisc(), 1);
    }

    // Start Burn onto DVD+R, not finalized, verified and ejected; then a second session on the
    // same disc with "Import the last session".
    void burnVerifyEjectAndASecondSession()
    {
        QVERIFY(Home->Insert("dvd+r"));
        QString imported;
        // Records the window's call and goes on to the component's own import.
        Answers.ImportSession = [&](TDiscBurner& burner, std::uint32_t session, const std::u16string& dest) {
            imported = QStringLiteral("%1 %2").arg(session).arg(QString::fromStdU16String(dest));
            return std::int32_t(burner.ImportSessionW(std::uint8_t(session), dest.c_str()));
        };
        auto frm = MakeWindow(Answers);
        frm->veri_warte->setInterval(20);
        const QString first = Folder("first", {{"a.txt", QByteArray(5000, 'a')}, {"sub/b.bin", QByteArray(70000, 'b')}});
        ChooseFolder(*frm, first);
        frm->finalize->setChecked(false);
        frm->verify->setChecked(true);
        frm->import->setChecked(true);  // a blank disc: nothing to import
        frm->edt1->setText("FIRST");
        frm->cbb1->setCurrentIndex(3);
        frm->Burn1->trigger();
        QVERIFY(!frm->btnAbortBurn->isHidden());
        QVERIFY(!frm->btnBurnOption->isEnabled());
        QVERIFY(frm->Burner().ISO9660v1999FS() && frm->Burner().JolietFileSystem() && frm->Burner().UDFBridge());
        // The verification's events may still wait in the queue when its thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(Lines(frm->Memo1).last().startsWith("VERIFYING DONE,") ||
                                     Lines(frm->Memo1).last().startsWith("!!!"),
                                 60000);
        WaitForEnd(*frm);

        QStringList lines = Lines(frm->Memo1).mid(4);
        QCOMPARE(lines.value(0), ">>> Preparing <<< ");
        QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d\d >>> WRITING DISC ... $)").match(lines.value(1)).hasMatch(),
                 qPrintable(lines.value(1)));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.value(2), ">>> WRITE DONE.");
        QStringList perFile = lines.mid(3, 2);
        perFile.sort();
        QCOMPARE(perFile, (QStringList{"VERIFYING DONE FOR a.txt", "VERIFYING DONE FOR b.bin"}));
        QCOMPARE(lines.value(5), "VERIFYING DONE, ALL FILES OKAY");
        QVERIFY(imported.isEmpty());
        QVERIFY(frm->btnBurnOption->isEnabled());
        QVERIFY(!frm->Burner().TestUnitReady());  // ejected

        QCOMPARE(IsoFiles(ExportDisc("first.iso")), (QStringList{"/a.txt", "/sub/b.bin"}));

        // The disc back in: a second session, the last one imported first.
        QVERIFY(frm->Burner().LoadMedium(false));
        QTRY_VERIFY_WITH_TIMEOUT(frm->Burner().TestUnitReady(), 10000);
        frm->weiter();
        QCOMPARE(frm->Burner().SessionsOnDisc(), 1);
        ChooseFolder(*frm, Folder("second", {{"c.txt", QByteArray(3000, 'c')}}));
        frm->verify->setChecked(false);
        frm->eject_after_burn->setChecked(false);  // the disc stays in
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QCOMPARE(imported, "0 \\");
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        QVERIFY(frm->Burner().TestUnitReady());
        frm->weiter();
        QCOMPARE(frm->Burner().SessionsOnDisc(), 2);
        // The last session holds the first one's files beside the new one (the window closed, so
        // that the drive tool may read the disc).
        frm.reset();
        const QString disc = ExportDisc("second.iso");
        const TRun state = Run(QStringLiteral(KAVRELLO_BIN_DIR "/kavrello-vdrive"),
                               {QStringLiteral("--home"), Home->Path(), QStringLiteral("state")});
        const auto second = QRegularExpression(R"(session 2: start (\d+))").match(state.Out);
        QVERIFY2(second.hasMatch(), qPrintable(state.Out));
        QCOMPARE(IsoFiles(disc, second.captured(1)), (QStringList{"/a.txt", "/c.txt", "/sub/b.bin"}));
    }

    // What stops a workflow before the drive is asked, and what a refused start says.
    void startFailures()
    {
        QVERIFY(Home->Insert("cd-r"));
        auto frm = MakeWindow(Answers);
        const QStringList status = Lines(frm->Memo1);

        // Not enough space: the folder size against the free space, equal sizes pass.
        ChooseFolder(*frm, Folder("small", {{"x", QByteArray(10, 'x')}}));
        frm->FolderSizeMB = frm->Burner().FreeBlocksOnDisc() / 512.0L + 0.01L;
        frm->Burn1->trigger();
        QCOMPARE(Answers.Messages, QStringList{"Not enough free medium size"});
        QCOMPARE(Lines(frm->Memo1), status);
        QVERIFY(frm->btnAbortBurn->isHidden());

        // A folder that fits by bytes but not by sectors: refused after the layout.
        const qint64 freeBytes = qint64(frm->Burner().FreeBlocksOnDisc()) * 2048;
        QVERIFY(QFile::resize(Folder("big", {{"big.bin", QByteArray(1, 'b')}}) + "/big.bin", freeBytes - 4096));
        ChooseFolder(*frm, Scratch.path() + "/big");
        frm->Burn1->trigger();
        QCOMPARE(Answers.Messages.size(), 2);
        QCOMPARE(Answers.Messages.last(), "Not enough free medium size");
        QVERIFY(frm->btnAbortBurn->isHidden());
        QVERIFY(frm->btnBurnOption->isEnabled());
        QFile::remove(Scratch.path() + "/big/big.bin");

        // A folder that is not there: silence.
        frm->FolderSizeMB = 0;
        frm->folder->setText(Scratch.path() + "/missing/");
        const QStringList before = Lines(frm->Memo1);
        frm->Burn1->trigger();
        QCOMPARE(Answers.Messages.size(), 2);
        QCOMPARE(Lines(frm->Memo1), before);
        QVERIFY(frm->btnBurnOption->isEnabled());

        // No VIDEO_TS; the browse dialog cancelled.
        frm->folder->setText(Folder("novideo", {{"x", "x"}}));
        frm->BurnVideoDVD1->trigger();
        QCOMPARE(Answers.Messages.last(), "Wrong folder");
        frm->folder->clear();
        Answers.Folder.clear();
        frm->BurnVideoDVD1->trigger();
        QCOMPARE(Answers.FolderTitles.last(), "Choose the VideoDVD Folder!");
        QCOMPARE(Answers.Messages.size(), 3);

        // Save as ISO: an empty folder field does nothing; an image that cannot be created.
        frm->SaveasISO1->trigger();
        Answers.SaveFile = Scratch.path() + "/no/such/folder/x.iso";
        frm->folder->setText(Scratch.path() + "/small/");
        frm->SaveasISO1->trigger();
        QVERIFY2(Lines(frm->Memo1).last().startsWith(">>> BUILDING ISO FAILED. Error: "),
                 qPrintable(Lines(frm->Memo1).last()));
        QVERIFY(frm->btnAbortBurn->isHidden());

        // A drive that does not write the medium it holds: the window says why and unlocks.
        frm.reset();
        QVERIFY(Home->Tool({"create", "nowriter", "--address", "0:1:0", "--letter", "W", "--reads", "all", "--writes",
                            "cd-r"}));
        QVERIFY(Home->Tool({"insert", "--drive", "nowriter", "--medium", "cd-rw"}));
        frm = MakeWindow(Answers);
        frm->cbDrives->setCurrentIndex(1);
        frm->cbDrivesChange();
        frm->folder->setText(Scratch.path() + "/small/");
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        // (A write that was refused at its block is followed by the files the disc lacks.)
        const QStringList failed = Lines(frm->Memo1).filter(QRegularExpression("^>>> WRITE (START FAILED|DONE WITH ERROR)"));
        QVERIFY2(failed.size() == 1, qPrintable(Lines(frm->Memo1).join('\n')));
        QVERIFY(frm->btnAbortBurn->isHidden());
        QVERIFY(frm->btnBurnOption->isEnabled());
    }

    // Burn ISO refuses as Start Burn does before the drive writes: no disc in the drive says so,
    // and nothing is started.
    void burnIsoRefusesWithoutADisc()
    {
        auto frm = MakeWindow(Answers);
        const QStringList before = Lines(frm->Memo1);
        Answers.OpenFile = Folder("no-disc", {{"image.iso", QByteArray(4096, 'i')}}) + "/image.iso";
        frm->BurnISO1->trigger();
        QCOMPARE(Answers.Messages, QStringList{"No disc in the drive"});
        QCOMPARE(Lines(frm->Memo1), before);
        QVERIFY(frm->btnAbortBurn->isHidden());
        QVERIFY(frm->btnBurnOption->isEnabled());
    }

    // Start Burn refuses before the drive writes: no disc in the drive says so; a folder larger
    // than the room left is not refused before its identical files are stored once.
    void refusalsOfTheBurn()
    {
        auto frm = MakeWindow(Answers);
        ChooseFolder(*frm, Folder("copies", {{"a.bin", QByteArray(30000, 'c')}, {"b.bin", QByteArray(30000, 'c')}}));
        frm->eject_after_burn->setChecked(false);
        frm->verify->setChecked(false);
        const QStringList before = Lines(frm->Memo1);
        frm->Burn1->trigger();
        QCOMPARE(Answers.Messages, QStringList{"No disc in the drive"});
        QCOMPARE(Lines(frm->Memo1), before);
        QVERIFY(frm->btnAbortBurn->isHidden());
        QVERIFY(frm->btnBurnOption->isEnabled());

        QVERIFY(Home->Insert("cd-r"));
        frm->weiter();
        // The size shown is that of every copy: more than the disc takes, which the copies
        // stored once no longer are.
        frm->FolderSizeMB = frm->Burner().FreeBlocksOnDisc() / 512.0L + 0.01L;
        frm->smartrefs->setChecked(true);
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QCOMPARE(Answers.Messages.size(), 1);
        const QStringList lines = Lines(frm->Memo1);
        QVERIFY2(!lines.filter(" >>> REFERENCE GENERATION DONE, SAVES 0 MB").isEmpty(), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), ">>> WRITE DONE.");
        frm.reset();  // the drive tool reads the disc once the window has let it go
        QCOMPARE(IsoFiles(ExportDisc("copies.iso")), (QStringList{"/a.bin", "/b.bin"}));
    }

    // A write error in the drive: the write-done handler's error line and the files the disc
    // lacks, no verification, no eject.
    void writeErrorInTheDrive()
    {
        qputenv("KAVRELLO_VDRIVE_WRITE_ERROR_LBA", "40");
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        frm->verify->setChecked(true);
        ChooseFolder(*frm, Folder("doomed", {{"d.bin", QByteArray(400000, 'd')}}));
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        qunsetenv("KAVRELLO_VDRIVE_WRITE_ERROR_LBA");
        const QStringList lines = Lines(frm->Memo1);
        QCOMPARE(lines.filter(">>> WRITE DONE").size(), 1);
        QVERIFY2(lines.at(lines.size() - 2).startsWith(">>> WRITE DONE WITH ERROR: "), qPrintable(lines.join('\n')));
        QVERIFY2(lines.last().contains("1 file did not reach the disc: /d.bin"), qPrintable(lines.last()));
        QVERIFY(!frm->veri_warte->isActive());
        QVERIFY(frm->Burner().TestUnitReady());  // the tray stays closed
        QVERIFY(frm->btnBurnOption->isEnabled());
    }

    // Save as ISO ends in the write-done handler and leaves the drive alone; Burn ISO through
    // the component's call, its refusal and its end.
    void imageFiles()
    {
        QVERIFY(Home->Insert("dvd+r"));
        QString burnt;
        bool refuse = true;
        Answers.BurnISOImage = [&](TDiscBurner& burner, const std::u16string& file) {
            if (refuse) return false;
            burnt = QString::fromStdU16String(file);
            return burner.BurnISOImageW(file.c_str());
        };
        auto frm = MakeWindow(Answers);
        frm->verify->setChecked(true);
        frm->veri_warte->setInterval(20);
        ChooseFolder(*frm, Folder("iso", {{"one.txt", "one"}, {"two.txt", "two"}}));
        Answers.SaveFile = Scratch.path() + "/saved.iso";
        QFile::remove(Answers.SaveFile);
        frm->SaveasISO1->trigger();
        QVERIFY2(Lines(frm->Memo1).last().endsWith(" >>> BUILDING ISO FILE ..."), qPrintable(Lines(frm->Memo1).last()));
        WaitForEnd(*frm);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        QVERIFY(!frm->veri_warte->isActive());
        QVERIFY(frm->Burner().TestUnitReady());  // not ejected
        QCOMPARE(IsoFiles(Answers.SaveFile), (QStringList{"/one.txt", "/two.txt"}));

        QVERIFY(frm->BurnISO1->isEnabled());
        Answers.OpenFile.clear();
        frm->BurnISO1->trigger();  // cancelled
        QCOMPARE(Answers.OpenFilters, QStringList{"ISO (*.iso)"});
        Answers.OpenFile = Answers.SaveFile;
        frm->BurnISO1->trigger();
        QVERIFY2(Lines(frm->Memo1).last().startsWith(">>> WRITE ISO IMAGE START FAILED. Error: "),
                 qPrintable(Lines(frm->Memo1).last()));
        QVERIFY(frm->btnBurnOption->isEnabled());
        refuse = false;
        frm->verify->setChecked(false);
        frm->eject_after_burn->setChecked(false);
        frm->BurnISO1->trigger();
        QVERIFY2(Lines(frm->Memo1).last().endsWith(" >>> WRITING ISO IMAGE TO DISC ... "),
                 qPrintable(Lines(frm->Memo1).last()));
        QVERIFY(!frm->btnAbortBurn->isHidden());
        WaitForEnd(*frm);
        QCOMPARE(burnt, Answers.SaveFile);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        // The disc starts with the image, byte for byte (the window closed, as above).
        frm.reset();
        QFile image(Answers.SaveFile), disc(ExportDisc("burnt.iso"));
        QVERIFY(image.open(QIODevice::ReadOnly) && disc.open(QIODevice::ReadOnly));
        const QByteArray bytes = image.readAll();
        QVERIFY(!bytes.isEmpty());
        QVERIFY(disc.read(bytes.size()) == bytes);
    }

    void erasingRewritableDiscs_data()
    {
        QTest::addColumn<QString>("medium");
        QTest::addColumn<bool>("quick");
        // The erase's end is polled at the engine's pace (seconds): one of each kind suffices.
        QTest::newRow("cd-rw quick") << "cd-rw" << true;
        QTest::newRow("dvd+rw full") << "dvd+rw" << false;
    }
    void erasingRewritableDiscs()
    {
        QFETCH(QString, medium);
        QFETCH(bool, quick);
        QVERIFY(Home->Insert(medium, medium == "dvd+rw" ? QStringList{"--formatted"} : QStringList{}));
        auto frm = MakeWindow(Answers);
        // Something on the disc first, so that the erase has work to do.
        ChooseFolder(*frm, Folder("erase", {{"e.txt", QByteArray(4000, 'e')}}));
        frm->eject_after_burn->setChecked(false);
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");

        (quick ? frm->QuickErase1 : frm->Full)->trigger();
        QVERIFY(frm->erasetimer->isActive());
        QCOMPARE(Lines(frm->Memo1).mid(Lines(frm->Memo1).size() - 2),
                 quick ? (QStringList{">>> Start quick erasing, <<< ", "It takes about - 2 min"})
                       : (QStringList{">>> Start full erasing. <<< ", "It takes about - 10-30 min"}));
        QTRY_VERIFY_WITH_TIMEOUT(!frm->erasetimer->isActive(), 60000);
        QCOMPARE(Lines(frm->Memo1).size(), 4);  // the medium's status of a blank disc
        QCOMPARE(Lines(frm->Memo1).value(2), "IS DISC Writable? YES");
        QCOMPARE(frm->pb->value(), 0);
    }

    // Start Burn onto a rewritable disc that holds a volume asks first, No by default: nothing
    // is written then. A formatted but empty disc is burnt without a question.
    void startBurnAsksBeforeReplacingADiscWithData()
    {
        QVERIFY(Home->Insert("dvd+rw", {"--formatted"}));
        auto frm = MakeWindow(Answers);
        frm->eject_after_burn->setChecked(false);
        frm->edt1->setText(QStringLiteral("FIRST"));
        ChooseFolder(*frm, Folder("kept-first", {{"one.txt", QByteArray(3000, '1')}}));
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        QVERIFY(Answers.Questions.isEmpty());

        ChooseFolder(*frm, Folder("replacing-second", {{"two.txt", QByteArray(3000, '2')}}));
        frm->edt1->setText(QStringLiteral("SECOND"));
        const int lines = Lines(frm->Memo1).size();
        frm->Burn1->trigger();
        QCOMPARE(Answers.Questions, QStringList{"The disc holds data (FIRST). Overwrite it?"});
        QCOMPARE(Lines(frm->Memo1).size(), lines);
        QVERIFY(frm->Burn1->isEnabled());
        const auto kept = frm->Burner().VolumeOnRewritableDisc();
        QVERIFY(kept.has_value());
        QVERIFY(kept->Label == u"FIRST");

        Answers.SayYes = true;
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        QCOMPARE(Answers.Questions.size(), 2);
        QVERIFY(frm->Burner().EjectMedium(false));
        QCOMPARE(IsoFiles(ExportDisc("replaced.iso")), QStringList{"/two.txt"});
    }

    void eraseEdgeCases()
    {
        // A write-once disc: nothing happens.
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        const QStringList before = Lines(frm->Memo1);
        frm->QuickErase1->trigger();
        QVERIFY(!frm->erasetimer->isActive());
        QCOMPARE(Lines(frm->Memo1), before);

        // The activity bar: 2, 4, ... 100 on the first sweep, then one point a second down and up.
        frm->pb->setMaximum(100);
        frm->pb->setValue(0);
        QList<int> seen;
        for (int tick = 0; tick < 152; ++tick) {
            frm->erasetimerTimer();
            seen << frm->pb->value();
        }
        QCOMPARE(seen.mid(0, 3), (QList<int>{2, 4, 6}));
        QCOMPARE(seen.value(49), 100);
        QCOMPARE(seen.mid(50, 2), (QList<int>{99, 98}));
        QCOMPARE(seen.value(149), 0);
        QCOMPARE(seen.mid(150, 2), (QList<int>{1, 2}));

        // A drive that does not erase the CD-RW it holds: the error line, the bar stopped.
        frm.reset();
        QVERIFY(Home->Tool({"create", "nowriter", "--address", "0:1:0", "--letter", "W", "--reads", "all", "--writes",
                            "cd-r"}));
        QVERIFY(Home->Tool({"insert", "--drive", "nowriter", "--medium", "cd-rw"}));
        frm = MakeWindow(Answers);
        frm->cbDrives->setCurrentIndex(1);
        frm->cbDrivesChange();
        frm->pb->setValue(40);
        if (!frm->Burner().Erasable()) QSKIP("the drive reports the disc as not erasable");
        frm->QuickErase1->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!frm->erasetimer->isActive(), 30000);
        QVERIFY2(Lines(frm->Memo1).last().startsWith(">>> ERASE DONE WITH ERROR: "), qPrintable(Lines(frm->Memo1).last()));
        QCOMPARE(frm->pb->value(), 0);
    }

    // Make Bootable, then Start Burn: the disc carries the chosen image and a PC boots it.
    void makeBootableThenBurn()
    {
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        // A floppy image whose boot sector writes "K" to the first serial port and halts.
        QByteArray floppy(1474560, '\0');
        const char code[] = "\xB0\x4B\xBA\xF8\x03\xEE\xF4\xEB\xFD";
        floppy.replace(0, sizeof code - 1, QByteArray(code, sizeof code - 1));
        floppy[510] = char(0x55);
        floppy[511] = char(0xAA);
        const QString bootImage = Scratch.path() + "/boot.img";
        QVERIFY(WriteFile(bootImage, floppy));
        Answers.OpenFile = bootImage;
        frm->MakeBootable1->trigger();
        QCOMPARE(Answers.OpenFilters, QStringList{"All files (*)"});
        QCOMPARE(frm->BootImageChoice(), bootImage);
        QCOMPARE(frm->odFilter(), "All files (*)");  // Burn ISO lists all files from now on

        ChooseFolder(*frm, Folder("bootable", {{"readme.txt", "boot me"}}));
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        QVERIFY(Lines(frm->Memo1).contains(">>> Boot image: " + bootImage));
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        const QString image = ExportDisc("bootable.iso");
        QVERIFY(!image.isEmpty());

        if (QStandardPaths::findExecutable("qemu-system-x86_64").isEmpty()) QSKIP("qemu-system-x86_64 is missing");
        const QString serial = Scratch.path() + "/serial.txt";
        QFile::remove(serial);
        QProcess qemu;
        qemu.start("qemu-system-x86_64", {"-display", "none", "-no-reboot", "-m", "64", "-boot", "d", "-cdrom", image,
                                          "-serial", "file:" + serial, "-monitor", "none"});
        QVERIFY(qemu.waitForStarted());
        const auto booted = [&] {
            QFile f(serial);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains('K');
        };
        QTRY_VERIFY_WITH_TIMEOUT(booted(), 60000);
        qemu.kill();
        qemu.waitForFinished();

        // A file that is no boot image is refused and said so; cancelling chooses none.
        Answers.OpenFile = Scratch.path() + "/bootable/readme.txt";
        frm->MakeBootable1->trigger();
        QCOMPARE(frm->BootImageChoice(), "");
        QVERIFY(Lines(frm->Memo1).last().startsWith(">>> NOT A BOOT IMAGE: "));
        QVERIFY(frm->Burner().BootImage().empty());
        Answers.OpenFile = bootImage;
        frm->MakeBootable1->trigger();
        QCOMPARE(frm->BootImageChoice(), bootImage);
        Answers.OpenFile.clear();
        frm->MakeBootable1->trigger();
        QCOMPARE(frm->BootImageChoice(), "");
        QVERIFY(frm->Burner().BootImage().empty());
    }

    // Add and Remove of the folder menu entry, in a scratch data home.
    void folderMenuEntry()
    {
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);

        frm->RemovefromContextmenu1->trigger();
        QCOMPARE(Answers.Notices, QStringList{"error: Can not remove."});

        frm->Addtocontextmenu1->trigger();
        const QString entry = data.path() + "/applications/kavrello-burn-folder.desktop";
        QCOMPARE(FolderMenuEntryPath(), entry);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        QVERIFY(text.contains("\nMimeType=inode/directory;\n"));
        QVERIFY(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" %f\n"));
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const TRun check = Run("desktop-file-validate", {entry});
            QVERIFY2(check.ExitCode == 0 && check.Out.trimmed().isEmpty(), qPrintable(check.Out));
        }
        frm->Addtocontextmenu1->trigger();  // again: the same entry
        QCOMPARE(QDir(data.path() + "/applications").entryList(QDir::Files), QStringList{"kavrello-burn-folder.desktop"});

        // A path with the characters a launcher would read specially stays one literal argument.
        QCOMPARE(FolderMenuExec("/opt/my $HOME/\"k\" 100%/kavrello"),
                 R"("/opt/my \\$HOME/\\"k\\" 100%%/kavrello" %f)");

        frm->RemovefromContextmenu1->trigger();
        QCOMPARE(Answers.Notices.last(), "information: Removes from the context menu.");
        QVERIFY(!QFileInfo::exists(entry));
        frm->RemovefromContextmenu1->trigger();
        QCOMPARE(Answers.Notices.last(), "error: Can not remove.");
        qputenv("XDG_DATA_HOME", saved);
    }

    void ejectAndAbout()
    {
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        QVERIFY(frm->btn3->isEnabled());
        frm->btn3->click();
        QTRY_VERIFY_WITH_TIMEOUT(!frm->EjectPending(), 10000);
        QVERIFY(!frm->Burner().TestUnitReady());
        frm->btn5->click();
        QCOMPARE(Answers.Notices.size(), 1);
        QVERIFY(Answers.Notices.first().startsWith("information: " + QString::fromStdString(frm->Burner().Version())));
    }

    // Burn VideoDVD: a folder made by ffmpeg and dvdauthor is laid out as genisoimage
    // -dvd-video lays it out (its files where the IFOs point, gaps kept), and lsdvd reads it.
    void burnVideoDvd()
    {
        for (const char* tool : {"ffmpeg", "dvdauthor", "lsdvd", "genisoimage"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP("ffmpeg, dvdauthor, lsdvd or genisoimage missing");
        const QString dvd = Scratch.path() + "/dvd";
        const QString mpg = Scratch.path() + "/title.mpg";
        QCOMPARE(Run("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=720x576:rate=25",
                                "-f", "lavfi", "-i", "sine=duration=1", "-target", "pal-dvd", "-shortest", mpg})
                     .ExitCode,
                 0);
        qputenv("VIDEO_FORMAT", "PAL");
        QCOMPARE(Run("dvdauthor", {"-o", dvd, "-t", mpg}).ExitCode, 0);
        QCOMPARE(Run("dvdauthor", {"-o", dvd, "-T"}).ExitCode, 0);
        const QString reference = Scratch.path() + "/reference.iso";
        QCOMPARE(Run("genisoimage", {"-quiet", "-dvd-video", "-o", reference, dvd}).ExitCode, 0);
        QVERIFY(WriteFile(dvd + "/VIDEO_TS/notes.txt", "not for the disc"));

        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        Answers.Folder = dvd;  // the folder field is empty: the browse dialog asks
        frm->BurnVideoDVD1->trigger();
        QCOMPARE(Answers.FolderTitles, QStringList{"Choose the VideoDVD Folder!"});
        QCOMPARE(frm->folder->text(), "");
        WaitForEnd(*frm);
        QCOMPARE(Lines(frm->Memo1).last(), ">>> WRITE DONE.");
        QVERIFY(frm->Burner().UDFBridge());
        const QString image = ExportDisc("video.iso");

        const auto ours = Extents(image);
        const auto theirs = Extents(reference);
        QCOMPARE(ours.size(), theirs.size());  // only the IFO, VOB and BUP files
        QVERIFY(!ours.count("NOTES.TXT"));
        for (const auto& [name, extent] : theirs) {
            QVERIFY2(ours.count(name), qPrintable(name));
            QCOMPARE(ours.at(name) - ours.at("VIDEO_TS.IFO"), extent - theirs.at("VIDEO_TS.IFO"));
        }
        const TRun dirs = Run("xorriso", {"-indev", image, "-find", "/", "-type", "d"});
        QVERIFY2(dirs.Out.contains("'/AUDIO_TS'") && dirs.Out.contains("'/VIDEO_TS'"), qPrintable(dirs.Out));
        const TRun titles = Run("lsdvd", {image});
        QCOMPARE(titles.ExitCode, 0);
        QVERIFY2(titles.Out.contains("Title: 01, Length: 00:00:01"), qPrintable(titles.Out));
    }

    // Identical files stored once: the references are made, then the same tree is written.
    void storeIdenticalFilesOnce()
    {
        QVERIFY(Home->Insert("dvd+r"));
        auto frm = MakeWindow(Answers);
        const QByteArray same(3 << 20, 's');
        ChooseFolder(*frm, Folder("same", {{"one.bin", same}, {"two.bin", same}}));
        frm->smartrefs->setChecked(true);
        frm->eject_after_burn->setChecked(false);
        frm->Burn1->trigger();
        WaitForEnd(*frm);
        const QStringList lines = Lines(frm->Memo1);
        QVERIFY2(lines.filter(QRegularExpression(R"(^\d\d:\d\d:\d\d\d >>> REFERENCE GENERATION DONE, SAVES 3 MB$)")).size() == 1,
                 qPrintable(lines.join('|')));
        QCOMPARE(lines.last(), ">>> WRITE DONE.");
        // The second file shares the first one's sectors.
        frm->Burner().EjectMedium(true);
        const auto extents = Extents(ExportDisc("same.iso"));
        QVERIFY(extents.count("ONE.BIN") && extents.count("TWO.BIN"));
        QCOMPARE(extents.at("ONE.BIN"), extents.at("TWO.BIN"));
    }

};

QTEST_MAIN(WorkflowTest)
#include "WorkflowTest.moc"
