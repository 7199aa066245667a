#include "engine/device/Erase.h"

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
// Packets of zeros written over the start of the disc.
constexpr std::uint32_t kQuickOverwritePackets = 16;     // 1 MiB: DVD+RW and BD-RE quick
constexpr std::uint32_t kFullOverwritePackets = 2048;    // 128 MiB: DVD+RW (and BD-RE) full
constexpr std::uint32_t kDvdRamOverwritePackets = 128;   // 8 MiB: DVD-RAM quick

constexpr Byte kBlankImmediate = 0x10;

// Writes packets of zeros from block 0; false at the first failed write.
bool Overwrite(TSCSIDevice& device, std::uint32_t packets)
{
    std::vector<Byte> zeros(kBytesPerWrite, 0);
    device.CloseFH = false;
    for (std::uint32_t i = 0; i < packets; ++i) {
        if (!Write10(device, i * kBlocksPerWrite, kBlocksPerWrite, kBytesPerWrite, zeros.data())) {
            device.CloseFH = true;
            return false;
        }
    }
    return true;
}

// The polls after BLANK and FORMAT UNIT: pause, then READ DISC INFORMATION into buffer, while
// the drive is not ready. True when the drive became ready.
bool WaitAfterLongCommand(TSCSIDevice& device, Byte* buffer)
{
    return WaitWhileNotReady([&] { return ProbeDiscInformation(device, buffer); }, true, kLongCommandCeiling) ==
           TWaitEnd::Ready;
}

}  // namespace

TEraseThread::TEraseThread(TCDFiles* CDFiles_, TSCSIDevice* Device_) : CDFiles(CDFiles_), Device(Device_)
{
    SetOnTerminate([cdp = CDFiles](TObject*) { cdp->RunningThreads.fetch_sub(1); });
}

TEraseThread* TEraseThread::Start(std::unique_ptr<TEraseThread> thread)
{
    thread->CDFiles->RunningThreads.fetch_add(1);
    thread->CDFiles->DriveInUse.store(true);
    thread->SetOwnerQueue(thread->Device->hWNDFE);
    TEraseThread* raw = TThread::FreeOnTerminate(std::move(thread));
    raw->Resume();
    return raw;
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
    const TMedium m = DiscIs(device);
    SetCDSpeed(device, device.ReadSpeed, device.WriteSpeed);
    SetWriteParameters(device, false, false, m, false);
    const bool quick = device.QuickErase;
    Byte* const scratch = device.tmpBuffer.data();

    switch (m) {
    case mtDVDPLUSRW:
    case mtBDRE: {
        // A full BD-RE erase does what the quick one does: the disc is formatted and its
        // first blocks overwritten, so that no old volume is found on it.
        const TFormatList& list = m == mtBDRE ? kFormatBdReQuick : kFormatDvdPlusRw;
        if (quick || m == mtBDRE) {
            // A quick erase overwrites even when the format is refused.
            if (SendFormat(device, list) && !WaitAfterLongCommand(device, scratch)) return true;
            if (!Overwrite(device, kQuickOverwritePackets)) return true;
            SynchronizeCache(device, false);
            CloseTrackSession(device, cfCloseDvdPlusRw, 0, false);
            device.CloseFH = true;
            return false;
        }
        if (!SendFormat(device, list)) return true;
        if (!WaitAfterLongCommand(device, RecordBytes(device.BGFDI).data())) return true;
        CDFiles->ComponentStatus.store(csBackgroundFormat);
        if (!Overwrite(device, kFullOverwritePackets)) return true;
        SynchronizeCache(device, false);
        device.CloseFH = true;
        return false;
    }
    case mtDVDRAM:
        if (quick) {
            const bool written = Overwrite(device, kDvdRamOverwritePackets);
            device.CloseFH = true;
            SynchronizeCache(device, false);
            return !written;
        }
        if (!SendFormat(device, kFormatDvdRamFull)) return true;
        return WaitWhileNotReady([&device] { return ProbeUnitReady(device); }, true, kLongCommandCeiling) !=
               TWaitEnd::Ready;
    default: {
        const Byte type = kBlankImmediate | (quick ? btMinimal : btFullDisc);
        if (!Accepted(SendCommand(device, {mmc::BLANK, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))) return true;
        return !WaitAfterLongCommand(device, scratch);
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
    cd.DoneReported.store(true);
    if (!handler) return;
    if (queue != nullptr)
        queue->PostMessage(WM_ERASEDONE, 0, failed ? 1 : 0);
    else
        handler(this, 0, failed);
}

}  // namespace kav
