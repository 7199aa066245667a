#include "engine/stream/Launcher.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/Status.h"
#include "engine/stream/CacheThread.h"
#include "platform/FileIO.h"
#include "platform/FileKind.h"
#include "platform/FindFiles.h"
#include "platform/NotifyQueue.h"
#include "platform/Sync.h"

#include "engine/image/HeaderBuilder.h"

namespace kav {

namespace {

void ReportEarlyFailure(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    run.DoneReported.store(true);
    if (!OnWriteDone)
        return;
    if (cd.hWNDFE != nullptr)
        cd.hWNDFE->PostMessage(WM_WRITEDONE, 0, 1);
    else
        OnWriteDone(Sender, 0, true);
}

// The steps before any thread runs: the drive's preparation (or sector 0 for an image file),
// the prepared check and the header. A refusal here leaves nothing started and no report.
TResult<void> PrepareLaunch(TCDFiles& cd, const TLaunchDrive* drive)
{
    if (drive != nullptr && drive->Device != nullptr && drive->PrepareDrive)
        drive->PrepareDrive(cd, *drive->Device);
    if (drive == nullptr) {
        // An image file starts at sector 0, whatever a previous disc write left behind.
        cd.FirstWritableSector = 0;
        cd.VDImageSize = 0;
        if (cd.UDFBridge)
            cd.UDFBridgeInfo.SessionStarting_LSA = 0;
    }
    if (!cd.BurnISOImage && !cd.Prepared)
        return TError::Of(ERR_NOT_PREPARED);
    // A header that does not end where the layout planned would make a corrupt volume.
    if (!cd.BurnISOImage && !BuildHeader(cd))
        return TError::Of(ERR_STREAM_LENGTH);
    return {};
}

// An early end of the producer (or an abort) is reported through OnWriteDone; the error is the
// one the producer (or AbortOperation) left.
TResult<void> StartThreads(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone,
                           const TLaunchDrive* drive)
{
    TCDFiles& cd = run.Files;
    TPacketRing& ring = run.Ring;
    cd.cbWriteDone = OnWriteDone;
    run.DoneReported.store(false);
    if (!ring.tmpBuffer1)
        ring.tmpBuffer1 = std::make_unique<std::uint8_t[]>(kPacketSize);

    run.Start(std::make_unique<TCacheThread>(run));

    // Wait for the first full ring (or the whole image). The queue keeps running meanwhile:
    // the producer's end handler goes through it.
    auto ready = [&run] { return run.Ring.CanStart.load() || run.Aborted(); };
    if (cd.hWNDFE != nullptr && cd.hWNDFE->IsOwnerThread()) {
        cd.hWNDFE->WaitUntil(ready, std::chrono::milliseconds(-1), std::chrono::milliseconds(2));
    } else {
        while (!ready()) {
            std::unique_lock lock(ring.CriticalSection);
            ring.RingSignal.wait_for(lock, std::chrono::milliseconds(2), ready);
        }
    }
    if (!ring.CanStart.load() || run.Aborted()) {
        run.Stop();
        ReportEarlyFailure(run, Sender, OnWriteDone);
        return TError::Of(cd.ErrorNumber.load());
    }

    std::unique_ptr<TWriteThread> writer;
    if (drive != nullptr && drive->MakeWriter)
        writer = drive->MakeWriter(run, drive->Device);
    else
        writer = std::make_unique<TWriteThread>(run, drive != nullptr ? drive->Device : nullptr);
    writer->SetOwnerQueue(cd.hWNDFE);
    run.Start(std::move(writer));
    return {};
}

// Stores the image file's name for messages; false when the record cannot hold it whole.
bool StoreImageName(TCDFiles& cd, std::u16string_view name)
{
    const std::size_t keep = std::min<std::size_t>(name.size(), std::size(cd.ISOFileName) - 1);
    std::copy_n(name.begin(), keep, cd.ISOFileName);
    cd.ISOFileName[keep] = u'\0';
    return keep == name.size();
}

// Image-file output into the open `file`, once every refusal has been made.
TResult<void> StartImageOutput(TOperationRun& run, TFileHandle file, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    cd.SaveToISOImage = true;
    cd.ISOImage = file.Release();
    TResult<void> started = StartThreads(run, Sender, OnWriteDone, nullptr);
    if (!started)
        CloseFile(cd.ISOImage);  // no writer was started, so nobody else owns the file
    return started;
}

// The image file cannot be created: the error names it (as far as the record holds it).
TError CreatingFile(const TCDFiles& cd, int systemError)
{
    return TError::OfFile(ERR_CREATING_FILE, cd.ISOFileName, systemError);
}

}  // namespace

TResult<void> LaunchOperation(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone,
                              const TLaunchDrive* drive)
{
    KAV_TRY(PrepareLaunch(run.Files, drive));
    return StartThreads(run, Sender, OnWriteDone, drive);
}

TResult<void> BuildISOImageW(TOperationRun& run, const char16_t* FileName, TObject* Sender,
                             const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    const std::u16string name = FileName != nullptr ? std::u16string(FileName) : std::u16string();
    cd.BurnISOImage = false;
    cd.SaveToISOImage = false;
    // A name longer than the record holds is refused rather than silently cut to another path.
    if (!StoreImageName(cd, name) || name.empty())
        return CreatingFile(cd, name.empty() ? ENOENT : ENAMETOOLONG);
    // Every refusal comes before the file is opened: opening truncates what it held.
    KAV_TRY(PrepareLaunch(cd, nullptr));
    TFileHandle file(CreateFileForWrite(NativePath(name)));
    if (!file)
        return CreatingFile(cd, errno);
    // A block device is a disk or a USB stick: writing an image over it is a deliberate act,
    // made through an opened handle (BuildISOImageToHandle), never by a name that happens to
    // lead there. Only a regular file is cut by the opener, so nothing has been written yet.
    if (FileKindOfHandle(file.Get()) == TFileKind::BlockDevice)
        return CreatingFile(cd, EPERM);
    return StartImageOutput(run, std::move(file), Sender, OnWriteDone);
}

TResult<void> BuildISOImageToHandle(TOperationRun& run, TFileHandle File, std::u16string_view FileName,
                                    TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    cd.BurnISOImage = false;
    cd.SaveToISOImage = false;
    StoreImageName(cd, FileName);  // only a name for messages here: a cut one still says enough
    if (!File)
        return CreatingFile(cd, EBADF);
    KAV_TRY(PrepareLaunch(cd, nullptr));
    return StartImageOutput(run, std::move(File), Sender, OnWriteDone);
}

}  // namespace kav
