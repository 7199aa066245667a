#include "engine/ops/Verify.h"

#include <algorithm>

#include "engine/Status.h"
#include "engine/device/DriveControl.h"
#include "engine/ops/MD5Stream.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/NotifyQueue.h"

namespace kav {

namespace {

constexpr std::uint32_t kPiece = 65536;
constexpr std::uint16_t kPieceSectors = kPiece / kSectorSize;
constexpr const char* kNoDigest = "-";  // an empty file, or a disc read that failed

// Whether the entry is checked: it has a source of its own on disk and was written now
// (memory files, references, directories and files of earlier sessions are not).
bool Verified(const TFileEntry& e)
{
    return e.DirRecord == nullptr && !e.Path.empty() && !e.Imported && e.ReferenceEntry == nullptr;
}

}  // namespace

bool VerifyDisc(TCDFiles& cd, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles,
                const TVerifyDoneEvent& OnVerifyDone)
{
    cd.cbVerifyDone = OnVerifyDone;
    cd.ComponentStatus.store(csVerifying);
    std::uint64_t sectors = 0;
    for (const auto& e : cd.Files)
        if (e && Verified(*e))
            sectors += SectorCount(e->FileSize);
    cd.VerifySize.store(std::uint32_t(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu)));
    cd.VerifyProgress.store(0);
    cd.DoneReported.store(false);
    cd.Aborted.store(false);
    cd.DriveInUse.store(true);
    cd.RunningThreads.fetch_add(1);
    auto thread = std::make_unique<TVerifyDiscThread>(&cd, &device);
    thread->StopOnMismatch = StopOnMismatch;
    thread->FireVerifyEventOnAllFiles = FireVerifyEventOnAllFiles;
    TThread::FreeOnTerminate(std::move(thread))->Resume();
    return true;
}

TVerifyDiscThread::TVerifyDiscThread(TCDFiles* CDFiles_, TSCSIDevice* Device_) : CDFiles(CDFiles_), Device(Device_)
{
    SetOnTerminate([cdp = CDFiles](TObject*) { cdp->RunningThreads.fetch_sub(1); });
    ResetMeasurement(*Device);
    SetPriority(TThreadPriority::tpLower);
    CDFiles->NoOfFiles = CDFiles->FileCounter;
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
}

bool TVerifyDiscThread::SourceDigest(pFileEntry e)
{
    TFileHandle file(OpenFileForRead(NativePath(e->Path)));
    if (!file)
        return false;
    TMD5Stream md5;
    for (;;) {
        const std::int64_t n = ReadFull(file.Get(), std::span(buffer_.get(), kPiece));
        if (n < 0)
            return false;
        md5.Update(std::span(buffer_.get(), std::size_t(n)));
        if (n < kPiece)
            break;
        if (CDFiles->Aborted.load())
            return false;
    }
    e->Hash = md5.DigestString();
    return true;
}

std::string TVerifyDiscThread::DiscDigest(pFileEntry e)
{
    TCDFiles& cd = *CDFiles;
    std::uint32_t lba = e->Address + cd.FirstDataSector + cd.FirstWritableSector;
    TMD5Stream md5;
    for (std::int64_t left = e->FileSize; left > 0;) {
        const auto piece = std::uint32_t(std::min<std::int64_t>(left, kPiece));
        const auto sectors = std::uint16_t(SectorCount(piece));
        if (!Read10(*Device, lba, sectors, buffer_.get())) {
            // The rest of the file counts as examined, so progress still reaches the end.
            cd.VerifyProgress.fetch_add(SectorCount(left));
            return kNoDigest;
        }
        // Only the file's bytes: the rest of its last sector is padding.
        md5.Update(std::span(buffer_.get(), piece));
        cd.VerifyProgress.fetch_add(sectors);
        lba += sectors;
        left -= piece;
        if (left > 0 && cd.Aborted.load())
            return kNoDigest;
    }
    return md5.DigestString();
}

void TVerifyDiscThread::Execute()
{
    TCDFiles& cd = *CDFiles;
    bool anyFailed = false;
    cd.VerifyProgress.store(0);
    const auto count = std::min<std::size_t>(std::size_t(std::max(cd.FileCounter, 0)), cd.Files.size());
    for (std::size_t i = 0; i < count; ++i) {
        const pFileEntry e = cd.Files[i].get();
        if (e == nullptr || !Verified(*e))
            continue;
        bool failed;
        if (e->FileSize == 0) {
            e->Hash.assign(1, kNoDigest[0]);
            failed = false;
        } else {
            // A source that cannot be read any more cannot vouch for the disc: the file fails.
            const bool source = !e->Hash.empty() || SourceDigest(e);
            failed = !source || DiscDigest(e) != e->Hash;
            if (!source)
                cd.VerifyProgress.fetch_add(SectorCount(e->FileSize));
        }
        anyFailed = anyFailed || failed;
        if (failed || FireVerifyEventOnAllFiles)
            ReportFile(std::int32_t(i), failed);
        if (cd.Aborted.load()) {
            cd.ComponentStatus.store(csAborting);
            cd.ErrorNumber.store(ERR_ABORTED);
            break;
        }
        if (failed && StopOnMismatch)
            break;
    }
    ReportEnd(anyFailed);
}

void TVerifyDiscThread::ExecuteFailed() noexcept
{
    std::uint32_t none = ERR_NONE;
    CDFiles->ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
    ReportEnd(true);
}

void TVerifyDiscThread::ReportFile(std::int32_t fileId, bool failed)
{
    TCDFiles& cd = *CDFiles;
    if (!cd.cbVerifyDone)
        return;
    if (cd.hWNDFE != nullptr)
        cd.hWNDFE->PostMessage(WM_VERIFYDONE, std::uintptr_t(std::intptr_t(fileId)), failed ? -1 : 0);
    else
        cd.cbVerifyDone(this, Device->SelectedDevice, fileId, failed);
}

void TVerifyDiscThread::ReportEnd(bool anyFailed)
{
    if (ended_)
        return;
    ended_ = true;
    TCDFiles& cd = *CDFiles;
    cd.ComponentStatus.store(csIdle);
    cd.DriveInUse.store(false);
    cd.DoneReported.store(true);
    ReportFile(-1, anyFailed);
}

}  // namespace kav
