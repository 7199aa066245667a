/*
 * Runs the main window of the burner. It owns the disc component, its notification pump, the
 * progress source and the burn and erase jobs, and it wires every control, timer and component
 * callback to a handler. Dialogs and file choices go through replaceable seams in the options,
 * which get Qt defaults only where they were left empty, so the handlers never call Qt dialogs
 * directly. weiter is the one place that reads the disc and refreshes the memo and the medium
 * label; drive changes, udev events, media polling and clicks on that label all lead back to it.
 */
#include "app/MainWindow.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/DeviceWatch.h"
#include "app/Display.h"
#include "app/NotifyPump.h"
#include "engine/component/DiscBurner.h"
#include "engine/component/MediumTable.h"

namespace kav::app {

namespace {

// The speed of 1x for the medium in the drive, KB/s.
constexpr double kCdUnit = 176.46;
constexpr double kDvdUnit = 1385;
constexpr double kBdUnit = 4495.5;

double SpeedUnit(TMedium medium)
{
    // These ranges rest on the order of TMedium: values from mtDVDROM to mtDVDPLUSRDL take the DVD
    // unit, values from mtBDROM to mtHDDVDRAM take the Blu-ray unit, and anything else, mtUNKNOWN
    // included, takes the CD unit.
    if (medium >= mtDVDROM && medium <= mtDVDPLUSRDL) return kDvdUnit;
    if (medium >= mtBDROM && medium <= mtHDDVDRAM) return kBdUnit;
    return kCdUnit;
}

// Rounded to the nearest integer, halves to even.
std::int64_t Round(double value) { return std::int64_t(std::nearbyint(value)); }

// Clamped to the 16-bit range the drive speed takes: 70000 becomes 65535, and a negative value
// becomes 0.
std::uint16_t SpeedOnWire(double value) { return std::uint16_t(std::clamp<std::int64_t>(Round(value), 0, 0xFFFF)); }

// Device names come from the component in the local 8-bit encoding.
QString Native(const std::string& text) { return QString::fromLocal8Bit(text.data(), qsizetype(text.size())); }

QString WithTrailingDelimiter(QString path)
{
    // The folder field shows the path ending in one slash; an empty path becomes "/".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// Session import and writing an image file to a disc, once the component offers them.
template <typename B>
constexpr bool kImportsSessions = requires(B& b) { b.ImportSessionW(std::uint8_t(0), u""); };
// These checks are made at compile time against TDiscBurner; when one is false, its seam is left
// as the options gave it.
template <typename B>
constexpr bool kBurnsImageFiles = requires(B& b) { b.BurnISOImageW(u""); };

template <typename B>
void ComponentSeams(TfrmMainSeams& seams)
{
    // A seam already set in the options wins; only an empty one gets the component call. The
    // session number is narrowed to the byte the call takes.
    if constexpr (kImportsSessions<B>)
        if (!seams.ImportSession)
            seams.ImportSession = [](B& burner, std::uint32_t session, const std::u16string& dest) {
                return std::int32_t(burner.ImportSessionW(std::uint8_t(session), dest.c_str()));
            };
    if constexpr (kBurnsImageFiles<B>)
        if (!seams.BurnISOImage)
            seams.BurnISOImage = [](B& burner, const std::u16string& file) { return burner.BurnISOImageW(file.c_str()); };
}

void DefaultSeams(TfrmMainSeams& seams)
{
    // The component seams are filled first; then each Qt default fills a seam only where the
    // options left it empty.
    ComponentSeams<TDiscBurner>(seams);
    if (!seams.ChooseFolder)
        seams.ChooseFolder = [](QWidget* parent, const QString& title) {
            // Folders only, no button for making a new one, nothing preselected.
            return QFileDialog::getExistingDirectory(parent, title, QDir::homePath(),
                                                     QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
        };
    if (!seams.ShowMessage)
        seams.ShowMessage = [](QWidget* parent, const QString& text) {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kavrello"), text, QMessageBox::Ok, parent);
            box.exec();
        };
    if (!seams.ShowModal) seams.ShowModal = [](QDialog& dialog) { dialog.exec(); };
    if (!seams.AskYesNo)
        seams.AskYesNo = [](QWidget* parent, const QString& text) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Kavrello"), text,
                            QMessageBox::Yes | QMessageBox::No, parent);
            // No is both the default and the escape button, so Enter or Escape answers no.
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            return box.exec() == QMessageBox::Yes;
        };
    if (!seams.ShowNotice)
        seams.ShowNotice = [](QWidget* parent, const QString& text, bool error) {
            QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, QStringLiteral("Kavrello"), text,
                            QMessageBox::Ok, parent);
            box.exec();
        };
    // The file dialogs are made only when shown: a file dialog starts a watcher thread.
    if (!seams.ChooseOpenFile)
        seams.ChooseOpenFile = [](QWidget* parent, const QString& filter) {
            return QFileDialog::getOpenFileName(parent, QString(), QDir::homePath(), filter);
        };
    if (!seams.ChooseSaveFile)
        seams.ChooseSaveFile = [](QWidget* parent) {
            return QFileDialog::getSaveFileName(parent, QStringLiteral("Save as ISO"), QDir::homePath(),
                                                QStringLiteral("ISO (*.iso)"));
        };
}

}  // namespace

QString SkinPath(const QString& programFolder)
{
    // QDir::filePath joins the program folder and plugins/skin.qss with one separator.
    return QDir(programFolder).filePath(QStringLiteral("plugins/skin.qss"));
}

TfrmMain::TfrmMain(TfrmMainOptions options, QWidget* parent) : QWidget(parent), Options(std::move(options))
{
    // The seams are filled first, before any handler below can use them.
    DefaultSeams(Options.Seams);
    Burner_ = std::make_unique<TDiscBurner>(&ComponentOwner);
    Burner_->SetVolumeID("Kavrello");
    Burner_->SetCacheSize(32);
    Burner_->SetUDFBridge(false);
    Pump = std::make_unique<TNotifyPump>(Burner_->NotifyWindow());
    ProgressSource = std::make_unique<TBurnerProgress>(*Burner_);
    // Both jobs take the component by reference and report to this window through
    // IBurnJobListener; the destructor resets them before the component.
    Job_ = std::make_unique<TBurnJob>(*Burner_, static_cast<IBurnJobListener&>(*this));
    EraseJob_ = std::make_unique<TEraseJob>(*Burner_, static_cast<IBurnJobListener&>(*this));

    setWindowTitle(QString::fromStdString(Burner_->Version()));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildMainWindowControls(*this, *this);
    // FormCanResize always returns false, so the window is fixed at kMainWindowWidth by
    // kMainWindowHeight.
    if (!FormCanResize(kMainWindowWidth, kMainWindowHeight)) setFixedSize(kMainWindowWidth, kMainWindowHeight);

    // activated fires only on a user's choice, not on setCurrentIndex, which is why FormCreate
    // calls cbDrivesChange itself.
    connect(cbDrives, &QComboBox::activated, this, &TfrmMain::cbDrivesChange);
    connect(cbSpeed, &TDropDownComboBox::DropDown, this, &TfrmMain::cbSpeedDropDown);
    connect(btn1, &QPushButton::clicked, this, &TfrmMain::btn1Click);
    connect(btn2, &QPushButton::clicked, this, &TfrmMain::btn2Click);
    connect(btn4, &QPushButton::clicked, this, &QWidget::close);
    connect(btnBurnOption, &QPushButton::clicked, this, &TfrmMain::btnBurnOptionClick);
    connect(btnErase, &QPushButton::clicked, this, &TfrmMain::btnEraseClick);
    connect(btnErase, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pm1->popup(btnErase->mapToGlobal(at)); });
    // Clicks on lbl2 are caught in eventFilter, which reads the medium again.
    lbl2->installEventFilter(this);
    connect(tmrwrite, &QTimer::timeout, this, &TfrmMain::tmrwriteTimer);
    connect(veri_warte, &QTimer::timeout, this, &TfrmMain::veri_warteTimer);
    connect(erasetimer, &QTimer::timeout, this, &TfrmMain::erasetimerTimer);
    JobTimer = new QTimer(this);
    // JobTimer ticks every 100 ms once it is started; it is not started here.
    JobTimer->setInterval(100);
    connect(JobTimer, &QTimer::timeout, this, &TfrmMain::JobTick);
    connect(btn3, &QPushButton::clicked, this, &TfrmMain::btn3Click);
    connect(btn5, &QPushButton::clicked, this, &TfrmMain::btn5Click);
    connect(btnAbortBurn, &QPushButton::clicked, this, &TfrmMain::btnAbortBurnClick);
    connect(Burn1, &QAction::triggered, this, &TfrmMain::Burn1Click);
    connect(BurnVideoDVD1, &QAction::triggered, this, &TfrmMain::BurnVideoDVD1Click);
    connect(BurnISO1, &QAction::triggered, this, &TfrmMain::BurnISO1Click);
    connect(SaveasISO1, &QAction::triggered, this, &TfrmMain::SaveasISO1Click);
    connect(QuickErase1, &QAction::triggered, this, &TfrmMain::QuickErase1Click);
    connect(Full, &QAction::triggered, this, &TfrmMain::FullClick);
    connect(MakeBootable1, &QAction::triggered, this, &TfrmMain::MakeBootable1Click);
    connect(Addtocontextmenu1, &QAction::triggered, this, &TfrmMain::Addtocontextmenu1Click);
    connect(RemovefromContextmenu1, &QAction::triggered, this, &TfrmMain::RemovefromContextmenu1Click);
    // Writing an image file to a disc arrives with the session import.
    BurnISO1->setEnabled(static_cast<bool>(Options.Seams.BurnISOImage));
    // These callbacks capture this; the destructor clears them before the component goes.
    Burner_->OnWriteDone = [this](TObject*, std::uint8_t id, bool failed) { BurnerWriteDone(id, failed); };
    Burner_->OnEraseDone = [this](TObject*, std::uint8_t id, bool failed) { BurnerEraseDone(id, failed); };
    Burner_->OnVerifyDone = [this](TObject*, std::uint8_t id, std::int32_t file, bool failed) {
        BurnerVerifyDone(id, file, failed);
    };
    Burner_->OnGenerateSmartReferencesDone = [this](TObject*, bool failed, std::int32_t saves) {
        BurnerGenerateSmartReferencesDone(failed, saves);
    };

    FormCreate();
    drive_infos_ = new Tdrive_infos(this);
    // tmrwrite starts only after FormCreate has listed the drives and selected the first one.
    tmrwrite->start();

    // With WatchDevices set, both udev events and a one-second poll of the drive lead into
    // DeviceChanged.
    if (Options.WatchDevices) {
        Udev = new TUdevWatch(this);
        connect(Udev, &TUdevWatch::DeviceChange, this, &TfrmMain::DeviceChanged);
        MediaPoll = new QTimer(this);
        MediaPoll->setInterval(1000);
        connect(MediaPoll, &QTimer::timeout, this, &TfrmMain::PollMediaEvents);
        MediaPoll->start();
    }
}

TfrmMain::~TfrmMain()
{
    // The component may still end a running operation while it goes; its events then find no
    // window to report to.
    tmrwrite->stop();
    veri_warte->stop();
    erasetimer->stop();
    JobTimer->stop();
    EjectAttempts = 0;
    if (MediaPoll) MediaPoll->stop();
    Burner_->OnWriteDone = nullptr;
    Burner_->OnEraseDone = nullptr;
    Burner_->OnVerifyDone = nullptr;
    Burner_->OnGenerateSmartReferencesDone = nullptr;
    // The pump goes first: the component then runs its own queue while it waits for a worker.
    Pump.reset();
    // The jobs go after the pump and before the component they were given.
    Job_.reset();
    EraseJob_.reset();
    Burner_.reset();
}

void TfrmMain::FormCreate()
{
    // A missing or unreadable skin leaves the default style; SkinLoaded_ records whether a style
    // sheet was applied.
    if (QFile skin(SkinPath(Options.ProgramFolder)); skin.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setStyleSheet(QString::fromUtf8(skin.readAll()));
        SkinLoaded_ = true;
    }

    cbSpeed->addItem(QStringLiteral("MAX"));
    cbSpeed->setCurrentIndex(0);

    // The device list is built once, from what InitializeASPI finds; the combo index then serves
    // as the device number in cbDrivesChange and btn1Click.
    Burner_->InitializeASPI(false, "", "");
    const std::uint16_t count = Burner_->DeviceCount();
    for (std::uint16_t i = 0; i < count; ++i) cbDrives->addItem(Native(Burner_->GetDeviceName(std::uint8_t(i))));
    // setCurrentIndex does not emit activated, so the first drive is selected in the component by
    // calling cbDrivesChange directly.
    if (cbDrives->count() > 0) {
        cbDrives->setCurrentIndex(0);
        cbDrivesChange();
    }

    // A single argument is taken as the folder to burn, as FolderMenuExec passes it with %f. The
    // text gets a trailing slash even when the argument is not a folder, but the size and the disc
    // read happen only for a real folder.
    if (Options.Arguments.size() == 1) {
        const QString argument = Options.Arguments.front();
        folder->setText(WithTrailingDelimiter(argument));
        if (QFileInfo(argument).isDir()) {
            ShowFolderSize(argument);
            weiter();
        }
    }
}

void TfrmMain::cbDrivesChange()
{
    Burner_->SelectDevice(std::uint8_t(cbDrives->currentIndex()));
    // Burning and erasing are offered only for a drive that can write.
    const bool burner = Burner_->DeviceIsBurner();
    btnBurnOption->setEnabled(burner);
    btnErase->setEnabled(burner);
    weiter();
}

void TfrmMain::weiter()
{
    Memo1->clear();
    // DiscIs is asked once, and its result serves both the name and the unknown check.
    const TMedium medium = Burner_->DiscIs();
    Memo1->appendPlainText(QStringLiteral("DISC IN DRIVE IS ") + MediumName(medium));
    // An unknown disc is not always an empty drive: the drive may be held by another program,
    // or the disc unreadable; then the drive's reason follows.
    if (medium == mtUNKNOWN) {
        const std::string reason = Burner_->NoMediumReason();
        // The empty-drive reason adds no line, since the medium name already says unknown.
        if (reason != "no medium in the drive") Memo1->appendPlainText(QString::fromStdString(reason));
    }
    // One look at the disc for the lines below (none while an operation uses the drive).
    const std::optional<TDiscState> state = Burner_->DiscState();
    Memo1->appendPlainText(QStringLiteral("IS DISC Erasable? ") + YesNo(state && state->Erasable));
    Memo1->appendPlainText(QStringLiteral("IS DISC Writable? ") + YesNo(state && state->Writable));
    // -1 sessions, NO and NO, and sizes of 0.00 MB are what an absent disc state gives.
    Memo1->appendPlainText(QStringLiteral("SessionsOnDisc: ") + QString::number(state ? int(state->Sessions) : -1));
    const double total = BlocksToMiB(state ? state->TotalBlocks : 0);
    const double free = BlocksToMiB(state ? state->FreeBlocks : 0);
    lbl2->setText(QStringLiteral("Medium: ") + FormatGrouped2(total) + QStringLiteral(" MB") + QStringLiteral(" free ") +
                  FormatGrouped2(free) + QStringLiteral(" MB"));
}

void TfrmMain::WMDeviceChange(unsigned code)
{
    // The label first shows unknown sizes; an arrival overwrites it through weiter, a removal
    // replaces it with "Non Medium", and any other code leaves the unknown text.
    lbl2->setText(QStringLiteral("Size: %1 Used: %2").arg(QStringLiteral("unknown"), QStringLiteral("unknown")));
    if (code == DBT_DEVICEARRIVAL)
        weiter();
    else if (code == DBT_DEVICEREMOVECOMPLETE)
        lbl2->setText(QStringLiteral("Non Medium"));
}

void TfrmMain::cbSpeedDropDown()
{
    const int remembered = cbSpeed->currentIndex();
    cbSpeed->clear();
    cbSpeed->addItem(QStringLiteral("MAX"));
    const double unit = SpeedUnit(Burner_->DiscIs());
    // With a DVD and a MaxWriteSpeed of 22,160 KB/s, 22160 / 1385 = 16, so sixteen speeds from 16x
    // down to 1x are tried.
    const std::int64_t n = Round(Burner_->MaxWriteSpeed() / unit);
    for (std::int64_t k = n; k >= 1; --k) {
        // Each candidate is set as the write speed and read back; the speed the drive accepted,
        // not the one requested, names the entry and is stored as its data.
        Burner_->SetDeviceSpeed(0, SpeedOnWire(double(k) * unit));
        const std::uint16_t accepted = Burner_->WriteSpeed();
        const QString entry = QString::number(Round(accepted / unit)) + QStringLiteral("x") + QStringLiteral(" (") +
                              FormatGrouped(accepted) + QStringLiteral(" KB/s)");
        // Candidates that the drive rounds to the same speed give the same text, so only the first
        // of them is listed.
        if (cbSpeed->findText(entry) < 0) cbSpeed->addItem(entry, QVariant::fromValue(accepted));
    }
    // The remembered position is kept while it is still in range; for a disc with fewer speeds the
    // list may be shorter, and MAX is then chosen.
    if (remembered >= 0 && remembered < cbSpeed->count())
        cbSpeed->setCurrentIndex(remembered);
    else
        cbSpeed->setCurrentIndex(0);
}

void TfrmMain::SetSelectedWriteSpeed()
{
    // An entry's multiple of 1x, rounded, may lie just below the speed the drive offered for
    // it (4 x 4495.5 = 17,982 for an offered 17,984 KB/s), and a drive picks the next slower
    // speed then; so the speed the drive accepted when the entry was made is applied.
    // "MAX" is 0, the drive's highest.
    const std::uint16_t speed = cbSpeed->currentData().isValid() ? cbSpeed->currentData().value<std::uint16_t>() : 0;
    // Read and write speed both take the chosen value.
    Burner_->SetDeviceSpeed(speed, speed);
}

void TfrmMain::btn2Click()
{
    const QString chosen = Options.Seams.ChooseFolder(this, QStringLiteral("Choose the folder to burn!"));
    // A cancelled dialog returns an empty path and changes nothing.
    if (chosen.isEmpty()) return;
    folder->setText(WithTrailingDelimiter(chosen));
    ShowFolderSize(chosen);
}

void TfrmMain::ShowFolderSize(const QString& path)
{
    const std::int64_t size = FolderSize(path, true);
    // Kept in MiB as a long double: 1,572,864 bytes gives 1.5.
    FolderSizeMB = static_cast<long double>(size) / 1048576.0L;
    foldersize->setText(QStringLiteral("Foldersize: ") + FormatSize(size));
}

void TfrmMain::UpdateControls(bool Enabled)
{
    // btn2, btn4, btn5 and btnAbortBurn are not in this list, so their state is left as it is.
    for (QWidget* control : std::initializer_list<QWidget*>{cbDrives, cbSpeed, btn3, btnErase, btn1, btnBurnOption})
        control->setEnabled(Enabled);
}

void TfrmMain::btnBurnOptionClick() { pm2->popup(QCursor::pos()); }

void TfrmMain::btnEraseClick() { pm1->popup(QCursor::pos()); }

bool TfrmMain::FormCanResize(int, int) { return false; }

void TfrmMain::btn1Click()
{
    Tdrive_infos& d = *drive_infos_;
    const int index = cbDrives->currentIndex();
    // Name layout: "H:T:L,X: description". c is the comma's 1-based position, 0 without one.
    const QString name = index >= 0 && index <= 0xFF ? Native(Burner_->GetDeviceName(std::uint8_t(index))) : QString();
    const qsizetype c = name.indexOf(QLatin1Char(',')) + 1;
    d.Label1->setText(QStringLiteral("Device: ") + name.mid(c + 3));
    const QString letter = name.mid(c, 1);
    // Not being ready ends here: the dialog is not shown, and Label1 is already updated while the
    // other labels keep their earlier text.
    if (!Burner_->TestUnitReady()) {
        const std::string reason = Burner_->NoMediumReason();
        ShowMessage(reason == "no medium in the drive" ? QStringLiteral("Drive not ready, insert a medium")
                                                       : QStringLiteral("Drive not ready: ") + QString::fromStdString(reason));
        return;
    }
    d.Label13->setText(QStringLiteral(" Drive-Letter: ") + letter + QStringLiteral(":"));
    d.Label2->setText(QStringLiteral("Burn-Proof: ") +
                      (Burner_->DeviceCan(dcUnderRunProtection) ? QStringLiteral("supported")
                                                                : QStringLiteral("not supported")));
    // The label named firmware shows the result of a second readiness test.
    d.firmware->setText(QStringLiteral("Drive Ready? ") + YesNo(Burner_->TestUnitReady()));
    d.Label3->setText(QStringLiteral("Max Read speed: ") + QStringLiteral(" ") + FormatGrouped(Burner_->ReadSpeed()) +
                      QStringLiteral(" KB/s"));
    d.Label4->setText(QStringLiteral("Max Write speed: ") + QStringLiteral(" ") +
                      FormatGrouped(Burner_->MaxWriteSpeed()) + QStringLiteral(" KB/s"));
    d.lbl1->setText(QStringLiteral("Disc in drive: ") + MediumName(Burner_->DiscIs()));
    // Null slots mark the sides a row lacks, so only the boxes that were built are set.
    for (std::size_t row = 0; row < kCapabilityRows.size(); ++row) {
        if (d.ReadBoxes[row]) d.ReadBoxes[row]->setChecked(Burner_->DeviceCan(kCapabilityRows[row].Read));
        if (d.WriteBoxes[row]) d.WriteBoxes[row]->setChecked(Burner_->DeviceCan(kCapabilityRows[row].Write));
    }
    Options.Seams.ShowModal(d);
}

void TfrmMain::tmrwriteTimer() { UpdateProgress(Burner_->ComponentStatus()); }

void TfrmMain::UpdateProgress(std::uint16_t ComponentStatus)
{
    // The progress widgets are bundled into one view and passed with the status to the shared
    // updater.
    app::UpdateProgress(ComponentStatus, *ProgressSource, TProgressView{pb, lblsize, pbWriteSpeed, scs, dbs, lblstatus});
}

void TfrmMain::PollMediaEvents()
{
    // Polling is skipped when there are no drives, under pass-through, or while an operation runs.
    if (cbDrives->count() == 0 || Burner_->UsingPassThrough() || Burner_->OperationRunning()) return;
    switch (Burner_->PollMediaEvent()) {
    case meNewMedia:
    // A changed medium counts as an arrival, so the disc is read anew; other events are ignored.
    case meMediaChanged: DeviceChanged(DBT_DEVICEARRIVAL); break;
    case meMediaRemoval: DeviceChanged(DBT_DEVICEREMOVECOMPLETE); break;
    default: break;
    }
}

void TfrmMain::DeviceChanged(unsigned code)
{
    // A drive reports a new medium once more, as a unit attention to the next command; take
    // it here so that the status query reads the disc rather than that report.
    if (code == DBT_DEVICEARRIVAL && !Burner_->OperationRunning()) Burner_->TestUnitReady();
    WMDeviceChange(code);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbl2 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        weiter();  // the "Medium Info" label reads the medium again
        // Returning true consumes the release, so the label gets no further handling of it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centring happens only on the first showing, so a window the user has moved keeps its place
    // when shown again.
    if (Centred) return;
    Centred = true;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        // frameGeometry includes the title bar, so the whole window is centred on the screen's
        // available area.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmMain::ShowMessage(const QString& text) { Options.Seams.ShowMessage(this, text); }

}  // namespace kav::app
