#include "engine/stream/Launcher.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/Status.h"
#include "engine/stream/CacheThread.h"
#include "platform/FileIO.h"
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

}  // namespace

bool LaunchOperation(TCDFiles& cd, TObject* Sender, const TWriteDoneEvent& OnWriteDone, const TLaunchDrive* drive)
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

bool BuildISOImageW(TCDFiles& cd, const char16_t* FileName, TObject* Sender, const TWriteDoneEvent& OnWriteDone)
{
    const std::u16string name = FileName != nullptr ? std::u16string(FileName) : std::u16string();
    const std::size_t keep = std::min<std::size_t>(name.size(), std::size(cd.ISOFileName) - 1);
    std::copy_n(name.begin(), keep, cd.ISOFileName);
    cd.ISOFileName[keep] = u'\0';
    cd.BurnISOImage = false;

    // A name longer than the record holds is refused rather than silently cut to another path.
    errno = name.empty() ? ENOENT : ENAMETOOLONG;
    const int handle = keep == name.size() && !name.empty() ? CreateFileForWrite(NativePath(name)) : kInvalidHandle;
    if (handle == kInvalidHandle) {
        FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, errno);
        return false;
    }
    cd.SaveToISOImage = true;
    cd.ISOImage = handle;
    const bool started = LaunchOperation(cd, Sender, OnWriteDone);
    if (!started)
        CloseFile(cd.ISOImage);  // no writer was started, so nobody else owns the file
    return started;
}

}  // namespace kav
