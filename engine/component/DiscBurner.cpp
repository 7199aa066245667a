/*
 * Implements the component's image side and its life cycle. The constructor sets the image
 * defaults and, for an owned component, a notification queue that the worker threads post to and
 * that WindowProc turns into events. Each tree edit and long operation first passes
 * RefuseWhileBusy. A long operation then gets a fresh TOperationRun from NewRun, which replaces
 * run_ under runLock_, so AbortOperation, OperationRunning and CachePosition can reach it from
 * other threads. Error reads consume the engine number before the device's. The per-entry queries
 * index Files and Dirs after a range check.
 */
#include "engine/component/DiscBurner.h"
#include "engine/component/DeviceErrors.h"
#include "engine/component/ResultBoundary.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/Version.h"
#include "engine/ops/SmartReferences.h"
#include "engine/ops/Verify.h"
#include "engine/stream/Launcher.h"
#include "engine/stream/PacketRing.h"
#include "engine/stream/Run.h"
#include "platform/FileIO.h"
#include "platform/FileKind.h"
#include "platform/FindFiles.h"
#include "platform/Sync.h"
#include "platform/Text.h"

#include "engine/image/ElTorito.h"
#include "engine/image/FileTree.h"
#include "engine/image/Layout.h"

namespace kav {

namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;
// How long a new operation waits for the threads of one that has already reported its end.
constexpr int kUnwindWaitMs = 2000;
constexpr std::int64_t kBootImageSizes[] = {2048, 1228800, 1474560, 2949120};

}  // namespace

// Defaults: Joliet on, UDF bridge off, no file replacement, a 32 MiB cache and no boot image.
TDiscBurner::TDiscBurner(TComponent* AOwner) : TComponent(AOwner)
{
    CDFiles.ReplaceFile = false;
    SetCacheSize(32);
    CDFiles.JolietFS = true;
    CDFiles.UDFBridge = false;
    CDFiles.BootImage[0] = '\0';
    // Only an owned component gets a queue; its address goes into hWNDFE for the workers, and its
    // messages run WindowProc on the thread that dispatches it.
    if (AOwner != nullptr) {
        notifyWindow_ = std::make_unique<TNotifyQueue>(
            [this](std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam) { WindowProc(Msg, wParam, lParam); });
        CDFiles.hWNDFE = notifyWindow_.get();
    }
    DeviceCreate();
}

TDiscBurner::~TDiscBurner()
{
    // A worker still running would outlive the state it works on: stop it and wait for its end
    // (its end handlers come through the queue, so keep dispatching it). An image file it was
    // writing is incomplete and nobody is left to be told: it goes.
    const bool imageIncomplete =
        OperationRunning() && CDFiles.SaveToISOImage && !CDFiles.BurnISOImage && removeIncompleteImage_;
    if (run_) {
        if (run_->Running())
            run_->Stop();
        // Join waits for the workers' end, so the image and device state they use outlive them.
        run_->Join();
        std::lock_guard lock(runLock_);
        run_.reset();
    }
    if (imageIncomplete) {
        // The error code swallows a failed removal, so the destructor never throws.
        std::error_code ec;
        std::filesystem::remove(NativePath(CDFiles.ISOFileName), ec);
    }
    DeviceDestroy();
    kav::ClearAll(CDFiles);
    if (notifyWindow_)
        notifyWindow_->Dispatch();  // late messages go nowhere once the handlers are gone
    CDFiles.hWNDFE = nullptr;
}

void TDiscBurner::WindowProc(std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    // lParam carries the failed flag for erase, write and verify; unset handlers are skipped.
    switch (Msg) {
    case WM_ERASEDONE:
        if (OnEraseDone)
            OnEraseDone(this, 0, lParam != 0);
        break;
    case WM_WRITEDONE:
        if (OnWriteDone)
            OnWriteDone(this, 0, lParam != 0);
        break;
    case WM_VERIFYDONE:
        if (OnVerifyDone)
            OnVerifyDone(this, 0, std::int32_t(std::intptr_t(wParam)), lParam != 0);
        break;
    case WM_SMARTREFDONE:
        if (OnGenerateSmartReferencesDone)
            OnGenerateSmartReferencesDone(this, wParam != 0, std::int32_t(lParam));
        break;
    default: break;
    }
}

bool TDiscBurner::OperationRunning() const
{
    // The lock keeps NewRun from swapping or freeing the run while another thread looks at it.
    std::lock_guard lock(runLock_);
    return run_ != nullptr && run_->Running();
}

TOperationRun& TDiscBurner::NewRun()
{
    auto next = std::make_unique<TOperationRun>(CDFiles);
    std::unique_ptr<TOperationRun> previous;
    {
        std::lock_guard lock(runLock_);
        // The swap happens under the lock; the old run is freed after the lock is released, so the
        // lock is never held while the old run is destroyed.
        previous = std::exchange(run_, std::move(next));
    }
    previous.reset();  // its workers have ended: this only frees them
    return *run_;
}

bool TDiscBurner::RefuseWhileBusy()
{
    if (!OperationRunning())
        return false;
    // An operation that has reported its end only waits for its threads to unwind, which takes
    // moments: a caller that starts the next operation from the done event must not be refused.
    if (run_->DoneReported.load()) {
        auto ended = [this] { return !OperationRunning(); };
        // On the owner thread WaitUntil keeps dispatching the queue while it polls every
        // millisecond; on another thread each of up to 2000 one-millisecond sleeps is followed by
        // a check.
        if (notifyWindow_ && notifyWindow_->IsOwnerThread())
            notifyWindow_->WaitUntil(ended, std::chrono::milliseconds(kUnwindWaitMs), std::chrono::milliseconds(1));
        else
            for (int waited = 0; !ended() && waited < kUnwindWaitMs; ++waited)
                Sleep(1);
        if (!OperationRunning())
            return false;
    }
    // The refusal leaves ERR_BUSY for ErrorNumber, and callers return their own failure value
    // (false, nullptr or 0).
    CDFiles.ErrorNumber.store(ERR_BUSY);
    return true;
}

std::string TDiscBurner::Version() const { return EngineVersion(); }

void TDiscBurner::ClearAll()
{
    if (!RefuseWhileBusy())
        kav::ClearAll(CDFiles);
}

// The insertion operations hand the add-file handler over before each call.
pDirEntry TDiscBurner::CreateDir(const char* DestPath, const char* DirName)
{
    if (RefuseWhileBusy())
        return nullptr;
    return kav::CreateDir(CDFiles, DestPath, DirName);
}
pDirEntry TDiscBurner::CreateDirW(const char16_t* DestPath, const char16_t* DirName)
{
    if (RefuseWhileBusy())
        return nullptr;
    return kav::CreateDirW(CDFiles, DestPath, DirName);
}
pFileEntry TDiscBurner::InsertFile(const char* DestPath, const char* FileName)
{
    if (RefuseWhileBusy())
        return nullptr;
    // The handler is copied on every insertion, so a change to OnAddFile between calls takes
    // effect at the next one.
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertFile(CDFiles, DestPath, FileName);
}
pFileEntry TDiscBurner::InsertFileW(const char16_t* DestPath, const char16_t* FileName)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertFileW(CDFiles, DestPath, FileName);
}
pFileEntry TDiscBurner::InsertFileWithName(const char* DestPath, const char* FileName, const char* LongNameOnDisc,
                                           const char* ShortNameOnDisc)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertFileWithName(CDFiles, DestPath, FileName, LongNameOnDisc, ShortNameOnDisc);
}
pFileEntry TDiscBurner::InsertFileWithNameW(const char16_t* DestPath, const char16_t* FileName,
                                            const char16_t* LongNameOnDisc, const char16_t* ShortNameOnDisc)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertFileWithNameW(CDFiles, DestPath, FileName, LongNameOnDisc, ShortNameOnDisc);
}
pFileEntry TDiscBurner::InsertMemoryFile(const char* DestPath, const WIN32_FIND_DATAA& FindFileData,
                                         TGetDataEvent OnGetData)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertMemoryFile(CDFiles, DestPath, FindFileData, std::move(OnGetData));
}
pFileEntry TDiscBurner::InsertMemoryFileW(const char16_t* DestPath, const WIN32_FIND_DATAW& FindFileData,
                                          TGetDataEvent OnGetData)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertMemoryFileW(CDFiles, DestPath, FindFileData, std::move(OnGetData));
}
pDirEntry TDiscBurner::InsertDir(const char* DestPath, const char* DirPath, const char* FileSpecs, bool Recursive,
                                 bool SavePath)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertDir(CDFiles, DestPath, DirPath, FileSpecs, Recursive, SavePath);
}
pDirEntry TDiscBurner::InsertDirW(const char16_t* DestPath, const char16_t* DirPath, const char16_t* FileSpecs,
                                  bool Recursive, bool SavePath)
{
    if (RefuseWhileBusy())
        return nullptr;
    CDFiles.cbAddFileEvent = OnAddFile;
    return kav::InsertDirW(CDFiles, DestPath, DirPath, FileSpecs, Recursive, SavePath);
}
std::int64_t TDiscBurner::FindFile(const char* Directory, const char* FileToFind)
{
    return kav::FindFile(CDFiles, Directory, FileToFind);
}
std::uint32_t TDiscBurner::Prepare()
{
    if (RefuseWhileBusy())
        return 0;
    // A refused layout returns 0, the same as an empty image length.
    return kav::Prepare(CDFiles);
}

TVideoDvdResult TDiscBurner::InsertVideoDvdW(const std::u16string& VideoTsPath)
{
    // The refusal carries its reason as text, since this result has no number for ErrorNumber.
    if (RefuseWhileBusy())
        return {false, ErrorMessageW(ERR_BUSY, nullptr)};
    return kav::InsertVideoDvd(CDFiles, VideoTsPath);
}

bool TDiscBurner::BuildISOImage(const char* FileName)
{
    // A null name becomes an empty string before the UTF-8 to UTF-16 conversion.
    const std::u16string wide = ToWide(FileName != nullptr ? FileName : "");
    return BuildISOImageW(wide.c_str());
}

bool TDiscBurner::BuildISOImageW(const char16_t* FileName)
{
    if (RefuseWhileBusy())
        return false;
    // Only a file the build creates or replaces may be removed after a cut run; a device node
    // or a FIFO under that name belongs to the system.
    const TFileKind kind = FileName != nullptr ? FileKindOf(NativePath(FileName)) : TFileKind::Missing;
    removeIncompleteImage_ = kind == TFileKind::Missing || kind == TFileKind::Regular;
    return Succeeded(CDFiles, kav::BuildISOImageW(NewRun(), FileName, this, OnWriteDone));
}

bool TDiscBurner::BuildISOImageToHandle(TFileHandle File, const char16_t* FileName)
{
    if (RefuseWhileBusy())
        return false;
    // A caller's handle may name anything, so the destructor must never remove it.
    removeIncompleteImage_ = false;
    const std::u16string_view name = FileName != nullptr ? FileName : u"";
    return Succeeded(CDFiles, kav::BuildISOImageToHandle(NewRun(), std::move(File), name, this, OnWriteDone));
}

bool TDiscBurner::VerifyDisc(bool StopOnMismatch, bool FireVerifyEventOnAllFiles)
{
    if (RefuseWhileBusy())
        return false;
    // Verification reads the disc through Device in the selected drive.
    return kav::VerifyDisc(NewRun(), Device, StopOnMismatch, FireVerifyEventOnAllFiles, OnVerifyDone);
}

bool TDiscBurner::GenerateSmartReferences()
{
    if (RefuseWhileBusy())
        return false;
    return kav::GenerateSmartReferences(NewRun(), OnGenerateSmartReferencesDone);
}

void TDiscBurner::AbortOperation()
{
    // The error and status are set even when no run exists, so a later ErrorNumber returns 4.
    CDFiles.ErrorNumber.store(ERR_ABORTED);
    CDFiles.ComponentStatus.store(csAborting);
    // Holding the lock keeps run_ from being replaced or freed between the check and Stop.
    std::lock_guard lock(runLock_);
    if (run_)
        run_->Stop();
}

std::string TDiscBurner::VolumeID() const { return CDFiles.VolumeLabel; }
void TDiscBurner::SetVolumeID(const std::string& value) { SetVolumeLabel(CDFiles, value.c_str()); }
std::u16string TDiscBurner::VolumeIDW() const { return CDFiles.VolumeLabelW; }
void TDiscBurner::SetVolumeIDW(const std::u16string& value) { SetVolumeLabelW(CDFiles, value.c_str()); }

void TDiscBurner::SetCacheSize(std::uint32_t MiB)
{
    // Values past 4 GiB cannot be held in bytes; the ring table caps the ring anyway.
    const std::uint64_t bytes = std::uint64_t(MiB) * kMiB;
    // The bytes are computed in 64 bits, then capped at 4095 MiB, the largest whole MiB below 4
    // GiB: 5000 MiB gives 5,242,880,000 bytes, which becomes 0xFFF00000.
    kav::SetCacheSize(CDFiles, std::uint32_t(std::min<std::uint64_t>(bytes, 0xFFF00000u)));
}

void TDiscBurner::SetBootImage(const std::string& value)
{
    if (value.empty()) {
        CDFiles.BootImage[0] = '\0';
        CDFiles.BootImageSize = 0;
        return;
    }
    // While the component is loading or being designed, the file itself is not opened or sized.
    if ((ComponentState & (csLoading | csDesigning)) == 0) {
        const TFileHandle file(OpenFileForRead(value));
        if (!file)
            return;
        const std::int64_t size = FileSizeOf(file.Get());
        // A size missing from kBootImageSizes, or a file that cannot be sized, leaves the previous
        // boot image unchanged.
        if (std::find(std::begin(kBootImageSizes), std::end(kBootImageSizes), size) == std::end(kBootImageSizes))
            return;
    }
    // A path with no room for its terminator in BootImage is refused before anything changes.
    if (value.size() >= kBootImagePathSize)
        return;
    // The boot image operation checks once more; on refusal the previous image stays.
    char previous[kBootImagePathSize];
    std::memcpy(previous, CDFiles.BootImage, sizeof previous);
    const std::int32_t previousSize = CDFiles.BootImageSize;
    if (!kav::SetBootImage(CDFiles, value.c_str())) {
        std::memcpy(CDFiles.BootImage, previous, sizeof previous);
        CDFiles.BootImageSize = previousSize;
    }
    // Any change that gets past the length check marks the layout stale, so Prepare must run
    // again.
    CDFiles.Prepared = false;
}

std::uint32_t TDiscBurner::CachePosition()
{
    std::lock_guard lock(runLock_);
    // Before the first run there is no ring, so the position is 0.
    return run_ != nullptr ? kav::CachePosition(run_->Ring) : 0;
}

std::uint32_t TDiscBurner::ErrorNumber()
{
    // The engine number wins and clears itself; the device number is taken only when the engine
    // had none. With ERR_ABORTED and 9216 pending, the first call returns 4 and the next returns
    // 9216.
    const std::uint32_t engine = CDFiles.ErrorNumber.exchange(0);
    // Kept for ErrorDetail, which describes it without clearing.
    lastErrorRead_ = engine != 0 ? engine : TakeDeviceError();
    return lastErrorRead_;
}

std::string TDiscBurner::ErrorDetail() const { return DeviceErrorDetail(Device, lastErrorRead_); }

std::string TDiscBurner::ErrorString()
{
    // Reading the number here clears it, just as ErrorNumber does.
    const std::uint32_t number = ErrorNumber();
    return ErrorMessage(number, ErrorFileName(CDFiles).c_str());
}

std::u16string TDiscBurner::ErrorStringW()
{
    const std::uint32_t number = ErrorNumber();
    return ErrorMessageW(number, ErrorFileName(CDFiles).c_str());
}

std::u16string TDiscBurner::ErrorFileW() { return ErrorFileName(CDFiles); }

std::vector<std::u16string> TDiscBurner::TakeWarnings() { return TakeStreamWarnings(CDFiles); }

std::u16string TDiscBurner::SourcePath(std::int32_t FileId) const
{
    // Ids outside 0 .. FileCounter - 1 give empty texts, false or -1 in each query.
    return InRange(FileId) ? CDFiles.Files[std::size_t(FileId)]->Path : std::u16string();
}

bool TDiscBurner::SourceChanged(std::int32_t FileId) const
{
    return InRange(FileId) && CDFiles.Files[std::size_t(FileId)]->SourceChanged;
}

// Returns an empty path for every id.
std::u16string TDiscBurner::DestinationPath(std::int32_t) const { return {}; }

std::u16string TDiscBurner::FileName(std::int32_t FileId) const
{
    return InRange(FileId) ? CDFiles.Files[std::size_t(FileId)]->LongName : std::u16string();
}

std::string TDiscBurner::ShortFileName(std::int32_t FileId) const
{
    return InRange(FileId) ? std::string(CDFiles.Files[std::size_t(FileId)]->ShortName) : std::string();
}

std::int64_t TDiscBurner::FileSize(std::int32_t FileId) const
{
    return InRange(FileId) ? CDFiles.Files[std::size_t(FileId)]->FileSize : -1;
}

bool TDiscBurner::IsDirectory(std::int32_t FileId) const
{
    return InRange(FileId) && CDFiles.Files[std::size_t(FileId)]->DirRecord != nullptr;
}

std::int64_t TDiscBurner::FileAddress(std::int32_t FileId) const
{
    // Address counts sectors; widening to 64 bits before multiplying by kSectorSize keeps large
    // addresses from wrapping in 32 bits.
    return InRange(FileId) ? std::int64_t(CDFiles.Files[std::size_t(FileId)]->Address) * kSectorSize : -1;
}

std::u16string TDiscBurner::DirName(std::int32_t DirId) const
{
    // Directories have their own counter, so this range check is separate from InRange.
    if (DirId < 0 || DirId >= CDFiles.DirCounter)
        return {};
    return CDFiles.Dirs[std::size_t(DirId)]->LongName;
}

}  // namespace kav
