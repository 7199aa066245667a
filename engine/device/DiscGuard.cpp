#include "engine/device/DiscGuard.h"

#include <chrono>

#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"
#include "engine/device/Waits.h"
#include "engine/device/WriteCommands.h"

namespace kav {

namespace {

// A unit attention is reported to one command each; a few in a row are the most a drive holds
// (power-on, then medium change).
constexpr int kAttentionsToTake = 4;
// A drive that has just loaded its disc answers "not ready" for some seconds: waited for, so
// that a slow drive does not look like another disc.
constexpr int kReadyTries = 20;
constexpr std::chrono::milliseconds kReadyPause{500};
constexpr std::uint8_t kUnitAttention = 0x06;

constexpr bool OverwritableDisc(TMedium m)
{
    return m == mtDVDPLUSRW || m == mtDVDRWRO || m == mtDVDRAM || m == mtBDRE || m == mtHDDVDRAM;
}

// The disc is swapped (or gone) when the drive reports a new, removed or changed medium.
bool MediaEventSays(TMediaEvent e) { return e == meNewMedia || e == meMediaRemoval || e == meMediaChanged; }

bool SameDisc(const TDiscIdentity& a, const TDiscIdentity& b)
{
    return a.Medium == b.Medium && a.Status == b.Status && a.Sessions == b.Sessions && a.LastTrack == b.LastTrack &&
           a.TrackStart == b.TrackStart && a.NextWritable == b.NextWritable && a.FreeBlocks == b.FreeBlocks &&
           a.TrackSize == b.TrackSize && a.VolumeSize == b.VolumeSize;
}

// Takes what the drive holds for us from before the check: unit attentions and a media event.
void TakePendingReports(TSCSIDevice& device)
{
    for (int i = 0; i < kAttentionsToTake; ++i) {
        const TCommandResult r = SendCommand(device, {mmc::TEST_UNIT_READY, 0, 0, 0, 0, 0});
        if (Completed(r) || r.SenseKey != kUnitAttention) break;
    }
    PollMediaEvent(device);
}

TDiscIdentity TakeIdentity(TSCSIDevice& device)
{
    const std::uint32_t changes = device.MediumChanges;
    TDiscIdentity id = ReadDiscIdentity(device);
    id.Held = true;
    id.MediumChanges = changes;
    return id;
}

}  // namespace

bool TestWritePossible(const TSCSIDevice& device, TMedium m) { return SimulatesTestWrite(m) && device.dc.TestWrite; }

TDiscIdentity ReadDiscIdentity(TSCSIDevice& device)
{
    TDiscIdentity id;
    id.Medium = DiscIs(device);
    // Track information depends on the write parameters on some drives: the same page each time,
    // with the burn's test-write bit, or the SYNCHRONIZE CACHE that starts a test write would
    // close an open track for real.
    // Changes drive state; a drive that refuses the page keeps its own, the same each time.
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, id.Medium, false));
    TDiscInformation di{};
    bool haveInfo = false;
    for (int i = 0; i < kReadyTries && !haveInfo; ++i) {
        const TCommandResult r = ReadDiscInformation(device, RecordBytes(di).data(), sizeof di);
        haveInfo = Completed(r);
        if (!haveInfo && !IsNotReady(r)) break;
        if (!haveInfo) DriveSleep(kReadyPause);
    }
    if (haveInfo) {
        id.Status = di.info & 0x0F;
        id.Sessions = di.Sessions;
        id.LastTrack = di.LastTrackOfLastSession;
        if (const auto track = ReadTrackInformation(device, di.LastTrackOfLastSession)) {
            const TTrackInformation& t = track.Value();
            id.TrackStart = t.TrackStartAddress;
            id.NextWritable = t.NextWritableAddress;
            id.FreeBlocks = t.FreeBlocks;
            id.TrackSize = t.TrackSize;
        }
    }
    // Two formatted overwritable discs report the same; the volume on them tells them apart.
    if (OverwritableDisc(id.Medium)) id.VolumeSize = ExistingVolumeSize(device);
    return id;
}

bool HoldDisc(TSCSIDevice& device)
{
    TakePendingReports(device);
    bool locked = LockMedium(device);
    if (!locked) locked = LockMedium(device);  // once more after a report the first one met
    device.HeldDisc = TakeIdentity(device);
    return locked;
}

void ReleaseHeldDisc(TSCSIDevice& device)
{
    if (!device.HeldDisc.Held) return;
    device.HeldDisc = TDiscIdentity{};
    // Once more after a report the first one met; a drive that still refuses is left locked
    // (best effort on the way out: the eject or the next hold asks again).
    if (!UnlockMedium(device)) Ignore(UnlockMedium(device));
}

bool HeldDiscUnchanged(TSCSIDevice& device)
{
    const TDiscIdentity& held = device.HeldDisc;
    if (!held.Held) return true;
    if (MediaEventSays(PollMediaEvent(device))) return false;
    const TDiscIdentity now = ReadDiscIdentity(device);
    return device.MediumChanges == held.MediumChanges && SameDisc(now, held);
}

bool RenewHeldDisc(TSCSIDevice& device)
{
    if (!device.HeldDisc.Held) return true;
    if (device.MediumChanges != device.HeldDisc.MediumChanges) return false;
    device.HeldDisc = TakeIdentity(device);
    return true;
}

}  // namespace kav
