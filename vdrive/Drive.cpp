/*
 * Emulates an MMC optical drive whose disc lives in a DiscStore folder that several processes may
 * share. Execute finds the opcode in the command table, checks the CDB length, answers any pending
 * handover request and takes the folder lock. It then applies, in order, unit attention, injected
 * faults, the busy period and the medium check before calling the handler; afterwards it saves
 * changed metadata, starts a requested busy period, lets the lock go when no disc is loaded, and
 * logs the command. The in-process calls that change the disc go through AcquireForChange and
 * HandoverEnd, and a watcher thread answers handover requests every 100 ms under mutex_.
 */
#include "vdrive/Drive.h"

#include "platform/Mmc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace kav::vdrive {

namespace {

// Command attributes.
constexpr unsigned kMedium = 1;      // needs a readable disc in the drive
constexpr unsigned kUaExempt = 2;    // answered without consuming a unit attention
constexpr unsigned kBusyExempt = 4;  // answered while a long operation runs
constexpr unsigned kNoLock = 8;      // answered even when another process holds the drive

// Capacity of the in-memory command log; once it is reached, Execute drops the oldest entry before
// adding the new one.
constexpr std::size_t kLogCapacity = 1 << 16;

// Mixes two random_device draws with the clock's tick count. The result is used both as a disc
// generation, which Acquire compares to notice a disc changed by another process, and as the
// handover nonce.
std::uint64_t NewGeneration()
{
    std::random_device rd;
    return (std::uint64_t(rd()) << 32 | rd()) ^
           std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace

// Each row gives the opcode, the shortest CDB accepted, the attribute flags and the handler; Find
// searches this table in order.
std::span<const Drive::CommandInfo> Drive::Commands()
{
    // MMC-5 / SPC-3 operation codes the drive implements; everything else is 5/20/00.
    static const CommandInfo kTable[] = {
        {mmc::TEST_UNIT_READY, 6, kMedium, &Drive::TestUnitReady},
        {mmc::REZERO_UNIT, 6, kMedium, &Drive::RezeroUnit},
        {mmc::REQUEST_SENSE, 6, kUaExempt | kBusyExempt, &Drive::RequestSense},
        {mmc::FORMAT_UNIT, 6, kMedium, &Drive::FormatUnit},
        {mmc::INQUIRY, 6, kUaExempt | kBusyExempt | kNoLock, &Drive::Inquiry},
        {mmc::START_STOP_UNIT, 6, 0, &Drive::StartStopUnit},
        {mmc::PREVENT_ALLOW_MEDIUM_REMOVAL, 6, 0, &Drive::PreventAllow},
        {mmc::READ_FORMAT_CAPACITIES, 10, kMedium, &Drive::ReadFormatCapacities},
        {mmc::READ_CAPACITY, 10, kMedium, &Drive::ReadCapacity},
        {mmc::READ_10, 10, kMedium, &Drive::Read10},
        {mmc::WRITE_10, 10, kMedium, &Drive::Write10},
        {mmc::SEEK_10, 10, kMedium, &Drive::Seek},
        {mmc::SYNCHRONIZE_CACHE, 10, kMedium, &Drive::SynchronizeCache},
        {mmc::READ_BUFFER, 10, kBusyExempt, &Drive::ReadBuffer},
        {mmc::READ_TOC_PMA_ATIP, 10, kMedium, &Drive::ReadToc},
        {mmc::GET_CONFIGURATION, 10, kUaExempt | kBusyExempt, &Drive::GetConfiguration},
        {mmc::GET_EVENT_STATUS_NOTIFICATION, 10, kUaExempt | kBusyExempt, &Drive::GetEventStatus},
        {mmc::READ_DISC_INFORMATION, 10, kMedium, &Drive::ReadDiscInformation},
        {mmc::READ_TRACK_INFORMATION, 10, kMedium, &Drive::ReadTrackInformation},
        {mmc::RESERVE_TRACK, 10, kMedium, &Drive::ReserveTrack},
        {mmc::SEND_OPC_INFORMATION, 10, kMedium, &Drive::SendOpcInformation},
        {mmc::MODE_SELECT_10, 10, 0, &Drive::ModeSelect},
        {mmc::MODE_SENSE_10, 10, kBusyExempt, &Drive::ModeSense},
        {mmc::CLOSE_TRACK_SESSION, 10, kMedium, &Drive::CloseTrackSession},
        {mmc::READ_BUFFER_CAPACITY, 10, kBusyExempt, &Drive::ReadBufferCapacity},
        {mmc::SEND_CUE_SHEET, 10, kMedium, &Drive::SendCueSheet},
        {mmc::BLANK, 12, kMedium, &Drive::Blank},
        {mmc::GET_PERFORMANCE, 12, 0, &Drive::GetPerformance},
        {mmc::READ_DISC_STRUCTURE, 12, kMedium, &Drive::ReadDiscStructure},
        {mmc::SET_STREAMING, 12, 0, &Drive::SetStreaming},
        {mmc::SET_CD_SPEED, 12, 0, &Drive::SetCdSpeed},
        {mmc::SEND_DISC_STRUCTURE, 12, kMedium, &Drive::SendDvdStructure},
    };
    return kTable;
}

// A linear scan; nullptr makes Execute answer with InvalidOpcode.
const Drive::CommandInfo* Drive::Find(std::uint8_t op)
{
    for (const auto& c : Commands())
        if (c.Op == op) return &c;
    return nullptr;
}

// Settings from the environment override the defaults here. A busy time that is not a number
// parses as 0, which makes every busy period end at once; simulation is on only for the exact text
// "1"; the log file is opened for appending.
Drive::Drive(DriveConfig config, std::string folder) : config_(std::move(config)), store_(std::move(folder))
{
    // Page 05h as drives power up: track at once, data mode 1, no next session, pause 150.
    page05_[0] = 0x05;
    page05_[1] = 0x32;
    page05_[2] = 0x01;
    page05_[3] = 0x04;
    page05_[4] = 0x08;
    page05_[15] = 0x96;
    page01_ = Page01Defaults();
    vendorBufe_ = config_.UnderrunProtection;
    if (const char* ms = std::getenv("KAVRELLO_VDRIVE_BUSY_MS")) busyMs_ = unsigned(std::strtoul(ms, nullptr, 10));
    if (const char* sim = std::getenv("KAVRELLO_VDRIVE_SIMULATE_SPEED")) simulate_ = std::strcmp(sim, "1") == 0;
    if (const char* path = std::getenv("KAVRELLO_VDRIVE_LOG"); path && *path) logFile_.Reset(std::fopen(path, "a"));
    // A medium error for programs that reach the drive only through the ASPI entry points.
    if (const char* lba = std::getenv("KAVRELLO_VDRIVE_WRITE_ERROR_LBA"); lba && *lba)
        faults_.WriteErrorLba = std::uint32_t(std::strtoul(lba, nullptr, 10));
}

// The watcher is stopped first so that it cannot take mutex_ and touch the store while the drive
// is saved and unlocked.
Drive::~Drive()
{
    StopWatcher();
    std::lock_guard lock(mutex_);
    ReleaseLocked();
}

void Drive::StartWatcher()
{
    // Starts the thread only when none is running; Acquire calls this after every successful lock.
    if (!watcher_.joinable()) watcher_ = std::thread(&Drive::Watch, this);
}

void Drive::StopWatcher()
{
    {
        std::lock_guard lock(watchMutex_);
        // Set under watchMutex_ so the wait predicate in Watch cannot miss it between its check
        // and its sleep.
        stopWatch_ = true;
    }
    watchCv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

// Wakes every 100 ms to answer handover requests while no command arrives. It drops watchMutex_
// before taking mutex_, so StopWatcher can set the flag while a request is being served.
void Drive::Watch()
{
    std::unique_lock wait(watchMutex_);
    while (!stopWatch_) {
        watchCv_.wait_for(wait, std::chrono::milliseconds(100), [&] { return stopWatch_; });
        if (stopWatch_) break;
        wait.unlock();
        {
            std::lock_guard lock(mutex_);
            ServiceRequest();
        }
        wait.lock();
    }
}

namespace {

constexpr const char* kInUse = "in use by another process";
// kHandoverWait is how long AcquireForChange waits for the holder to answer; kWriteRunning is how
// long after the last write a request is still refused.
constexpr auto kHandoverWait = std::chrono::seconds(10);
constexpr auto kWriteRunning = std::chrono::seconds(2);

}  // namespace

// Ends a change of the disc taken over from another process: the disc is saved and the drive
// left to the program that had it, which finds the change with its next command.
Drive::HandoverEnd::~HandoverEnd()
{
    // Acts only when AcquireForChange had to take the handover lock. The disc is then saved and
    // unlocked, and the handover lock is dropped so the original holder's next Acquire can lock
    // the drive again. A drive taken without a handover stays held.
    if (!D.handover_) return;
    D.ReleaseLocked();
    D.handover_.Reset();
}

// Only the process holding the drive lock answers. A request stays posted until the requester
// clears it, so lastAnswered_ makes sure each nonce is answered once. For example, a write 1.5 s
// ago is under the 2 s limit, so the answer is "refused a write is running".
void Drive::ServiceRequest()
{
    if (!store_.Locked()) return;
    const auto nonce = store_.PendingRequest();
    if (!nonce || nonce->empty() || *nonce == lastAnswered_) return;
    lastAnswered_ = *nonce;
    // As a drive's button: nothing happens while the medium is locked in or the drive records.
    Sense busy;
    std::string refusal;
    if (prevent_) refusal = "the program using it has locked the medium in (medium removal prevented, 5/53/02)";
    else if (Busy(busy)) refusal = "a blank, format or close is running";
    else if (Clock::now() - lastWrite_ < kWriteRunning || (disc_.Cue && !disc_.Cue->Complete()))
        refusal = "a write is running";
    if (!refusal.empty()) {
        store_.Answer(*nonce, "refused " + refusal);
        return;
    }
    // The drive is saved and unlocked before "released" is posted, so the lock is already free
    // when the requester reads the answer.
    ReleaseLocked();
    store_.Answer(*nonce, "released");
}

// Locks directly when possible. Any lock problem other than another process holding the drive
// fails at once. Otherwise it takes the handover lock, so only one change runs at a time, posts a
// nonce and polls every 10 ms for up to 10 s. It ends when the lock is won, a refusal arrives, or
// the time runs out. On success handover_ stays held for HandoverEnd.
Status Drive::AcquireForChange()
{
    if (Acquire()) return {};
    if (store_.LockProblem() != kInUse) return Status::Error("drive " + config_.Name + ": " + store_.LockProblem());
    handover_ = store_.BeginHandover();
    if (!handover_) return Status::Error("drive " + config_.Name + ": another change of its disc is under way");
    char nonce[24];
    // 16 hex digits plus the terminator fit in the 24-byte buffer.
    std::snprintf(nonce, sizeof nonce, "%016llx", static_cast<unsigned long long>(NewGeneration()));
    store_.PostRequest(nonce);
    const auto deadline = Clock::now() + kHandoverWait;
    for (;;) {
        if (Acquire()) {
            store_.ClearRequest();
            return {};
        }
        if (const auto answer = store_.AnswerTo(nonce); answer && answer->rfind("refused ", 0) == 0) {
            store_.ClearRequest();
            handover_.Reset();
            // substr(8) drops the 8-character "refused " prefix and keeps the reason the holder
            // gave.
            return Status::Error("drive " + config_.Name + " is in use: " + answer->substr(8));
        }
        if (Clock::now() >= deadline) {
            store_.ClearRequest();
            handover_.Reset();
            return Status::Error("drive " + config_.Name + " is " + kInUse + ", which did not let go of it");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// An empty Reads list in the configuration means every kind can be read.
bool Drive::Reads(MediumKind kind) const
{
    return config_.Reads.empty() || std::find(config_.Reads.begin(), config_.Reads.end(), kind) != config_.Reads.end();
}

// Pressed (ROM) kinds, no medium, and kinds the drive cannot read are never writable; after that,
// an empty Writes list allows every kind.
bool Drive::Writes(MediumKind kind) const
{
    if (Info(kind).Rec == Recording::Rom || kind == MediumKind::None || !Reads(kind)) return false;
    return config_.Writes.empty() ||
           std::find(config_.Writes.begin(), config_.Writes.end(), kind) != config_.Writes.end();
}

// Clears handoverBlocked_ on each call; Execute reads it to choose between "becoming ready" and a
// reservation conflict. After locking, it reloads the metadata because another process may have
// changed it. A change event is raised only after the first load and only when generation, kind,
// tray or problem differ.
bool Drive::Acquire()
{
    handoverBlocked_ = false;
    if (store_.Locked()) return true;
    // While another process changes the disc, the tray is moving: not ready, becoming ready.
    if (!handover_ && store_.HandoverInProgress()) {
        handoverBlocked_ = true;
        return false;
    }
    if (!store_.TryLock()) return false;
    StartWatcher();
    Disc d;
    bool tray = false;
    std::string problem;
    // A missing or damaged metadata file leaves an empty disc; a damage message stays in problem,
    // which keeps MediumPresent false.
    if (!store_.Load(d, tray, problem)) d = Disc{};
    const bool changed = loaded_ && (d.Generation != disc_.Generation || d.Kind != disc_.Kind ||
                                     tray != trayOpen_ || problem != problem_);
    disc_ = std::move(d);
    trayOpen_ = tray;
    problem_ = problem;
    shadow_.reset();
    if (changed) MediumChanged(MediumPresent() ? kNewMedia : kMediaRemoval);
    loaded_ = true;
    return true;
}

// With writes set, block writes still waiting for a metadata save count as well. Nothing is saved
// without the lock or when the metadata is damaged, so a damaged file is never overwritten. The
// flags stay set on failure, and callers check dirty_ to report it.
void Drive::SaveIfDirty(bool writes)
{
    if (!(dirty_ || (writes && pendingWrites_)) || !store_.Locked() || !problem_.empty()) return;
    if (store_.Save(disc_, trayOpen_).Ok()) {
        dirty_ = pendingWrites_ = false;
        lastSave_ = Clock::now();
    }
}

// Saves before unlocking, since Unlock also closes the data file.
void Drive::ReleaseLocked()
{
    if (!store_.Locked()) return;
    SaveIfDirty(true);
    store_.Unlock();
}

bool Drive::MediumPresent() const
{
    return !trayOpen_ && disc_.Kind != MediumKind::None && !mediumRemoved_ && problem_.empty();
}

// Order matters: damaged metadata comes before tray state, and an unreadable kind comes last.
// MediumPresent does not check Reads, so such a disc counts as present but medium commands fail.
Sense Drive::NoMediumSense() const
{
    if (!problem_.empty()) return sense::MediumFormatCorrupted;
    if (trayOpen_) return sense::NoMediumTrayOpen;
    if (disc_.Kind == MediumKind::None || mediumRemoved_) return sense::NoMediumTrayClosed;
    if (!Reads(disc_.Kind)) return MakeSense(0x2, 0x30, 0x00);  // incompatible medium installed
    return sense::Good;
}

// Only a new medium raises unit attention; a removal is only reported as a media event. Any busy
// period, running or requested, is cancelled.
void Drive::MediumChanged(MediaEvent event)
{
    unitAttention_ = event == kNewMedia;
    mediaEvent_ = event;
    shadow_.reset();
    busyUntil_ = {};
    busyPending_ = false;
}

// Handlers only request a busy period; Execute starts it once the command has completed.
void Drive::RequestBusy(const Sense& s)
{
    busySense_ = s;
    busyPending_ = true;
}

void Drive::StartBusy(const Sense& s)
{
    busySense_ = s;
    busyStart_ = Clock::now();
    busyUntil_ = busyStart_ + std::chrono::milliseconds(busyMs_);
}

// Progress is the elapsed fraction scaled to 0..65535. For example, with a 1000 ms busy time and
// 250 ms gone, 0.25 × 65535 truncates to 16383. A default busyUntil_ never reports busy.
bool Drive::Busy(Sense& s)
{
    const auto now = Clock::now();
    if (now >= busyUntil_) return false;
    s = busySense_;
    const auto total = std::chrono::duration<double>(busyUntil_ - busyStart_).count();
    const auto done = std::chrono::duration<double>(now - busyStart_).count();
    s.ProgressValid = true;
    s.Progress = std::uint16_t(std::clamp(done / std::max(total, 1e-9), 0.0, 1.0) * 65535.0);
    return true;
}

Drive::Outcome Drive::Execute(std::span<const Byte> cdb, std::span<Byte> data, std::uint8_t flags)
{
    std::lock_guard lock(mutex_);
    Outcome out;
    // An empty CDB is logged with opcode 0xFF and answered as an invalid opcode.
    const std::uint8_t op = cdb.empty() ? 0xFF : cdb[0];
    const CommandInfo* info = cdb.empty() ? nullptr : Find(op);
    bool ran = false;
    if (!info) {
        out.Status = kStatusCheckCondition;
        out.SenseData = sense::InvalidOpcode;
    } else if (cdb.size() < info->CdbLength) {
        out.Status = kStatusCheckCondition;
        out.SenseData = sense::InvalidFieldInCdb;
    } else if (!(info->Flags & kNoLock) && (ServiceRequest(), !Acquire())) {
        if (handoverBlocked_) {
            out.Status = kStatusCheckCondition;
            out.SenseData = sense::BecomingReady;
        } else {
            out.Status = kStatusReservationConflict;  // another process has the drive open
        }
    } else if (faults_.Busy > 0) {
        --faults_.Busy;
        out.Status = kStatusBusy;
    } else {
        Cmd c{cdb, data, op};
        Sense s;
        // The first command that is not exempt consumes the unit attention and is not run.
        if (unitAttention_ && !(info->Flags & kUaExempt)) {
            unitAttention_ = false;
            s = sense::MediumMayHaveChanged;
        } else if ((info->Flags & kMedium) && faults_.NotReady > 0) {
            --faults_.NotReady;
            s = sense::BecomingReady;
        } else if (!(info->Flags & kBusyExempt) && Busy(s)) {
        } else if ((info->Flags & kMedium) && !(s = NoMediumSense()).Good()) {
        } else {
            s = (this->*info->Fn)(c);
            ran = true;
        }
        if (!s.Good()) {
            out.Status = kStatusCheckCondition;
            out.SenseData = s;
        }
        // Metadata is saved only when the handler actually ran.
        if (!(info->Flags & kNoLock)) {
            if (ran) SaveIfDirty();
            // A long operation runs from the moment the command has completed.
            if (busyPending_) {
                busyPending_ = false;
                StartBusy(busySense_);
            }
            // Hold the drive only while a disc is loaded, so another process can load one.
            if (trayOpen_ || disc_.Kind == MediumKind::None || !problem_.empty()) ReleaseLocked();
        }
    }
    // Every command is logged, rejected ones included; the file is flushed after each line.
    LogEntry e;
    e.Cdb.assign(cdb.begin(), cdb.end());
    e.DataLength = std::uint32_t(data.size());
    e.Flags = flags;
    e.Status = out.Status;
    e.SenseKey = out.SenseData.Key;
    e.Asc = out.SenseData.Asc;
    e.Ascq = out.SenseData.Ascq;
    if (logFile_) {
        std::fprintf(logFile_.Get(), "%s: %s\n", config_.Name.c_str(), e.Text().c_str());
        std::fflush(logFile_.Get());
    }
    if (log_.size() >= kLogCapacity) log_.pop_front();
    log_.push_back(std::move(e));
    return out;
}

// Simulated speed: data goes into the drive buffer at once and leaves it at the write speed;
// a write waits while the buffer has no room, as a drive does.
bool Drive::Simulating() const { return simulate_; }

std::uint32_t Drive::BufferBytes() const { return config_.BufferKiB * 1024; }

// Speed values are taken as thousands of bytes per second: at 1764, half a second drains 882,000
// bytes. The first call only records the time.
void Drive::DrainBuffer()
{
    const auto now = Clock::now();
    if (lastDrain_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - lastDrain_).count();
        bufferLevel_ = std::max(0.0, bufferLevel_ - seconds * CurrentWriteSpeed() * 1000.0);
    }
    lastDrain_ = now;
}

// Reads just sleep for bytes / speed. Writes sleep only for the part that does not fit into the
// buffer. For example, with a 2,097,152-byte buffer holding 2,000,000 bytes, a 200,000-byte write
// waits for 102,848 bytes to drain. Speeds are at least 1 so a zero speed cannot divide by zero.
void Drive::Transfer(std::uint64_t bytes, bool writing)
{
    if (!simulate_) return;
    if (!writing) {
        const double speed = std::max<double>(CurrentReadSpeed(), 1) * 1000.0;
        std::this_thread::sleep_for(std::chrono::duration<double>(double(bytes) / speed));
        return;
    }
    const double speed = std::max<double>(CurrentWriteSpeed(), 1) * 1000.0;
    DrainBuffer();
    const double room = double(BufferBytes()) - bufferLevel_;
    if (double(bytes) > room) {
        std::this_thread::sleep_for(std::chrono::duration<double>((double(bytes) - room) / speed));
        DrainBuffer();
    }
    bufferLevel_ = std::min(double(BufferBytes()), bufferLevel_ + double(bytes));
}

namespace {

// The speeds of a list up to a drive's limit; the slowest stays.
std::vector<std::uint16_t> Limited(std::span<const std::uint16_t> speeds, std::uint32_t limit)
{
    std::vector<std::uint16_t> out;
    for (const auto s : speeds)
        if (!limit || s <= limit) out.push_back(s);
    if (out.empty() && !speeds.empty()) out.push_back(speeds.back());
    return out;
}

}  // namespace

// Without a present medium, CD-R speeds are reported; the list is empty when the drive cannot
// write that kind.
std::vector<std::uint16_t> Drive::WriteSpeedList() const
{
    const MediumKind kind = MediumPresent() ? disc_.Kind : MediumKind::CdR;
    if (!Writes(kind)) return {};
    return Limited(Info(kind).WriteSpeeds, config_.WriteSpeedLimit);
}

std::vector<std::uint16_t> Drive::ReadSpeedList() const
{
    return Limited(ReadSpeeds(MediumPresent() ? disc_.Fam() : Family::Cd), config_.ReadSpeedLimit);
}

std::uint16_t Drive::CurrentWriteSpeed() const { return SnapSpeed(WriteSpeedList(), requestedWrite_); }

std::uint16_t Drive::MaxReadSpeed() const { return ReadSpeedList().front(); }

std::uint16_t Drive::CurrentReadSpeed() const { return SnapSpeed(ReadSpeedList(), requestedRead_); }

// Copies the smallest of the reply size, the allocation length and the data buffer; the rest is
// cut off silently.
Sense Drive::Reply(Cmd& c, std::span<const Byte> reply, std::uint32_t allocation)
{
    const std::size_t n = std::min<std::size_t>({reply.size(), allocation, c.Data.size()});
    std::memcpy(c.Data.data(), reply.data(), n);
    return sense::Good;
}

// In-process interface.

Status Drive::InsertDisc(Disc disc)
{
    // A fresh generation lets other processes notice the new disc. The save needs the drive lock;
    // without it dirty_ stays set and the error below is returned.
    disc.Generation = NewGeneration();
    disc_ = std::move(disc);
    trayOpen_ = false;
    problem_.clear();
    prevent_ = false;
    MediumChanged(kNewMedia);
    dirty_ = true;
    SaveIfDirty();
    if (dirty_) return Status::Error("cannot save the disc of drive " + config_.Name);
    return {};
}

std::string DescribeDisc(const Disc& d, const std::string& folder)
{
    if (d.Kind == MediumKind::None) return "no disc";
    static constexpr const char* kStatus[] = {"blank", "appendable", "complete", "random access"};
    // kStatus is indexed by the DiscStatusCode value.
    std::string text = std::string(MediumName(d.Kind)) + ", " + kStatus[std::size_t(d.DiscStatus())];
    if (!d.IsOverwrite() && d.DiscStatus() != DiscStatusCode::Blank) {
        // A finalized disc counts all its sessions; otherwise the closed ones count, plus one for
        // an incomplete last session. Two closed sessions and an incomplete one give "3 sessions".
        const int sessions = d.Finalized ? d.SessionCount()
                                         : d.ClosedSessions + (d.LastSessionState() == SessionStateCode::Incomplete ? 1 : 0);
        text += ", " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
    }
    const bool data = d.IsOverwrite() ? d.WrittenEnd > 16 : d.RecordedEnd() > 16;
    if (data) {
        // Block 16 of the last volume is where the primary volume descriptor is looked for, so the
        // label is tried only when data reaches past block 16.
        const std::string label = VolumeLabel(folder, d.LastVolumeStart() + 16);
        if (!label.empty()) text += ", label \"" + label + "\"";
    }
    return text;
}

std::string Drive::Describe()
{
    // Uses the in-memory disc while locked; otherwise it reads the metadata file without taking
    // the lock.
    std::lock_guard lock(mutex_);
    Disc d;
    bool tray = false;
    std::string problem;
    if (store_.Locked()) d = disc_;
    else if (!store_.Load(d, tray, problem)) return problem.empty() ? "no disc" : problem;
    return DescribeDisc(d, store_.Folder());
}

// The old blocks are replaced or discarded before the new metadata is saved. An image that is too
// large for a writable kind has its imported blocks discarded again; a pressed (ROM) kind takes
// any size.
Status Drive::Insert(MediumKind kind, const InsertOptions& options)
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (prevent_) return Status::Error("medium removal is prevented on drive " + config_.Name + " (5/53/02)");
    if (kind == MediumKind::None) return Status::Error("no medium kind given");
    if (options.IfEmpty && (disc_.Kind != MediumKind::None || !problem_.empty()))
        return Status::Error("drive " + config_.Name + " holds a disc (" +
                             (problem_.empty() ? DescribeDisc(disc_, store_.Folder()) : problem_) + ")");
    Disc d;
    if (!options.Image.empty()) {
        std::uint32_t blocks = 0;
        if (auto s = store_.Import(options.Image, blocks); !s.Ok()) return s;
        d = Disc::NewRecorded(kind, blocks);
        // An image on an overwritable kind counts as formatted over its whole capacity.
        if (d.IsOverwrite()) d.Formatted = d.Capacity;
        if (!d.IsRom() && blocks > Info(kind).Capacity) {
            store_.Discard();
            return Status::Error("image " + options.Image + " does not fit on " + std::string(MediumName(kind)));
        }
    } else {
        if (Info(kind).Rec == Recording::Rom)
            return Status::Error(std::string(MediumName(kind)) + " is read-only: give an image to press it with");
        if (auto s = store_.Discard(); !s.Ok()) return s;
        d = Disc::NewBlank(kind, options.Formatted);
    }
    return InsertDisc(std::move(d));
}

Status Drive::Eject()
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (prevent_) return Status::Error("medium removal is prevented on drive " + config_.Name + " (5/53/02)");
    if (!trayOpen_) {
        trayOpen_ = true;
        MediumChanged(kMediaRemoval);
        dirty_ = true;
    }
    // With damaged metadata SaveIfDirty never saves, so dirty_ would always stay set; the eject is
    // reported as done without that check.
    if (!problem_.empty()) {
        ReleaseLocked();
        return {};
    }
    ReleaseLocked();
    if (dirty_) return Status::Error("cannot save the disc of drive " + config_.Name);
    return {};
}

// Closing the tray raises a new-medium event only when a disc is in it; the lock is kept only
// while a disc is loaded.
Status Drive::Load()
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (!problem_.empty()) return Status::Error(problem_);
    if (trayOpen_) {
        trayOpen_ = false;
        if (disc_.Kind != MediumKind::None) MediumChanged(kNewMedia);
        dirty_ = true;
        SaveIfDirty();
    }
    if (disc_.Kind == MediumKind::None) ReleaseLocked();
    return {};
}

Status Drive::Remove()
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (prevent_) return Status::Error("medium removal is prevented on drive " + config_.Name + " (5/53/02)");
    // The disc files are deleted before the in-memory state is cleared, so a failed deletion
    // leaves the drive as it was.
    if (auto s = store_.RemoveAll(); !s.Ok()) return s;
    disc_ = Disc{};
    problem_.clear();
    trayOpen_ = true;
    MediumChanged(kMediaRemoval);
    dirty_ = true;
    ReleaseLocked();
    return {};
}

Status Drive::Shelve(const std::string& target)
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (prevent_) return Status::Error("medium removal is prevented on drive " + config_.Name + " (5/53/02)");
    if (disc_.Kind == MediumKind::None && problem_.empty()) {
        ReleaseLocked();
        return Status::Error("no disc in drive " + config_.Name);
    }
    // Pending writes are saved before the files move, so the shelved metadata matches its blocks.
    SaveIfDirty(true);
    if (auto s = store_.MoveOut(target); !s.Ok()) {
        // On failure the lock is kept only while a readable disc is loaded, as after a command.
        if (trayOpen_ || !problem_.empty()) ReleaseLocked();
        return s;
    }
    disc_ = Disc{};
    problem_.clear();
    trayOpen_ = true;
    MediumChanged(kMediaRemoval);
    dirty_ = true;
    ReleaseLocked();
    return {};
}

Status Drive::InsertFrom(const std::string& source, bool ifEmpty)
{
    std::lock_guard lock(mutex_);
    const HandoverEnd end{*this};
    if (auto s = AcquireForChange(); !s.Ok()) return s;
    if (prevent_) return Status::Error("medium removal is prevented on drive " + config_.Name + " (5/53/02)");
    if (ifEmpty && (disc_.Kind != MediumKind::None || !problem_.empty()))
        return Status::Error("drive " + config_.Name + " holds a disc (" +
                             (problem_.empty() ? DescribeDisc(disc_, store_.Folder()) : problem_) + ")");
    if (auto s = store_.MoveIn(source); !s.Ok()) {
        if (trayOpen_ || disc_.Kind == MediumKind::None) ReleaseLocked();
        return s;
    }
    Disc d;
    bool tray = false;
    std::string problem;
    // A shelf place without readable metadata becomes a damaged drive: the problem text is kept
    // and the drive released.
    if (!store_.Load(d, tray, problem)) {
        disc_ = Disc{};
        problem_ = problem.empty() ? "the disc from the shelf has no description" : problem;
        ReleaseLocked();
        return Status::Error(problem_);
    }
    disc_ = std::move(d);
    trayOpen_ = false;
    problem_.clear();
    shadow_.reset();
    MediumChanged(kNewMedia);
    dirty_ = true;
    SaveIfDirty();
    if (dirty_) return Status::Error("cannot save the disc of drive " + config_.Name);
    return {};
}

// Uses Acquire rather than AcquireForChange, so it never asks the holder to let go. When another
// process holds the drive, the metadata file is read without the lock and "in use" is reported as
// the problem, with the disc details still filled in.
DiscState Drive::State()
{
    std::lock_guard lock(mutex_);
    DiscState st;
    Disc disc;
    bool tray = false;
    if (Acquire()) {
        disc = disc_;
        tray = trayOpen_;
        st.Problem = problem_;
        if (trayOpen_ || disc_.Kind == MediumKind::None || !problem_.empty()) ReleaseLocked();
    } else {
        std::string problem;
        if (!store_.Load(disc, tray, problem)) disc = Disc{};
        st.Problem = problem.empty() ? store_.LockProblem() : problem;
    }
    st.TrayOpen = tray;
    st.Kind = disc.Kind;
    // Any other problem means the metadata cannot be trusted, so only tray and kind are reported.
    if (!st.Problem.empty() && st.Problem != "in use by another process") return st;
    st.Present = !tray && disc.Kind != MediumKind::None && !mediumRemoved_;
    if (disc.Kind == MediumKind::None) return st;
    static constexpr const char* kStatus[] = {"blank", "appendable", "complete", "other"};
    static constexpr const char* kSession[] = {"empty", "incomplete", "damaged", "complete"};
    st.Profile = disc.Medium().Profile;
    st.DiscStatus = kStatus[std::size_t(disc.DiscStatus())];
    st.SessionState = kSession[std::size_t(disc.LastSessionState())];
    st.Sessions = disc.SessionCount();
    st.Capacity = disc.Capacity;
    st.RecordedEnd = disc.IsOverwrite() ? disc.WrittenEnd : disc.RecordedEnd();
    st.Formatted = disc.IsOverwrite() ? disc.Formatted != 0 : disc.Capacity != Info(disc.Kind).Capacity;
    st.Erasable = disc.Medium().Erasable;
    for (const auto& v : disc.TrackViews()) {
        TrackState t;
        t.Number = v.Number;
        t.Session = v.Session;
        t.Start = v.Start;
        t.Size = v.Size;
        t.NextWritable = v.Nwa;
        t.Free = v.Free;
        t.LastRecorded = v.Lra;
        t.Blank = v.Blank;
        t.Reserved = v.Reserved;
        t.Closed = v.Closed;
        t.Invisible = v.Invisible;
        t.NwaValid = v.NwaValid;
        st.Tracks.push_back(t);
    }
    return st;
}

// Session 0 exports the whole recorded area. Session n runs from the start of its first track to
// the next writable address of its last one: tracks at 20000 (nwa 25000) and 25150 (nwa 30000)
// give [20000, 30000).
Status Drive::Export(const std::string& path, int session, ExistingFile existing)
{
    std::lock_guard lock(mutex_);
    if (!Acquire()) return Status::Error("drive " + config_.Name + ": " + store_.LockProblem());
    Status result;
    std::uint32_t from = 0, to = 0;
    if (!problem_.empty()) {
        result = Status::Error(problem_);
    } else if (disc_.Kind == MediumKind::None) {
        result = Status::Error("no disc in drive " + config_.Name);
    } else if (disc_.IsOverwrite()) {
        if (session > 1) result = Status::Error("an overwritable disc has one session");
        to = disc_.WrittenEnd;
    } else if (session == 0) {
        to = disc_.RecordedEnd();
    } else {
        bool found = false;
        for (const auto& t : disc_.Tracks)
            if (t.Session == session) {
                if (!found) from = t.Start;
                to = t.Nwa;
                found = true;
            }
        if (!found) result = Status::Error("the disc has no session " + std::to_string(session));
    }
    if (result.Ok()) result = store_.Export(path, from, to, existing);
    if (trayOpen_ || disc_.Kind == MediumKind::None || !problem_.empty()) ReleaseLocked();
    return result;
}

// ChangeMedium is acted on once and not kept in the stored faults. Toggling MediumRemoved raises
// the matching event. A silent change uses kNoMediaEvent, so no unit attention follows.
void Drive::SetFaults(const Faults& faults)
{
    std::lock_guard lock(mutex_);
    const bool wasRemoved = mediumRemoved_;
    faults_ = faults;
    faults_.ChangeMedium.reset();
    mediumRemoved_ = faults.MediumRemoved;
    if (wasRemoved && !mediumRemoved_) MediumChanged(kNewMedia);
    if (!wasRemoved && mediumRemoved_) MediumChanged(kMediaRemoval);
    // The swap to a blank disc of the given kind happens only when the drive could be locked and
    // its blocks discarded.
    if (faults.ChangeMedium && *faults.ChangeMedium != MediumKind::None && Acquire() && store_.Discard().Ok()) {
        disc_ = Disc::NewBlank(*faults.ChangeMedium, false);
        disc_.Generation = NewGeneration();
        trayOpen_ = false;
        problem_.clear();
        MediumChanged(faults.ChangeSilently ? kNoMediaEvent : kNewMedia);
        dirty_ = true;
        SaveIfDirty();
    }
}

void Drive::SetBusyMilliseconds(unsigned ms)
{
    std::lock_guard lock(mutex_);
    busyMs_ = ms;
}

// Resets the buffer model so simulation starts with an empty buffer and no drain time carried
// over.
void Drive::SetSimulatedSpeed(bool on)
{
    std::lock_guard lock(mutex_);
    simulate_ = on;
    bufferLevel_ = 0;
    lastDrain_ = {};
}

std::vector<LogEntry> Drive::Log()
{
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void Drive::ClearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void Drive::Release()
{
    std::lock_guard lock(mutex_);
    ReleaseLocked();
}

// Gives, for example, "CDB 12 00 00 00 24 00 | data 36 in | status 00". Flag bits 0x08 mean in and
// 0x10 out; both or neither give "-". Sense such as "5/20/00" is appended only for CHECK
// CONDITION.
std::string LogEntry::Text() const
{
    std::string line = "CDB";
    char buf[64];
    for (const auto b : Cdb) {
        std::snprintf(buf, sizeof buf, " %02X", b);
        line += buf;
    }
    const char* dir = (Flags & 0x18) == 0x08 ? "in" : (Flags & 0x18) == 0x10 ? "out" : "-";
    std::snprintf(buf, sizeof buf, " | data %u %s | status %02X", DataLength, dir, Status);
    line += buf;
    if (Status == kStatusCheckCondition) {
        std::snprintf(buf, sizeof buf, " | sense %X/%02X/%02X", SenseKey, Asc, Ascq);
        line += buf;
    }
    return line;
}

}  // namespace kav::vdrive
