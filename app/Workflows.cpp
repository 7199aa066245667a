// The window's workflows: the burn menu (pm2: Start Burn, Burn VideoDVD, Burn ISO, Save as
// ISO), Abort Burn and the end-of-write, verification and smart-reference handlers; the option
// menu (pm1: erases, Make Bootable, the folder menu entry), Eject and About.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/Display.h"
#include "app/FolderMenuEntry.h"
#include "app/MainWindow.h"
#include "engine/component/DiscBurner.h"

namespace kav::app {

namespace {

// How long the eject after a write waits for the drive to finish closing: attempts, pause.
constexpr int kEjectAttempts = 300;
constexpr int kEjectPauseMs = 200;

std::u16string U16(const QString& text) { return text.toStdU16String(); }
QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

// The component's error text, then the drive's sense in words when the error came from the
// drive ("Hardware Error 3072 — medium error: write error (3/0C/00) at block 4242").
QString ErrorWithSense(TDiscBurner& burner)
{
    const QString text = FromU16(burner.ErrorStringW());
    const std::string detail = burner.ErrorDetail();
    return detail.empty() ? text : text + QStringLiteral(" \u2014 ") + QString::fromStdString(detail);
}

// Inserting and laying out a large folder runs on the window's thread: the user sees that it
// is busy.
class TBusy {
public:
    explicit TBusy(QLabel* status)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        status->setText(QStringLiteral(" Preparing "));
        status->repaint();
    }
    ~TBusy() { QApplication::restoreOverrideCursor(); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
};

}  // namespace

void TfrmMain::Log(const QString& line) { Memo1->appendPlainText(line); }

// ---- Burn menu ----

void TfrmMain::Burn1Click()
{
    if (Job_->Running()) return;
    TBurnRequest request;
    request.Folder = U16(folder->text());
    request.FileSystems = FileSystemsFromIndex(cbb1->currentIndex());
    request.Label = U16(edt1->text());
    request.BootImage = BootImage_.toLocal8Bit().toStdString();
    request.IdenticalFilesOnce = smartrefs->isChecked();
    // Without the component's import, "Import the last session" imports nothing.
    request.Append = import->isChecked() && static_cast<bool>(Options.Seams.ImportSession);
    request.ImportSession = Options.Seams.ImportSession;
    request.Finalize = finalize->isChecked();
    request.ExpectedMiB = double(FolderSizeMB);
    StartBurnJob(std::move(request), true);
}

void TfrmMain::StartBurnJob(TBurnRequest request, bool loadsFolder)
{
    // What follows the write is the same for every disc burn of the window.
    request.Verify = verify->isChecked();
    request.StopVerifyAtFirstMismatch = true;
    request.Eject = eject_after_burn->isChecked();
    request.EjectImmediate = true;
    request.EjectAfterFailedVerify = true;
    UpdateControls(false);
    btnAbortBurn->show();
    bool started = false;
    if (loadsFolder) {
        TBusy busy(lblstatus);
        started = Job_->Start(std::move(request));
    } else {
        started = Job_->Start(std::move(request));
    }
    if (started) JobTimer->start();
}

void TfrmMain::JobTick()
{
    // The wait before the verification goes at veri_warte's pace.
    if (!veri_warte->isActive()) Job_->Tick();
}

void TfrmMain::Information(const TJobInformation& info)
{
    switch (info.Kind) {
    case TJobInfo::FolderLoaded:
        if (!BootImage_.isEmpty()) Log(QStringLiteral(">>> Boot image: ") + BootImage_);
        LogUnreadSources();
        // (Save as ISO loads the folder without the burn job, and says nothing more here.)
        if (Job_->Running()) Log(QStringLiteral(">>> Preparing <<< "));
        return;
    case TJobInfo::IdenticalFilesStored:
        tmrwriteTimer();
        // The event's count is limited to 32 bits; the component keeps the whole figure.
        Log(LogTimestamp() + QStringLiteral(" >>> REFERENCE GENERATION DONE, SAVES ") +
            QString::number(info.SavedBytes / 1048576) + QStringLiteral(" MB"));
        return;
    case TJobInfo::WriteStarted:
        Log(LogTimestamp() + (Job_->Request().Image.empty() ? QStringLiteral(" >>> WRITING DISC ... ")
                                                            : QStringLiteral(" >>> WRITING ISO IMAGE TO DISC ... ")));
        pbWriteSpeed->setMaximum(Burner_->WriteSpeed());
        LastWrite = TWriteKind::Disc;
        return;
    case TJobInfo::Written:
        btnAbortBurn->hide();
        UpdateControls(true);
        LastWrite = TWriteKind::None;
        Log(QStringLiteral(">>> WRITE DONE."));
        return;
    case TJobInfo::Settling:
        lblstatus->setText(QString::number(Burner_->ReadSpeed()) + QStringLiteral(" kB/s"));
        tmrwrite->stop();
        VerifyWaitTicks = 0;
        veri_warte->start();
        return;
    case TJobInfo::VerifyStarted:
        VerifyWaitTicks = 0;
        tmrwrite->start();
        veri_warte->stop();
        return;
    case TJobInfo::EraseStarting: {
        const bool quick = EraseJob_->Quick();
        erasetimer->start();
        Log(quick ? QStringLiteral(">>> Start quick erasing, <<< ") : QStringLiteral(">>> Start full erasing. <<< "));
        Log(quick ? QStringLiteral("It takes about - 2 min") : QStringLiteral("It takes about - 10-30 min"));
        SetSelectedWriteSpeed();
        pb->setMaximum(100);
        return;
    }
    case TJobInfo::Verified:
        UpdateControls(true);
        Log(info.AnyFailed ? QStringLiteral("!!! VERIFYING DONE, AT LEAST ONE FILE FAILED !!!")
                           : QStringLiteral("VERIFYING DONE, ALL FILES OKAY"));
        return;
    default: return;
    }
}

// The component's notes are in the log through the sources it could not read.
void TfrmMain::Warning(const TJobWarning&) {}

// The progress line reads the component itself (tmrwrite).
void TfrmMain::Progress(const TJobProgress&) {}

void TfrmMain::FileVerified(std::int32_t FileId, bool Failed, bool)
{
    UpdateControls(true);
    Log((Failed ? QStringLiteral("VERIFY FAILED FOR ") : QStringLiteral("VERIFYING DONE FOR ")) +
        FromU16(Burner_->FileName(FileId)));
}

bool TfrmMain::AskOverwrite(const TDiscVolume& volume)
{
    // The question waits for the user, not the program: the normal cursor while it is asked.
    QApplication::restoreOverrideCursor();
    const bool yes = Options.Seams.AskYesNo(this, QStringLiteral("The disc holds data (") + FromU16(volume.Label) +
                                                      QStringLiteral("). Overwrite it?"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return yes;
}

void TfrmMain::Finished(const TJobEnd& end)
{
    if (end.Step == TJobStep::Erasing) {
        // A disc that cannot be erased is left alone without a word.
        if (end.Outcome == TJobOutcome::Refused) return;
        if (end.Outcome == TJobOutcome::Succeeded)
            weiter();
        else
            Log(QStringLiteral(">>> ERASE DONE WITH ERROR: ") + FromU16(end.Error.Text) +
                (end.Error.Detail.empty() ? QString() : QStringLiteral(" \u2014 ") + QString::fromStdString(end.Error.Detail)));
        erasetimer->stop();
        pb->setValue(0);
        return;
    }
    JobTimer->stop();
    if (veri_warte->isActive()) {
        veri_warte->stop();
        tmrwrite->start();
    }
    VerifyWaitTicks = 0;
    btnAbortBurn->hide();
    UpdateControls(true);
    LastWrite = TWriteKind::None;
    const QString error = FromU16(end.Error.Text) +
                          (end.Error.Detail.empty() ? QString() : QStringLiteral(" \u2014 ") + QString::fromStdString(end.Error.Detail));
    if (end.Outcome == TJobOutcome::Refused) {
        switch (end.Refusal) {
        case TJobRefusal::NoMedium:
            ShowMessage(end.Reason == u"no medium in the drive" ? QStringLiteral("No disc in the drive")
                                                                 : QStringLiteral("No usable disc in the drive: ") + FromU16(end.Reason));
            return;
        case TJobRefusal::NotEnoughRoom: ShowMessage(QStringLiteral("Not enough free medium size")); return;
        case TJobRefusal::DiscHoldsData:
        case TJobRefusal::FolderMissing: return;
        case TJobRefusal::NotVideoDvd: ShowMessage(QStringLiteral("Wrong folder: ") + FromU16(end.Reason)); return;
        case TJobRefusal::NoVideoTs: ShowMessage(QStringLiteral("Wrong folder")); return;
        case TJobRefusal::BootImageRefused: Log(QStringLiteral(">>> BOOT IMAGE NOT USABLE: ") + BootImage_); return;
        case TJobRefusal::SessionNotCarried:
        case TJobRefusal::FolderNotAdded: Log(QStringLiteral(">>> WRITE START FAILED. Error: ") + error); return;
        default:
            Log((Job_->Request().Image.empty() ? QStringLiteral(">>> WRITE START FAILED. Error: ")
                                               : QStringLiteral(">>> WRITE ISO IMAGE START FAILED. Error: ")) +
                FromU16(end.Reason));
            return;
        }
    }
    if (end.Outcome == TJobOutcome::Succeeded) return;
    switch (end.Step) {
    case TJobStep::Loading:
        Log(QStringLiteral(">>> WRITE START FAILED. Error: ") + error);
        return;
    case TJobStep::FindingIdenticalFiles:
        if (end.StepStarted)
            Log(QStringLiteral(" >>> REFERENCE GENERATION FAILED, ABORTING"));
        else
            Log(QStringLiteral(">>> WRITE START FAILED. Error: ") + error);
        return;
    case TJobStep::Writing:
        if (!end.StepStarted) {
            Log((Job_->Request().Image.empty() ? QStringLiteral(">>> WRITE START FAILED. Error: ")
                                               : QStringLiteral(">>> WRITE ISO IMAGE START FAILED. Error: ")) +
                error);
            return;
        }
        Log(QStringLiteral(">>> WRITE DONE WITH ERROR: ") + error);
        // Once anything was written to a disc, the user needs to know which files it lacks.
        if (end.SomethingWritten) Log(QStringLiteral(">>> ") + FromU16(Burner_->FilesNotWrittenText()));
        return;
    case TJobStep::Verifying:
        if (!end.StepStarted) Log(QStringLiteral("!!! VERIFYING NOT STARTED: ") + error);
        return;
    default: return;
    }
}

void TfrmMain::BurnVideoDVD1Click()
{
    QString dvd = folder->text();
    if (dvd.isEmpty()) {
        dvd = Options.Seams.ChooseFolder(this, QStringLiteral("Choose the VideoDVD Folder!"));
        if (dvd.isEmpty()) return;
    }
    const QString videoTs = QDir(dvd).filePath(QStringLiteral("VIDEO_TS"));
    if (!QFileInfo(videoTs).isDir()) {
        ShowMessage(QStringLiteral("Wrong folder"));
        return;
    }
    TBurnRequest request;
    request.Folder = U16(dvd);
    request.Video = true;  // the UDF bridge on; the other file systems, label and closing as they are
    request.FileSystems = std::nullopt;
    request.KeepLabel = true;
    request.BootImage = BootImage_.toLocal8Bit().toStdString();
    request.Finalize = Burner_->FinalizeDisc();
    StartBurnJob(std::move(request), true);
}

void TfrmMain::BurnISO1Click()
{
    if (!Options.Seams.BurnISOImage || Job_->Running()) return;
    const QString image = Options.Seams.ChooseOpenFile(this, OdFilter);
    if (image.isEmpty()) return;
    TBurnRequest request;
    request.Image = U16(image);
    request.BurnImage = Options.Seams.BurnISOImage;
    StartBurnJob(std::move(request), false);
}

void TfrmMain::SaveasISO1Click()
{
    const QString source = folder->text();
    if (source.isEmpty()) return;
    const QString image = Options.Seams.ChooseSaveFile(this);
    if (image.isEmpty()) return;
    // The image takes the file systems and the label the component holds now.
    TBurnRequest request;
    request.Folder = U16(source);
    request.FileSystems = std::nullopt;
    request.KeepLabel = true;
    request.BootImage = BootImage_.toLocal8Bit().toStdString();
    TJobEnd loaded;
    {
        TBusy busy(lblstatus);
        loaded = LoadFolder(*Burner_, request, *this, false);
    }
    if (loaded.Outcome != TJobOutcome::Succeeded) {
        if (loaded.Refusal == TJobRefusal::BootImageRefused)
            Log(QStringLiteral(">>> BOOT IMAGE NOT USABLE: ") + BootImage_);
        else
            Log(QStringLiteral(">>> BUILDING ISO FAILED. Error: ") +
                FromU16(loaded.Error.Number != 0 ? loaded.Error.Text : loaded.Reason));
        return;
    }
    LastWrite = TWriteKind::ImageFile;
    if (Burner_->BuildISOImageW(U16(image).c_str())) {
        tmrwrite->start();
        UpdateControls(false);
        Log(LogTimestamp() + QStringLiteral(" >>> BUILDING ISO FILE ..."));
        btnAbortBurn->show();
    } else {
        Log(QStringLiteral(">>> BUILDING ISO FAILED. Error: ") + FromU16(Burner_->ErrorStringW()));
    }
}

void TfrmMain::LogUnreadSources()
{
    for (const std::u16string& text : Burner_->UnreadSources()) Log(QStringLiteral(">>> WARNING: ") + FromU16(text));
}

void TfrmMain::btnAbortBurnClick() { Burner_->AbortOperation(); }

void TfrmMain::BurnerWriteDone(std::uint8_t, bool WriteFailed)
{
    if (Job_->Running()) {
        Job_->WriteDone(WriteFailed);
        return;
    }
    // Save as ISO: an image file leaves the drive untouched, there is nothing on a disc to
    // check or eject.
    btnAbortBurn->hide();
    UpdateControls(true);
    LastWrite = TWriteKind::None;
    if (WriteFailed)
        Log(QStringLiteral(">>> WRITE DONE WITH ERROR: ") + ErrorWithSense(*Burner_));
    else
        Log(QStringLiteral(">>> WRITE DONE."));
}

void TfrmMain::veri_warteTimer()
{
    // From the third tick on, the burn job looks whether the drive is ready to be read.
    if (Job_->Running() && ++VerifyWaitTicks >= 3) Job_->Tick();
}

void TfrmMain::BurnerVerifyDone(std::uint8_t, std::int32_t FileId, bool Failed)
{
    // Only the burn job verifies.
    if (Job_->Running()) Job_->VerifyDone(FileId, Failed);
}

void TfrmMain::BurnerGenerateSmartReferencesDone(bool Failed, std::int32_t)
{
    // Only the burn job finds identical files.
    if (Job_->Running()) Job_->SmartReferencesDone(Failed);
}

void TfrmMain::EjectWhenReady(bool Immediate)
{
    EjectImmediate = Immediate;
    const bool waiting = EjectAttempts > 0;
    EjectAttempts = kEjectAttempts;
    if (!waiting) TryEject();
}

void TfrmMain::TryEject()
{
    if (EjectAttempts <= 0) return;
    // A drive that still closes the session answers "operation in progress" for a while.
    if (!Burner_->OperationRunning() && Burner_->EjectMedium(EjectImmediate)) {
        EjectAttempts = 0;
        return;
    }
    Burner_->ErrorNumber();
    if (--EjectAttempts > 0) QTimer::singleShot(kEjectPauseMs, this, &TfrmMain::TryEject);
}

// ---- Option menu, Eject, About ----

void TfrmMain::Erase(bool Quick)
{
    // A second click while the disc is erased changes nothing.
    if (!EraseJob_->Running()) EraseJob_->Start(Quick);
}

void TfrmMain::QuickErase1Click() { Erase(true); }

void TfrmMain::FullClick() { Erase(false); }

void TfrmMain::erasetimerTimer()
{
    pb->setValue(std::clamp(pb->value() + EraseStep, 0, 100));
    if (pb->value() == 100)
        EraseStep = -1;
    else if (pb->value() == 0)
        EraseStep = 1;
    lblstatus->setText(StatusName(Burner_->ComponentStatus()));
    EraseJob_->Tick();
}

void TfrmMain::BurnerEraseDone(std::uint8_t, bool EraseFailed)
{
    if (EraseJob_->Running()) EraseJob_->EraseDone(EraseFailed);
}

void TfrmMain::btn3Click()
{
    Burner_->FlushCache();
    EjectWhenReady(true);
}

void TfrmMain::MakeBootable1Click()
{
    OdFilter = QStringLiteral("All files (*)");
    const QString chosen = Options.Seams.ChooseOpenFile(this, OdFilter);
    const std::string name = chosen.toLocal8Bit().toStdString();
    Burner_->SetBootImage(name);
    // The component refuses a file that is no boot image and keeps the previous one then; the
    // window's choice becomes "none", and the user learns why.
    const bool accepted = !chosen.isEmpty() && Burner_->BootImage() == name;
    BootImage_ = accepted ? chosen : QString();
    if (!chosen.isEmpty() && !accepted) {
        Burner_->SetBootImage(std::string());
        Log(QStringLiteral(">>> NOT A BOOT IMAGE: ") + chosen +
            QStringLiteral(" (a 2048-byte boot sector or a 1.2, 1.44 or 2.88 MB diskette image)"));
    }
    Burner_->ErrorNumber();
}

void TfrmMain::Addtocontextmenu1Click() { AddFolderMenuEntry(QCoreApplication::applicationFilePath()); }

void TfrmMain::RemovefromContextmenu1Click()
{
    if (RemoveFolderMenuEntry())
        Options.Seams.ShowNotice(this, QStringLiteral("Removes from the context menu."), false);
    else
        Options.Seams.ShowNotice(this, QStringLiteral("Can not remove."), true);
}

void TfrmMain::btn5Click()
{
    Options.Seams.ShowNotice(
        this, QString::fromStdString(Burner_->Version()) + QStringLiteral(" - writes folders, Video DVDs and ISO images to disc"),
        false);
}

}  // namespace kav::app
