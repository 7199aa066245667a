#include "engine/device/Erase.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/Status.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Formatting.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"
#include "engine/device/Waits.h"
#include "engine/device/WriteCommands.h"
#include "platform/NotifyQueue.h"

namespace kav {

namespace {

constexpr std::uint32_t kBlocksPerWrite = 32;
constexpr std::uint32_t kBytesPerWrite = kBlocksPerWrite * 2048;
// Blocks of zeros written over the start of the disc by a quick erase.
constexpr std::uint32_t kQuickOverwriteBlocks = 16 * kBlocksPerWrite;    // 1 MiB: DVD+RW and BD-RE
constexpr std::uint32_t kDvdRamOverwriteBlocks = 128 * kBlocksPerWrite;  // 8 MiB: DVD-RAM

constexpr Byte kBlankImmediate = 0x10;

// The end of the area a full overwrite covers: every block the drive lets a reader reach
// (READ CAPACITY: the last readable block; on a DVD+RW or BD-RE the whole formatted disc).
// The disc's total when the drive does not answer. 0 when neither is known.
std::uint32_t ReadableEnd(TSCSIDevice& device)
{
    std::array<Byte, 8> reply{};
    if (Completed(SendCommand(device, {mmc::READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::In, reply.data(),
                              std::uint32_t(reply.size())))) {
        const std::uint32_t last = GetBE32(AtC<4>(std::span<const Byte>(reply), 0));
        if (last != 0) return last + 1;
    }
    return TotalBlocksOnDisc(device);
}

}  // namespace

bool TEraseThread::Overwrite(std::uint32_t end)
{
    TSCSIDevice& device = *Device;
    std::vector<Byte> zeros(kBytesPerWrite, 0);
    device.EraseNext = 0;
    device.EraseEnd = end;
    device.CloseFH = false;
    for (std::uint32_t lba = 0; lba < end; lba += kBlocksPerWrite) {
        // The abort is looked at between two writes: each write is whole, and what was
        // written before the stop is flushed, so that EraseNext says where the old data begins.
        if (Run.Aborted()) {
            Ignore(SynchronizeCache(device, false));  // the overwrite is judged by its writes
            device.CloseFH = true;
            return false;
        }
        const auto count = std::uint16_t(std::min(kBlocksPerWrite, end - lba));
        if (!Write10(device, lba, count, count * 2048u, zeros.data())) {
            device.CloseFH = true;
            return false;
        }
        device.EraseNext = lba + count;
    }
    return true;
}

bool TEraseThread::WaitAfterLongCommand(const std::function<TCommandResult()>& probe)
{
    // An abort ends the wait at the next poll: the drive goes on with the command it was given
    // (nothing stops a BLANK or FORMAT UNIT), but nothing more is sent.
    const TWaitEnd end = WaitWhileNotReady(
        [&]() -> TCommandResult {
            if (Run.Aborted()) return TCommandResult{aspi::SS_COMP};
            return probe();
        },
        true, kLongCommandCeiling);
    return end == TWaitEnd::Ready && !Run.Aborted();
}

TEraseThread::TEraseThread(TOperationRun& run, TSCSIDevice* Device_) : Run(run), CDFiles(&run.Files), Device(Device_) {}

void TEraseThread::Start(TOperationRun& run, std::unique_ptr<TEraseThread> thread)
{
    thread->CDFiles->DriveInUse.store(true);
    thread->SetOwnerQueue(thread->Device->hWNDFE);
    run.Start(std::move(thread));
}

void TEraseThread::Execute() { Notify(Erase()); }

void TEraseThread::ExecuteFailed() noexcept
{
    std::uint32_t none = ERR_NONE;
    CDFiles->ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
    Device->CloseFH = true;
    try {
        if (!notified_) Notify(true);
    } catch (...) {
        // A handler that throws on this thread: the report has been made as far as it can be.
    }
}

bool TEraseThread::Erase()
{
    TSCSIDevice& device = *Device;
    device.EraseNext = 0;
    device.EraseEnd = 0;
    const TMedium m = DiscIs(device);
    Ignore(SetCDSpeed(device, device.ReadSpeed, device.WriteSpeed));  // a refused speed leaves the drive's own
    // Changes drive state before the blank or format; a drive that refuses the page keeps its own.
    Ignore(SetWriteParameters(device, false, false, m, false));
    const bool quick = device.QuickErase;
    Byte* const scratch = device.tmpBuffer.data();
    const auto discInformation = [&device](Byte* buffer) {
        return [&device, buffer] { return ProbeDiscInformation(device, buffer); };
    };

    switch (m) {
    case mtDVDPLUSRW:
    case mtBDRE: {
        const TFormatList& list = m == mtBDRE ? kFormatBdReQuick : kFormatDvdPlusRw;
        if (quick) {
            // A quick erase overwrites even when the format is refused.
            if (SendFormat(device, list) && !WaitAfterLongCommand(discInformation(scratch))) return true;
            if (!Overwrite(kQuickOverwriteBlocks)) return true;
            Ignore(SynchronizeCache(device, false));  // the overwrite is judged by its writes
            // The overwrite is done; a drive that takes no close of a quick format keeps it as is.
            Ignore(CloseTrackSession(device, cfCloseDvdPlusRw, 0, TCompletion::Wait));
            device.CloseFH = true;
            return false;
        }
        // A full erase: formatting leaves the recorded blocks as they are, so every block a
        // reader can reach is overwritten with zeros afterwards. Nothing of an old volume,
        // not even a file behind a later session's copy at the start, stays readable.
        if (!SendFormat(device, list)) return true;
        if (!WaitAfterLongCommand(discInformation(RecordBytes(device.BGFDI).data()))) return true;
        if (m == mtDVDPLUSRW) CDFiles->ComponentStatus.store(csBackgroundFormat);
        const std::uint32_t end = ReadableEnd(device);
        if (end == 0 || !Overwrite(end)) return true;
        Ignore(SynchronizeCache(device, false));  // the overwrite is judged by its writes
        device.CloseFH = true;
        return false;
    }
    case mtDVDRAM:
        if (quick) {
            const bool written = Overwrite(kDvdRamOverwriteBlocks);
            device.CloseFH = true;
            Ignore(SynchronizeCache(device, false));  // the overwrite is judged by its writes
            return !written;
        }
        // A full format of a DVD-RAM rewrites (and certifies) the whole disc.
        if (!SendFormat(device, kFormatDvdRamFull)) return true;
        return !WaitAfterLongCommand([&device] { return ProbeUnitReady(device); });
    default: {
        // CD-RW and DVD-RW: the drive blanks them itself, minimally or the whole disc.
        const Byte type = kBlankImmediate | (quick ? btMinimal : btFullDisc);
        if (!Accepted(SendCommand(device, {mmc::BLANK, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))) return true;
        return !WaitAfterLongCommand(discInformation(scratch));
    }
    }
}

void TEraseThread::Notify(bool failed)
{
    TCDFiles& cd = *CDFiles;
    const TEraseDoneEvent handler = Device->cbEraseDone;
    TNotifyQueue* const queue = Device->hWNDFE;
    notified_ = true;
    // Idle and the drive free before the report, so that its handler may use the drive or
    // start the next operation.
    cd.ComponentStatus.store(csIdle);
    cd.DriveInUse.store(false);
    Run.DoneReported.store(true);
    if (!handler) return;
    if (queue != nullptr)
        queue->PostMessage(WM_ERASEDONE, 0, failed ? 1 : 0);
    else
        handler(this, 0, failed);
}

}  // namespace kav
