#include "engine/ops/DiscWriter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>

#include "engine/Status.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscGuard.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Formatting.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"
#include "engine/device/Waits.h"
#include "engine/device/WriteCommands.h"
#include "engine/image/UdfBridge.h"
#include "engine/ops/WriteRetry.h"

namespace kav {

namespace {

using namespace std::chrono_literals;

// A quick format of a sequential DVD-RW to 1000 blocks reports that size as its next
// writable address; the image still starts at block 0.
constexpr std::uint32_t kQuickFormatNextWritable = 1000;
constexpr std::chrono::milliseconds kFailurePause = 100ms;
constexpr std::uint8_t kAllTracks = 255;
constexpr std::uint32_t kProbeEvery = 5;  // packets between buffer probes, after the first
constexpr std::uint8_t kAscRecordedEntityNotFound = 0x14;  // a drive without the buffer query

// Media on which a reader finds the volume descriptors at block 16 whatever was written
// behind them: a new volume's first packet is copied to block 0 as well. BD-RE belongs here
// too, or a second burn would stay invisible behind the first volume.
constexpr bool InOverwriteGroup(TMedium m)
{
    return m == mtDVDPLUSRW || m == mtDVDRWRO || m == mtDVDRWSR || m == mtDVDRAM || m == mtBDRE;
}

// Media on which the new volume follows the one already on the disc.
constexpr bool AppendsBehindVolume(TMedium m) { return m == mtDVDRAM || m == mtDVDPLUSRW || m == mtBDRE; }

constexpr bool InStreamingGroup(TMedium m)
{
    switch (m) {
    case mtDVDR:
    case mtDVDRWRO:
    case mtDVDRWSR:
    case mtDVDPLUSR:
    case mtDVDPLUSRW:
    case mtDVDPLUSRDL:
    case mtBDRE:
    case mtBDRSR:
    case mtBDRRR:
    case mtHDDVDR:
    case mtHDDVDRAM: return true;
    default: return false;
    }
}

constexpr bool IsBdR(TMedium m) { return m == mtBDRSR || m == mtBDRRR; }

// Media that record one session behind the other, each closed for good.
constexpr bool RecordsSessions(TMedium m)
{
    switch (m) {
    case mtCDR:
    case mtCDRW:
    case mtDVDR:
    case mtDVDRW:
    case mtDVDRWSR:
    case mtDVDPLUSR:
    case mtDVDPLUSRDL:
    case mtBDRSR:
    case mtBDRRR:
    case mtHDDVDR:
    case mtDDCDR:
    case mtDDCDRW: return true;
    default: return false;
    }
}

// "Incomplete track in session": what a session that would not close leaves for the user.
constexpr std::uint8_t kAscSessionFixation = 0x72, kAscqIncompleteTrack = 0x03;

// A burn stopped without its closing sequence (the program killed, the machine gone) leaves an
// incomplete track in an open session. A new image written there would land inside that
// session, where readers still find the stopped burn's descriptors. So the session is closed
// as it stands, appendable, and the new image becomes a session of its own behind it, the one
// readers find. The stopped burn's blocks are spent either way on write-once media. Fails with
// the device error of a session that stays open.
TResult<void> CloseStoppedSession(TSCSIDevice& device, TMedium m, const TDiscInformation& info)
{
    // A CD or DVD-R session stays appendable only when the write parameters allow a next one.
    // What the session closes to is judged below, by the disc information afterwards.
    Ignore(SetWriteParameters(device, false, device.BurnProof, m, true));
    const std::uint8_t first = info.FirstTrackOfLastSession;
    const std::uint8_t last = info.LastTrackOfLastSession;
    for (unsigned t = first; t != 0 && t <= last; ++t)
        Ignore(CloseTrackSession(device, cfCloseTrack, std::uint8_t(t), TCompletion::Wait));  // tracks already closed refuse
    const TCommandResult result = CloseTrackSessionResult(device, cfCloseSession, 0, TCompletion::Wait);
    const bool closed = Accepted(result);
    WaitWhileNotReady([&device] { return ProbeDiscInformation(device, device.tmpBuffer.data()); }, false,
                      kWaitCeiling);
    if (const auto after = ReadDiscInformation(device);
        after && LastSessionStateOf(after.Value()) != TSessionState::Incomplete)
        return {};
    if (closed || result.Asc == 0) return TError::Of(DeviceErrorOf(kAscSessionFixation, kAscqIncompleteTrack));
    TError error = TError::Of(DeviceErrorOf(result.Asc, result.Ascq));
    error.SenseKey = result.SenseKey;
    return error;
}

// A WRITE (10) to lba that failed for good. A drive that stayed busy gave no sense: it was not
// ready for the write.
TError WriteFailure(const TCommandResult& result, std::uint32_t lba)
{
    TError error = TError::Of(result.Asc != 0 || result.Ascq != 0 ? DeviceErrorOf(result.Asc, result.Ascq)
                                                                  : DeviceErrorOf(ascNotReady, 0));
    error.SenseKey = result.SenseKey;
    error.Block = lba;
    return error;
}

// A write that ended because the run was stopped (by the user or the producer): the run's own
// error stands, nothing is added.
const TError kWriteStopped = TError::Of(ERR_ABORTED);

// The first of the sectors [from, end) that hold data of an imported file, or `end`. A new
// volume on overwritable media still points at those sectors of the earlier one, so nothing
// may be written over them.
std::uint32_t FirstImportedSectorIn(const TCDFiles& cd, std::uint32_t from, std::uint32_t end)
{
    std::uint32_t first = end;
    for (std::int32_t i = 0; i < cd.FileCounter; ++i) {
        const TFileEntry* e = cd.Files[std::size_t(i)].get();
        if (e == nullptr || !e->Imported || e->DirRecord != nullptr || e->FileSize <= 0) continue;
        const std::uint64_t start = e->Address;
        const std::uint64_t stop = start + SectorCount(e->FileSize);
        if (stop > from && start < first) first = std::uint32_t(std::max<std::uint64_t>(start, from));
    }
    return first;
}

// UTC now, as the calendar fields of the DVD-R time stamp.
std::tm UtcNow()
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    std::tm t{};
    t.tm_year = int(ymd.year()) - 1900;
    t.tm_mon = int(unsigned(ymd.month())) - 1;
    t.tm_mday = int(unsigned(ymd.day()));
    t.tm_hour = int(hms.hours().count());
    t.tm_min = int(hms.minutes().count());
    t.tm_sec = int(hms.seconds().count());
    return t;
}

}  // namespace

TResult<void> PrepareDriveForWrite(TCDFiles& cd, TSCSIDevice& device, TDiscWriteJob& job)
{
    ResetMeasurement(device);
    const TMedium m = device.Medium;
    // Nothing is sent to a disc swapped since it was checked: not even a format.
    if (!HeldDiscUnchanged(device)) return TError::Of(ERR_DISC_CHANGED);
    // The preparation goes on after a failed step, so that the image's start is known whatever
    // the writer then decides; the last failure is the one the writer reports.
    TResult<void> outcome;
    bool formatted = false;
    // The start of the track the image goes to, as the last track read found it.
    std::uint32_t trackStart = 0;
    if (!cd.BurnISOImage) {
        // Changes drive state; a drive that refuses the page keeps its own.
        Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, m, false));
        const auto info = ReadDiscInformation(device);
        const bool haveInfo = info.Ok();
        const TDiscStatus status = haveInfo ? DiscStatusOf(info.Value()) : TDiscStatus::Empty;

        // A DVD+RW or BD-RE that was never formatted is formatted first (and only then). A
        // format that fails shows in the disc taken anew below and in the first write.
        if ((m == mtDVDPLUSRW || m == mtBDRE) && haveInfo && status == TDiscStatus::Empty) {
            Ignore(FormatBlankOverwritable(device, m));
            formatted = true;
        }

        // A sequential DVD-RW is formatted for restricted overwrite only while it is blank: a
        // quick format would throw away the sessions already recorded (and with them the
        // files an imported session still points to).
        // A test write is simulated only in sequential recording: a blank one is not formatted
        // for it either, but written incrementally as one that holds data.
        job.AppendToSequentialDvdRw =
            m == mtDVDRWSR && ((haveInfo && status != TDiscStatus::Empty) || device.TestWrite);
        // A test write changes nothing on the disc, not even this.
        if (haveInfo && !device.TestWrite && (RecordsSessions(m) && (m != mtDVDRWSR || job.AppendToSequentialDvdRw)) &&
            LastSessionStateOf(info.Value()) == TSessionState::Incomplete) {
            outcome = CloseStoppedSession(device, m, info.Value());
            formatted = true;  // the disc's state changed by our own hand: it is taken anew below
        }
        if ((m == mtDVDRWSR && !job.AppendToSequentialDvdRw) || m == mtDVDRWRO) {
            formatted = true;
            // A refused format shows in the wait below and in the disc taken anew.
            if (m == mtDVDRWSR) {
                if (!SendFormat(device, kFormatDvdRwQuickSized)) Ignore(SendFormat(device, kFormatDvdRwQuick));
            } else {
                Ignore(SendFormat(device, kFormatDvdRwGrow));
            }
            TCommandResult last;
            const TWaitEnd end = WaitWhileNotReady(
                [&device, &last] { return last = ProbeDiscInformation(device, RecordBytes(device.BGFDI).data()); },
                false, kLongCommandCeiling);
            if (end != TWaitEnd::Ready) outcome = TError::Of(DeviceErrorOf(last.Asc, last.Ascq));
        }

        cd.VDImageSize = 0;
        if (AppendsBehindVolume(m)) {
            cd.FirstWritableSector = cd.VDImageSize = ExistingVolumeSize(device);
            // A UDF volume behind an earlier one starts behind sector 256, where the anchor that
            // leads UDF readers of the disc to it goes (a packet later, to keep packets whole).
            if (cd.UDFBridge && cd.FirstWritableSector != 0 && cd.FirstWritableSector <= kDiscStartAnchorSector)
                cd.FirstWritableSector = cd.VDImageSize =
                    (kDiscStartAnchorSector / kSectorsPerPacket + 1) * kSectorsPerPacket;
        } else if (const auto last = ReadTrackInformation(device, LastTrackNumber(device))) {
            const std::uint32_t nwa = last.Value().NextWritableAddress;
            cd.FirstWritableSector = nwa == kQuickFormatNextWritable ? 0 : nwa;
            trackStart = last.Value().TrackStartAddress;
        } else if (const auto first = ReadTrackInformation(device, 1)) {
            cd.FirstWritableSector = trackStart = first.Value().TrackStartAddress;
        }
    }
    // The write's own format, or its closing of a stopped session, changed what the drive
    // reports of the disc: that is the disc now.
    if (formatted && !RenewHeldDisc(device) && outcome) outcome = TError::Of(ERR_DISC_CHANGED);
    // The UDF session starts where the image starts. On overwritable media that is behind the
    // volume already there, not at the start of their one track.
    if (cd.UDFBridge)
        cd.UDFBridgeInfo.SessionStarting_LSA =
            AppendsBehindVolume(m) ? cd.FirstWritableSector : trackStart;
    return outcome;
}

TDiscWriteThread::TDiscWriteThread(TOperationRun& run, TSCSIDevice* Device_, std::shared_ptr<TDiscWriteJob> Job)
    : TWriteThread(run, Device_), job_(std::move(Job))
{
}

void TDiscWriteThread::Internal()
{
    CDFiles->ErrorNumber.store(ERR_INTERNAL);
    failed_ = true;
    Run.Stop();
}

void TDiscWriteThread::DeviceStart()
{
    CDFiles->DriveInUse.store(true);
    Device->DeviceBufferPosition = 0;
    Device->DeviceBufferSize = 0;
    Device->FailedBlockAddress = -1;
    medium_ = Device->Medium;
    if (job_ && job_->AppendToSequentialDvdRw) medium_ = mtDVDR;
}

// An exception in a hook ends the run through the frame's failure path (ERR_INTERNAL), which
// still closes the disc and reports once.
TResult<void> TDiscWriteThread::DriveSetup()
{
    TCDFiles& cd = *CDFiles;
    TSCSIDevice& device = *Device;
    // The disc is checked once more just before anything is written: a disc swapped while the
    // image was prepared is left as it is, not written and not closed.
    discChanged_ = (job_ && job_->PreparationError == ERR_DISC_CHANGED) || !HeldDiscUnchanged(device);
    if (discChanged_ || (job_ && job_->PreparationError != 0)) {
        failed_ = true;
        return TError::Of(discChanged_ ? ERR_DISC_CHANGED : job_->PreparationError);
    }
    const std::tm started = UtcNow();
    // The setup commands are sent as drives expect them; those a drive refuses by design (a
    // page it keeps, a streaming descriptor a CD drive does not take) leave its own settings,
    // and the first write judges the result.
    Ignore(SynchronizeCache(device, false));
    Ignore(RezeroUnit(device));
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, medium_, false));
    Ignore(ReadDiscInformation(device));  // keeps the record's disc information current for its readers
    // A drive that refuses the buffer query is not asked again during the run.
    const TCommandResult buffer = ReadBufferCapacityResult(device);
    if (!Completed(buffer) || buffer.Asc == kAscRecordedEntityNotFound) probe_ = false;
    address_ = cd.BurnISOImage ? 0 : cd.FirstWritableSector;
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, medium_,
                              medium_ == mtDVDPLUSR && !device.FinalizeDisc));
    Ignore(SetCDSpeed(device, device.ReadSpeed, device.WriteSpeed));
    if (InStreamingGroup(medium_)) {
        const std::uint16_t w = WriteSpeed(device);
        const std::uint16_t r = ReadSpeed(device);
        const auto track = ReadTrackInformation(device, LastTrackNumber(device));
        const std::uint32_t end = track ? track.Value().TrackSize : std::uint32_t(cd.TotalImageSize + address_);
        if (!track) device.TrackInformation.TrackSize = end;  // the record's readers see the end it asked for
        Ignore(SetStreamingPerformance(device, end, r, 1000, w, 1000));
    }
    sessions_ = SessionsOnDisc(device);
    // The DVD-R track is written incrementally without a reservation: closing a reserved track
    // pads it to its reserved size, so a write stopped part-way would leave a session whose
    // recorded end lies past the data, and readers would take the unwritten files for written
    // ones. Unreserved, the track ends where the data ends, whatever stopped the write.
    if (medium_ == mtDVDR) Ignore(SendTimeStamp(device, started));
    device.CloseFH = false;
    return {};
}

// The first packet holds the new volume descriptors: on overwritable media they go to block 0
// too, where readers look for them, but only once the whole volume is on the disc
// (CommitVolume): until then the earlier volume stays the one readers find. Another program's
// volume may keep file data in those sectors: the copy stops before the first sector the new
// volume still points at. A volume written from block 0 keeps its first packet back itself
// (HoldBack).
void TDiscWriteThread::FirstPacket(std::int32_t n)
{
    if (CDFiles->BurnISOImage || !InOverwriteGroup(medium_) || failed_ || address_ == 0) return;
    const auto sectors = FirstImportedSectorIn(*CDFiles, 0, std::uint32_t(n) / kSectorSize);
    if (sectors == 0) return;
    const std::uint8_t* first = Run.Ring.tmpBuffer1.get();
    held_.push_back({0, std::vector<std::uint8_t>(first, first + std::size_t(sectors) * kSectorSize)});
}

bool TDiscWriteThread::HoldBack(std::span<const std::uint8_t> packet)
{
    if (CDFiles->BurnISOImage || !InOverwriteGroup(medium_) || CDFiles->FirstWritableSector != 0) return false;
    const std::uint32_t end = address_ + std::uint32_t(packet.size() / kSectorSize);
    const bool anchor = address_ <= kDiscStartAnchorSector && kDiscStartAnchorSector < end;
    if (address_ != 0 && !anchor) return false;
    held_.push_back({address_, std::vector<std::uint8_t>(packet.begin(), packet.end())});
    return true;
}

void TDiscWriteThread::CommitVolume()
{
    TCDFiles& cd = *CDFiles;
    TSCSIDevice& device = *Device;
    if (cd.BurnISOImage || !InOverwriteGroup(medium_) || failed_ || Run.Aborted() ||
        cd.ErrorNumber.load() != ERR_NONE)
        return;
    {
        std::lock_guard lock(Run.Ring.CriticalSection);
        if (Run.Ring.RemainingBlocks > 0) return;  // the stream ended short: the volume is not whole
    }
    // Every block of the volume must be on the disc before anything points at it. A drive may
    // report a deferred write error here; then the volume is not put in force.
    if (!SynchronizeCache(device, false)) {
        KeepFirstError(WaitReady(false, false));
        if (const TCommandResult last = SynchronizeCacheResult(device, false); !Accepted(last)) {
            KeepFirstError(TError::Of(DeviceErrorOf(last.Asc, last.Ascq)));
            failed_ = true;
            return;
        }
    }
    UpdateDiscStartAnchor();
    // The descriptors at block 0 last: they are what ISO 9660 readers go by.
    for (auto it = held_.rbegin(); it != held_.rend() && !failed_; ++it)
        if (const TResult<void> written = WriteWithRetries(it->Lba, it->Bytes, true); !written)
            WriteFailed(written.Error());
    held_.clear();
    // The closing sequence that follows flushes the cache again.
}

// With the descriptors at block 0, the UDF anchor at sector 256 must point at the new volume
// as well, or UDF readers would still see only the earlier one; a new volume without UDF
// clears it, so that no reader takes the earlier volume's anchor for the disc's. Written once
// the whole volume is on the disc (CommitVolume), so that a stopped write leaves the earlier
// volume's anchor.
void TDiscWriteThread::UpdateDiscStartAnchor()
{
    TCDFiles& cd = *CDFiles;
    if (cd.BurnISOImage || !InOverwriteGroup(medium_) || failed_ || Run.Aborted() ||
        cd.ErrorNumber.load() != ERR_NONE)
        return;
    constexpr std::uint32_t sector = kDiscStartAnchorSector;
    if (cd.FirstWritableSector <= sector || FirstImportedSectorIn(cd, sector, sector + 1) == sector) return;
    std::array<std::uint8_t, kSectorSize> anchor{};
    if (cd.UDFBridge) WriteDiscStartAnchor(cd, anchor);
    if (const TResult<void> written = WriteWithRetries(sector, anchor, true); !written) WriteFailed(written.Error());
}

bool TDiscWriteThread::WritePacketToDisc(std::span<const std::uint8_t> packet)
{
    if (failed_) return false;
    if (!HoldBack(packet)) {
        if (const TResult<void> written = WriteWithRetries(address_, packet, false); !written) {
            WriteFailed(written.Error());
            return false;
        }
    }
    // The drive's buffer fill is sampled every sixth packet, after the third.
    if (--probeCountdown_ < 0 && probe_) {
        Ignore(ReadBufferCapacity(*Device));  // a sample for the display: a missed one shows the last
        probeCountdown_ = kProbeEvery;
    }
    address_ += std::uint32_t(packet.size() / kSectorSize);
    return true;
}

TResult<void> TDiscWriteThread::WriteWithRetries(std::uint32_t lba, std::span<const std::uint8_t> data, bool firstPacketCopy)
{
    TSCSIDevice& device = *Device;
    const std::span<const TRetryClass> classes =
        firstPacketCopy ? std::span<const TRetryClass>(kFirstPacketRetry) : std::span<const TRetryClass>(kPacketRetry);
    const auto blocks = std::uint16_t(data.size() / kSectorSize);
    const TDriveStopwatch watch;
    std::uint32_t attempts = 0;
    for (;;) {
        // Write10 does not change the data; the transport's request takes a mutable pointer.
        const TCommandResult result =
            Write10Result(device, lba, blocks, std::uint32_t(data.size()), const_cast<Byte*>(data.data()));
        if (Completed(result)) {
            written_ = true;
            return {};
        }
        // Stopped by the user (or the producer) while the drive was being waited for.
        if (Run.Aborted() && CDFiles->ErrorNumber.load() != 0) return kWriteStopped;
        const TRetryContext context{medium_, !written_ && !formatTried_};
        const TRetryClass* c = JudgeWrite(classes, result, context, attempts);
        if (c == nullptr || watch.Exceeded(kWaitCeiling)) return WriteFailure(result, lba);
        ++attempts;
        if (c->Action == TRetryAction::Format) {
            formatTried_ = true;
            Ignore(FormatBlankOverwritable(device, medium_));  // the retried write judges it
        } else {
            DriveSleep(c->Pause + (retry::Reset(result) ? c->ResetPause : 0ms));
        }
    }
}

void TDiscWriteThread::WriteFailed(const TError& error)
{
    TCDFiles& cd = *CDFiles;
    failed_ = true;
    if (error.Number == kWriteStopped.Number) return;
    cd.ErrorNumber.store(error.Number);
    Device->FailedBlockAddress = error.Block;
    Run.Stop();
    DriveSleep(kFailurePause);
    cd.ComponentStatus.store(csWriteErrorAborting);
}

TResult<void> TDiscWriteThread::WaitReady(bool discInformation, bool sleepFirst)
{
    TSCSIDevice& device = *Device;
    TCommandResult last;
    const auto probe = [&device, &last, discInformation] {
        return last = discInformation ? ProbeDiscInformation(device, device.tmpBuffer.data()) : ProbeUnitReady(device);
    };
    if (WaitWhileNotReady(probe, sleepFirst, kWaitCeiling) == TWaitEnd::Ready) return {};
    TError error = TError::Of(DeviceErrorOf(last.Asc, last.Ascq));
    error.SenseKey = last.SenseKey;
    return error;
}

void TDiscWriteThread::KeepFirstError(const TResult<void>& result)
{
    if (result) return;
    std::uint32_t expected = ERR_NONE;
    CDFiles->ErrorNumber.compare_exchange_strong(expected, result.Error().Number);
}

void TDiscWriteThread::CloseDisc()
{
    Device->CloseFH = true;
    // The drive is handed back even when closing meets an exception (the frame reports it).
    try {
        if (!discChanged_) {
            CommitVolume();
            CloseSequence();
        }
        ReleaseDrive();
    } catch (...) {
        Internal();
    }
    // The closing sequence asks drives for things some refuse (closing a track on DVD-RAM, say)
    // and judges only where it has a fallback: after a good run nothing of that is an error.
    if (CDFiles->ErrorNumber.load() == ERR_NONE && !Run.Aborted()) Device->DeviceError = 0;
    CDFiles->DriveInUse.store(false);
}

void TDiscWriteThread::CloseSequence()
{
    TSCSIDevice& device = *Device;
    const bool finalize = device.FinalizeDisc;
    const auto resetBuffer = [&device] { device.DeviceBufferPosition = device.DeviceBufferSize = 0; };
    const auto next = [this](int k) { return std::uint8_t(sessions_ + k); };  // wraps at 256

    // The closing steps go on whatever one of them answers: drives refuse the steps their
    // medium does not take (closing a track already closed, say), and what is left open shows
    // in the disc afterwards. Only where a fallback exists is the answer read.
    constexpr auto wait = TCompletion::Wait;
    switch (medium_) {
    case mtDVDR:
        Ignore(SynchronizeCache(device, false));
        resetBuffer();
        Ignore(CloseTrackSession(device, cfCloseTrack, next(1), wait));
        Ignore(CloseTrackSession(device, cfCloseTrack, next(2), wait));
        // DVD-R write parameters always allow a next session: closing the disc for good needs
        // the multi-session field cleared before the border is closed.
        if (finalize) Ignore(SetNextSessionAllowed(device, false));
        Ignore(CloseTrackSession(device, cfCloseSession, next(3), wait));
        return;
    case mtDVDPLUSR:
    case mtDVDPLUSRDL:
        Ignore(SynchronizeCache(device, false));
        resetBuffer();
        Ignore(CloseTrackSession(device, cfCloseTrack, next(1), wait));
        Ignore(CloseTrackSession(device, cfCloseSession, medium_ == mtDVDPLUSR ? kAllTracks : 0, wait));
        // Closing a DVD+R session leaves the disc appendable; a finalized disc needs its own
        // close function (minimal radius, or the plain finalize where a drive refuses that).
        if (finalize && !CloseTrackSession(device, cfFinalizeDvdPlusR, 0, wait))
            Ignore(CloseTrackSession(device, cfFinalizeDisc, 0, wait));
        return;
    case mtDVDPLUSRW:
        Ignore(SynchronizeCache(device, false));
        resetBuffer();
        Ignore(CloseTrackSession(device, cfCloseDvdPlusRw, kAllTracks, wait));
        return;
    case mtDVDRWRO:
    case mtDVDRWSR:
        Ignore(SynchronizeCache(device, false));
        resetBuffer();
        Ignore(CloseTrackSession(device, cfCloseTrack, 1, wait));
        Ignore(CloseTrackSession(device, cfCloseSession, 0, TCompletion::Immediate));
        KeepFirstError(WaitReady(true, true));
        return;
    default: break;
    }

    // CD, DVD-RAM, BD and the rest: let the drive empty its buffer first.
    Ignore(SynchronizeCache(device, true));
    if (medium_ != mtDVDRAM) KeepFirstError(WaitReady(true, true));
    KeepFirstError(WaitReady(false, false));
    resetBuffer();
    if (medium_ == mtCDR || medium_ == mtCDRW) {
        Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, medium_, !finalize));
        if (!CloseTrackOrSession(device, cfCloseSession, TCompletion::Immediate, 0))
            Ignore(CloseTrackOrSession(device, cfCloseTrack, TCompletion::Immediate, 0));
        return;
    }
    if (!CloseTrackOrSession(device, cfCloseTrack, wait, 0))
        Ignore(CloseTrackOrSession(device, cfCloseTrack, TCompletion::Immediate, 0));
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, medium_, !finalize));
    if (!CloseTrackOrSession(device, cfCloseSession, TCompletion::Immediate, 0))
        Ignore(CloseTrackOrSession(device, cfCloseSession, wait, 0));
    if (IsBdR(medium_) && finalize) {
        // A BD-R session closes appendable; the disc is finalized on its own, once the
        // drive has finished closing the session.
        KeepFirstError(WaitReady(true, false));
        Ignore(CloseTrackSession(device, cfFinalizeDisc, 0, wait));
    }
}

void TDiscWriteThread::ReleaseDrive()
{
    TSCSIDevice& device = *Device;
    if (medium_ != mtDVDRAM && !discChanged_) KeepFirstError(WaitReady(true, false));
    // The run ends the lock of the medium, whoever took it. A changed disc's unit attention
    // may take the first try.
    device.HeldDisc = TDiscIdentity{};
    // Best effort on the way out: the drive is handed back whatever each step answers.
    if (!UnlockMedium(device)) Ignore(UnlockMedium(device));
    Ignore(LoadMedium(device, false));
    Ignore(RezeroUnit(device));
    Ignore(TestUnitReady(device));
}

TLaunchDrive DiscWriteLaunch(TSCSIDevice* device)
{
    auto job = std::make_shared<TDiscWriteJob>();
    TLaunchDrive launch;
    launch.Device = device;
    launch.PrepareDrive = [job](TCDFiles& cd, TSCSIDevice& d) {
        // The writer reports a failed preparation before it writes anything.
        const TResult<void> prepared = PrepareDriveForWrite(cd, d, *job);
        job->PreparationError = prepared ? ERR_NONE : prepared.Error().Number;
    };
    launch.MakeWriter = [job](TOperationRun& run, TSCSIDevice* d) -> std::unique_ptr<TWriteThread> {
        return std::make_unique<TDiscWriteThread>(run, d, job);
    };
    return launch;
}

TFilesNotWritten FilesNotWritten(const TCDFiles& cd, const TSCSIDevice& device)
{
    TFilesNotWritten result;
    result.ImageFile = cd.BurnISOImage;
    result.StopBlock = (cd.BurnISOImage ? 0 : cd.FirstWritableSector) + cd.BlocksWritten.load();
    if (device.FailedBlockAddress >= 0 && device.FailedBlockAddress < std::int64_t(result.StopBlock))
        result.StopBlock = std::uint32_t(device.FailedBlockAddress);
    if (result.ImageFile) return result;
    // A sequential DVD-RW that held sessions was written like a DVD-R, behind them.
    result.EarlierVolumeKept =
        InOverwriteGroup(device.Medium) && !(device.Medium == mtDVDRWSR && cd.FirstWritableSector != 0);
    const std::uint64_t reached = result.EarlierVolumeKept ? 0 : result.StopBlock;

    std::vector<bool> listed(cd.Files.size(), false);
    for (std::int32_t i = 0; i < cd.FileCounter; ++i) {
        const TFileEntry* e = cd.Files[std::size_t(i)].get();
        if (e == nullptr || e->DirRecord != nullptr || e->FileSize <= 0 || e->Imported) continue;
        // A stored-once copy reads the data of the file it refers to, which may be an earlier
        // session's.
        const TFileEntry* owner = e;
        for (int steps = 0; owner->ReferenceEntry != nullptr && owner->ReferenceEntry != e && steps < cd.FileCounter;
             ++steps)
            owner = owner->ReferenceEntry;
        if (owner->Imported) continue;
        const std::uint64_t start = std::uint64_t(e->Address) + cd.FirstDataSector + cd.FirstWritableSector;
        if (start + SectorCount(e->FileSize) > reached) {
            result.Files.push_back(i);
            listed[std::size_t(i)] = true;
        }
    }
    if (result.Files.empty()) return result;

    // The paths: each folder's list names its entries; a folder's path comes from its parents.
    std::vector<std::u16string> byEntry(cd.Files.size());
    const auto folderPath = [](const TDirEntry* d) {
        std::u16string path;
        for (int depth = 0; d != nullptr && d->Parent != d && depth < 256; ++depth, d = d->Parent)
            path = u"/" + d->LongName + path;
        return path;
    };
    for (const auto& d : cd.Dirs) {
        if (!d) continue;
        std::u16string folder;
        bool known = false;
        for (const TFileEntry* f = d->Files; f != nullptr; f = f->NextFile) {
            if (f->Slot < 0 || std::size_t(f->Slot) >= listed.size() || !listed[std::size_t(f->Slot)]) continue;
            if (!known) {
                folder = folderPath(d.get());
                known = true;
            }
            byEntry[std::size_t(f->Slot)] = folder + u"/" + f->LongName;
        }
    }
    for (const std::int32_t i : result.Files) {
        std::u16string& path = byEntry[std::size_t(i)];
        result.Paths.push_back(path.empty() ? u"/" + cd.Files[std::size_t(i)]->LongName : std::move(path));
    }
    return result;
}

std::u16string DescribeFilesNotWritten(const TFilesNotWritten& notWritten, std::size_t most)
{
    const auto number = [](std::size_t n) {
        const std::string text = std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
    std::u16string text = u"the write stopped at block " + number(notWritten.StopBlock);
    if (notWritten.ImageFile) return text;
    const std::size_t n = notWritten.Paths.size();
    if (notWritten.EarlierVolumeKept)
        text += u"; the disc keeps what it held before";
    if (n == 0) return text + (notWritten.EarlierVolumeKept ? u"" : u"; every file reached the disc");
    text += notWritten.EarlierVolumeKept ? u", none of the " + number(n) + (n == 1 ? u" file" : u" files") +
                                               u" of this burn is on it: "
                                         : u"; " + number(n) + (n == 1 ? u" file did" : u" files did") +
                                               u" not reach the disc: ";
    for (std::size_t i = 0; i < n && i < most; ++i) text += (i ? u", " : u"") + notWritten.Paths[i];
    if (n > most) text += u" and " + number(n - most) + u" more";
    return text;
}

}  // namespace kav
