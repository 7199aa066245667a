// TfrmMain, the main window: the drive list, speeds, folder, options, log, medium summary,
// buttons and progress line, over the one TDiscBurner it owns. This file and MainWindow.cpp
// hold what the window does; the controls are built in MainWindowControls.cpp.
//
// Everything runs on the window's thread. The component's completion events arrive on it
// through the Qt event loop (NotifyPump.h).
#pragma once

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/DriveInfoDialog.h"
#include "app/MainWindowControls.h"
#include "app/Progress.h"
#include "engine/job/BurnJob.h"
#include "engine/job/EraseJob.h"
#include "platform/Component.h"

class QDialog;

namespace kav {
class TDiscBurner;
}

namespace kav::app {

class TNotifyPump;
class TUdevWatch;

// What the window asks of the user through the system's dialogs; tests fill these in.
struct TfrmMainSeams {
    // The folder-browse dialog with this title; an empty result means cancelled.
    std::function<QString(QWidget* parent, const QString& title)> ChooseFolder;
    // A message box with one OK button.
    std::function<void(QWidget* parent, const QString& text)> ShowMessage;
    // Shows the dialog modally; returns when it is closed.
    std::function<void(QDialog& dialog)> ShowModal;
    // A question with Yes and No, No by default; true for Yes.
    std::function<bool(QWidget* parent, const QString& text)> AskYesNo;
    // A message box with an icon (information or error) and one OK button.
    std::function<void(QWidget* parent, const QString& text, bool error)> ShowNotice;
    // The file-open dialog od with this filter ("ISO |*.iso"); empty when cancelled.
    std::function<QString(QWidget* parent, const QString& filter)> ChooseOpenFile;
    // The file-save dialog dlgSave1 ("Save as ISO"); empty when cancelled.
    std::function<QString(QWidget* parent)> ChooseSaveFile;
    // The component's session import (the last session, SessionNo 0, read into the tree under
    // DestPath; returns the session used, negative on failure) and its writing of an image
    // file to the disc (the end through OnWriteDone). Unset, they are the component's own
    // ImportSessionW and BurnISOImageW where it has them; without them "Import the last
    // session" imports nothing and "Burn ISO" is not offered.
    std::function<std::int32_t(TDiscBurner& burner, std::uint32_t SessionNo, const std::u16string& DestPath)>
        ImportSession;
    std::function<bool(TDiscBurner& burner, const std::u16string& FileName)> BurnISOImage;
};

struct TfrmMainOptions {
    QString ProgramFolder;  // where plugins/skin.qss is looked for (the executable's folder)
    QStringList Arguments;  // the command line after the program name
    TfrmMainSeams Seams;    // unset members: the real dialogs
    bool WatchDevices = true;  // udev and the virtual drive's media events
};

// The window shows what the burn job of Start Burn reports (IBurnJobListener).
class TfrmMain : public QWidget, public TfrmMainControls, private IBurnJobListener {
    Q_OBJECT
public:
    // Builds the controls, creates the component and runs the start-up (FormCreate), then
    // creates the drive-information dialog.
    explicit TfrmMain(TfrmMainOptions options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    TDiscBurner& Burner() { return *Burner_; }
    Tdrive_infos& drive_infos() { return *drive_infos_; }

    // Start-up: skin, speed list, drives, first drive, command-line folder.
    void FormCreate();
    // The selected drive becomes the component's; the pop-up buttons follow whether it writes.
    void cbDrivesChange();
    // Medium-status query: the log's four lines and the medium summary.
    void weiter();
    // A drive or medium came or went (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, or another code).
    void WMDeviceChange(unsigned code);
    // Rebuilds the speed list from the speeds the drive accepts for its medium.
    void cbSpeedDropDown();
    // Applies the speed chosen in the list to the drive (both read and write).
    void SetSelectedWriteSpeed();
    // Folder choice and its size.
    void btn2Click();
    // Locks (false) or unlocks the drive, speed, eject, option, info and burn controls.
    void UpdateControls(bool Enabled);
    void btnBurnOptionClick();
    void btnEraseClick();
    // The window keeps its size.
    static bool FormCanResize(int NewWidth, int NewHeight);
    // Fills and shows the drive-information dialog, or says the drive is not ready.
    void btn1Click();
    void tmrwriteTimer();
    void UpdateProgress(std::uint16_t ComponentStatus);

    // Device changes as the machine reports them: the virtual drive's media events, read
    // about once a second while no operation runs, and udev's events of the real drives.
    void PollMediaEvents();
    void DeviceChanged(unsigned code);

    bool SkinLoaded() const { return SkinLoaded_; }

    // ---- The burn menu (pm2) ----
    void Burn1Click();
    void BurnVideoDVD1Click();
    void BurnISO1Click();
    void SaveasISO1Click();
    void btnAbortBurnClick();
    void BurnerWriteDone(std::uint8_t DeviceId, bool WriteFailed);
    void veri_warteTimer();
    void BurnerVerifyDone(std::uint8_t DeviceId, std::int32_t FileId, bool Failed);
    void BurnerGenerateSmartReferencesDone(bool Failed, std::int32_t CanSaveBytes);

    // ---- The option menu (pm1), Eject and About ----
    void QuickErase1Click();
    void FullClick();
    void erasetimerTimer();
    void BurnerEraseDone(std::uint8_t DeviceId, bool EraseFailed);
    void btn3Click();
    void MakeBootable1Click();
    void Addtocontextmenu1Click();
    void RemovefromContextmenu1Click();
    void btn5Click();

    // The boot image chosen with Make Bootable, put on every disc and image made afterwards;
    // empty for none.
    QString BootImageChoice() const { return BootImage_; }
    // The filter the file-open dialog od shows next.
    QString odFilter() const { return OdFilter; }
    // True while the eject after a write waits for the drive to become ready (the eject of a
    // Start Burn is the burn job's last step: true while the job runs).
    bool EjectPending() const { return EjectAttempts > 0 || (Job_ && Job_->Running()); }

    // Window variables.
    long double FolderSizeMB = 0;
    std::int32_t EraseStep = 2;
    std::int32_t VerifyWaitTicks = 0;

    QTimer* MediaPoll = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowFolderSize(const QString& path);
    void ShowMessage(const QString& text);
    void Log(const QString& line);
    // One warning line for each source of the folder that could not be read and is left out.
    void LogUnreadSources();
    void Erase(bool Quick);
    // Ejects the disc, retrying while the drive still finishes the last write.
    void EjectWhenReady(bool Immediate);
    void TryEject();
    // The burn job's events, shown in the log, the message boxes and the controls.
    void Information(const TJobInformation& info) override;
    void Warning(const TJobWarning& warning) override;
    void Progress(const TJobProgress& progress) override;
    void FileVerified(std::int32_t FileId, bool Failed, bool Interrupted) override;
    bool AskOverwrite(const TDiscVolume& volume) override;
    void Finished(const TJobEnd& end) override;
    void JobTick();
    // Starts the burn job with the window's choices for what follows the write (verify, eject);
    // `loadsFolder`: the start loads a folder, which takes a while on the window's thread.
    void StartBurnJob(TBurnRequest request, bool loadsFolder);

    enum class TWriteKind { None, Disc, ImageFile };
    TWriteKind LastWrite = TWriteKind::None;
    QString BootImage_;
    QString OdFilter = QStringLiteral("ISO (*.iso)");
    int EjectAttempts = 0;
    bool EjectImmediate = true;

    TfrmMainOptions Options;
    TComponent ComponentOwner;  // the component delivers its events to its owner's thread
    std::unique_ptr<TDiscBurner> Burner_;
    std::unique_ptr<TNotifyPump> Pump;  // runs the component's queue; goes before the component
    std::unique_ptr<TBurnerProgress> ProgressSource;
    std::unique_ptr<TBurnJob> Job_;  // Start Burn's sequence
    std::unique_ptr<TEraseJob> EraseJob_;  // the erases' sequence, ticked by erasetimer
    QTimer* JobTimer = nullptr;      // ticks the job while it runs
    Tdrive_infos* drive_infos_ = nullptr;
    TUdevWatch* Udev = nullptr;
    bool SkinLoaded_ = false;
    bool Centred = false;
};

// The skin file of a program folder: plugins/skin.qss.
QString SkinPath(const QString& programFolder);

}  // namespace kav::app
