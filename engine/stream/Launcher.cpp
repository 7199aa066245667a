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
bool PrepareLaunch(TCDFiles& cd, const TLaunchDrive* drive)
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
    if (!cd.BurnISOImage && !cd.Prepared) {
        cd.ErrorNumber.store(ERR_NOT_PREPARED);
        return false;
    }
    // A header that does not end where the layout planned would make a corrupt volume.
    if (!cd.BurnISOImage && !BuildHeader(cd)) {
        cd.ErrorNumber.store(ERR_STREAM_LENGTH);
        return false;
    }
    return true;
}

bool StartThreads(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone, const TLaunchDrive* drive)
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
        return false;
    }

    std::unique_ptr<TWriteThread> writer;
    if (drive != nullptr && drive->MakeWriter)
        writer = drive->MakeWriter(run, drive->Device);
    else
        writer = std::make_unique<TWriteThread>(run, drive != nullptr ? drive->Device : nullptr);
    writer->SetOwnerQueue(cd.hWNDFE);
    run.Start(std::move(writer));
    return true;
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
bool StartImageOutput(TOperationRun& run, TFileHandle file, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    cd.SaveToISOImage = true;
    cd.ISOImage = file.Release();
    const bool started = StartThreads(run, Sender, OnWriteDone, nullptr);
    if (!started)
        CloseFile(cd.ISOImage);  // no writer was started, so nobody else owns the file
    return started;
}

}  // namespace

bool LaunchOperation(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone, const TLaunchDrive* drive)
{
    return PrepareLaunch(run.Files, drive) && StartThreads(run, Sender, OnWriteDone, drive);
}

bool BuildISOImageW(TOperationRun& run, const char16_t* FileName, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    const std::u16string name = FileName != nullptr ? std::u16string(FileName) : std::u16string();
    cd.BurnISOImage = false;
    cd.SaveToISOImage = false;
    // A name longer than the record holds is refused rather than silently cut to another path.
    if (!StoreImageName(cd, name) || name.empty()) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, name.empty() ? ENOENT : ENAMETOOLONG);
        return false;
    }
    // Every refusal comes before the file is opened: opening truncates what it held.
    if (!PrepareLaunch(cd, nullptr))
        return false;
    TFileHandle file(CreateFileForWrite(NativePath(name)));
    if (!file) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, errno);
        return false;
    }
    // A block device is a disk or a USB stick: writing an image over it is a deliberate act,
    // made through an opened handle (BuildISOImageToHandle), never by a name that happens to
    // lead there. Only a regular file is cut by the opener, so nothing has been written yet.
    if (FileKindOfHandle(file.Get()) == TFileKind::BlockDevice) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, EPERM);
        return false;
    }
    return StartImageOutput(run, std::move(file), Sender, OnWriteDone);
}

bool BuildISOImageToHandle(TOperationRun& run, TFileHandle File, std::u16string_view FileName, TObject* Sender,
                           const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    cd.BurnISOImage = false;
    cd.SaveToISOImage = false;
    StoreImageName(cd, FileName);  // only a name for messages here: a cut one still says enough
    if (!File) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, EBADF);
        return false;
    }
    if (!PrepareLaunch(cd, nullptr))
        return false;
    return StartImageOutput(run, std::move(File), Sender, OnWriteDone);
}

}  // namespace kav
