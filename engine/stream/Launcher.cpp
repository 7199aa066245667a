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

void ReportEarlyFailure(TCDFiles& cd, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    cd.DoneReported.store(true);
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

bool StartThreads(TCDFiles& cd, TObject* Sender, const TWriteDoneEvent& OnWriteDone, const TLaunchDrive* drive)
{
    cd.cbWriteDone = OnWriteDone;
    cd.Aborted.store(false);
    cd.DoneReported.store(false);
    if (!cd.tmpBuffer1)
        cd.tmpBuffer1 = std::make_unique<std::uint8_t[]>(kPacketSize);

    TCacheThread::Start(&cd);

    // Wait for the first full ring (or the whole image). The queue keeps running meanwhile:
    // the producer's end handler goes through it.
    auto ready = [&cd] { return cd.CanStart.load() || cd.Aborted.load(); };
    if (cd.hWNDFE != nullptr && cd.hWNDFE->IsOwnerThread()) {
        cd.hWNDFE->WaitUntil(ready, std::chrono::milliseconds(-1), std::chrono::milliseconds(2));
    } else {
        while (!ready()) {
            std::unique_lock lock(cd.CriticalSection);
            cd.RingSignal.wait_for(lock, std::chrono::milliseconds(2), ready);
        }
    }
    if (!cd.CanStart.load() || cd.Aborted.load()) {
        cd.Aborted.store(true);
        ReportEarlyFailure(cd, Sender, OnWriteDone);
        return false;
    }

    std::unique_ptr<TWriteThread> writer;
    if (drive != nullptr && drive->MakeWriter)
        writer = drive->MakeWriter(&cd, drive->Device);
    else
        writer = std::make_unique<TWriteThread>(&cd, drive != nullptr ? drive->Device : nullptr);
    writer->SetOwnerQueue(cd.hWNDFE);
    TWriteThread::Start(std::move(writer));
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
bool StartImageOutput(TCDFiles& cd, TFileHandle file, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    cd.SaveToISOImage = true;
    cd.ISOImage = file.Release();
    const bool started = StartThreads(cd, Sender, OnWriteDone, nullptr);
    if (!started)
        CloseFile(cd.ISOImage);  // no writer was started, so nobody else owns the file
    return started;
}

}  // namespace

bool LaunchOperation(TCDFiles& cd, TObject* Sender, const TWriteDoneEvent& OnWriteDone, const TLaunchDrive* drive)
{
    return PrepareLaunch(cd, drive) && StartThreads(cd, Sender, OnWriteDone, drive);
}

bool BuildISOImageW(TCDFiles& cd, const char16_t* FileName, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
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
    return StartImageOutput(cd, std::move(file), Sender, OnWriteDone);
}

bool BuildISOImageToHandle(TCDFiles& cd, TFileHandle File, std::u16string_view FileName, TObject* Sender,
                           const TWriteDoneEvent& OnWriteDone)
{
    cd.BurnISOImage = false;
    cd.SaveToISOImage = false;
    StoreImageName(cd, FileName);  // only a name for messages here: a cut one still says enough
    if (!File) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, EBADF);
        return false;
    }
    if (!PrepareLaunch(cd, nullptr))
        return false;
    return StartImageOutput(cd, std::move(File), Sender, OnWriteDone);
}

}  // namespace kav
