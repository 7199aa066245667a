// One virtual drive: identity, tray, the disc in it, the drive's mode pages and speeds, unit
// attention and media events, long operations in progress, fault injection and the command
// log. Execute answers one SCSI command as an MMC drive does; every public function takes the
// drive's lock, so commands may come from several threads.
#pragma once

#include "vdrive/Disc.h"
#include "vdrive/DiscStore.h"
#include "vdrive/FileHandle.h"
#include "vdrive/Sense.h"
#include "vdrive/VirtualDrive.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kav::vdrive {

// Media event codes of GET EVENT STATUS NOTIFICATION, media class (byte 4 bits 3-0).
enum MediaEvent : std::uint8_t {
    kNoMediaEvent = 0,
    kEjectRequest = 1,
    kNewMedia = 2,
    kMediaRemoval = 3,
    kMediaChanged = 4,
};

// SCSI status bytes (SAM-4).
inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;
inline constexpr std::uint8_t kStatusBusy = 0x08;
inline constexpr std::uint8_t kStatusReservationConflict = 0x18;

// The longest cue sheet taken (CD Mastering feature): lead-in, 99 tracks with two indexes,
// lead-out, and catalogue and ISRC entries.
inline constexpr std::uint32_t kMaxCueSheet = 0x1000;

std::array<Byte, 12> Page01Defaults();

// Medium, status, sessions and the volume label of a disc kept in `folder`.
std::string DescribeDisc(const Disc& disc, const std::string& folder);

class Drive {
public:
    Drive(DriveConfig config, std::string folder);
    ~Drive();

    struct Outcome {
        std::uint8_t Status = kStatusGood;
        Sense SenseData;
    };
    // Executes one command. `data` is the caller's buffer, read for data-out commands and
    // filled for data-in commands; `flags` are the request's direction flags (for the log).
    Outcome Execute(std::span<const Byte> cdb, std::span<Byte> data, std::uint8_t flags);

    const DriveConfig& Config() const { return config_; }
    bool Reads(MediumKind kind) const;
    bool Writes(MediumKind kind) const;

    Status Insert(MediumKind kind, const InsertOptions& options);
    Status Eject();
    Status Load();
    Status Remove();
    Status Shelve(const std::string& target);
    Status InsertFrom(const std::string& source, bool ifEmpty);
    std::string Describe();
    DiscState State();
    Status Export(const std::string& path, int session, ExistingFile existing);
    void SetFaults(const Faults& faults);
    void SetBusyMilliseconds(unsigned ms);
    void SetSimulatedSpeed(bool on);
    std::vector<LogEntry> Log();
    void ClearLog();
    // Saves the disc and lets other processes open the drive.
    void Release();

private:
    struct Cmd {
        std::span<const Byte> Cdb;
        std::span<Byte> Data;
        std::uint8_t Op = 0;
    };
    using Handler = Sense (Drive::*)(Cmd&);
    struct CommandInfo {
        std::uint8_t Op;
        std::uint8_t CdbLength;
        unsigned Flags;
        Handler Fn;
    };
    static const CommandInfo* Find(std::uint8_t op);
    static std::span<const CommandInfo> Commands();

    // State and files.
    bool Acquire();
    // For a change of the disc asked for by the user (insert, eject, ...): when another
    // process has the drive, asks it to let go, as a drive's button does, and waits for it.
    Status AcquireForChange();
    // The holder's side: answers a pending request between commands, or from the watcher
    // thread while the program using the drive is idle.
    void ServiceRequest();
    struct HandoverEnd {
        Drive& D;
        ~HandoverEnd();
    };
    void StartWatcher();
    void StopWatcher();
    void Watch();
    // Saves the disc description when a command changed it; with `writes` also after plain
    // WRITEs (at SYNCHRONIZE CACHE, eject and release), so that a burn is not slowed by a
    // metadata save per packet.
    void SaveIfDirty(bool writes = false);
    void ReleaseLocked();
    bool MediumPresent() const;
    Sense NoMediumSense() const;
    void MediumChanged(MediaEvent event);
    Status InsertDisc(Disc disc);
    // Long operations: "not ready, operation in progress" until the time has passed.
    void StartBusy(const Sense& s);
    // Called by a handler: the operation starts when the command has completed.
    void RequestBusy(const Sense& s);
    bool Busy(Sense& s);
    // Simulated speed.
    void Transfer(std::uint64_t bytes, bool writing);
    void DrainBuffer();
    std::uint16_t CurrentWriteSpeed() const;
    std::uint16_t CurrentReadSpeed() const;
    std::vector<std::uint16_t> WriteSpeedList() const;
    std::vector<std::uint16_t> ReadSpeedList() const;
    std::uint16_t MaxReadSpeed() const;
    std::uint32_t BufferBytes() const;
    const Disc& WriteView() const { return shadow_ ? *shadow_ : disc_; }
    bool Simulating() const;

    static Sense Reply(Cmd& c, std::span<const Byte> reply, std::uint32_t allocation);

    // Queries (Queries.cpp).
    Sense TestUnitReady(Cmd&);
    Sense RequestSense(Cmd&);
    Sense Inquiry(Cmd&);
    Sense GetConfiguration(Cmd&);
    Sense ModeSense(Cmd&);
    Sense ModeSelect(Cmd&);
    Sense ReadDiscInformation(Cmd&);
    Sense ReadTrackInformation(Cmd&);
    Sense ReadToc(Cmd&);
    Sense FullToc(Cmd&);
    Sense ReadFormatCapacities(Cmd&);
    Sense ReadCapacity(Cmd&);
    Sense GetEventStatus(Cmd&);
    Sense ReadBufferCapacity(Cmd&);
    Sense ReadBuffer(Cmd&);
    Sense ReadDiscStructure(Cmd&);
    Sense GetPerformance(Cmd&);
    std::vector<Byte> Page2A(bool defaults) const;
    std::vector<Byte> Page05(std::uint8_t control) const;
    std::vector<Byte> Page30(std::uint8_t control) const;
    std::vector<Byte> Page01(std::uint8_t control) const;
    std::vector<std::vector<Byte>> Features() const;
    Sense SelectPage05(std::span<const Byte> page);

    // Recording and control (Recording.cpp).
    Sense Read10(Cmd&);
    Sense Write10(Cmd&);
    bool StoreCueBlocks(std::uint32_t lba, std::uint32_t count, std::span<const Byte> data);
    Sense SendCueSheet(Cmd&);
    Sense SendOpcInformation(Cmd&);
    Sense SynchronizeCache(Cmd&);
    Sense CloseTrackSession(Cmd&);
    Sense Blank(Cmd&);
    Sense FormatUnit(Cmd&);
    Sense ReserveTrack(Cmd&);
    Sense SendDvdStructure(Cmd&);
    Sense SetStreaming(Cmd&);
    Sense SetCdSpeed(Cmd&);
    Sense StartStopUnit(Cmd&);
    Sense PreventAllow(Cmd&);
    Sense RezeroUnit(Cmd&);
    Sense Seek(Cmd&);

    std::mutex mutex_;
    DriveConfig config_;
    DiscStore store_;
    Disc disc_;                   // Kind None: no disc in the drive
    std::optional<Disc> shadow_;  // write addresses of a test write (simulation records nothing)
    bool trayOpen_ = false;
    bool loaded_ = false;         // state read from the files
    std::string problem_;         // the disc files were refused
    bool dirty_ = false;          // the disc description changed
    bool pendingWrites_ = false;  // written blocks not yet in the saved description
    std::chrono::steady_clock::time_point lastSave_{};
    bool unitAttention_ = false;
    MediaEvent mediaEvent_ = kNoMediaEvent;  // GESN media event not yet reported
    bool prevent_ = false;
    bool mediumRemoved_ = false;   // fault: medium gone
    std::array<Byte, 52> page05_{};  // the write parameters page as selected
    WriteParams wp_;
    bool vendorBufe_ = true;       // vendor page 30h
    std::array<Byte, 12> page01_{};  // read/write error recovery page as selected
    std::uint32_t requestedRead_ = 0xFFFF, requestedWrite_ = 0xFFFF;
    using Clock = std::chrono::steady_clock;
    Clock::time_point busyStart_{}, busyUntil_{};
    Sense busySense_;
    bool busyPending_ = false;
    unsigned busyMs_ = 200;
    bool simulate_ = false;
    double bufferLevel_ = 0;
    Clock::time_point lastDrain_{};
    Faults faults_;
    std::deque<LogEntry> log_;
    UniqueFd handover_;           // held while this process takes the drive from another
    bool handoverBlocked_ = false;  // the last Acquire met another process's handover
    std::string lastAnswered_;
    Clock::time_point lastWrite_{};
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool stopWatch_ = false;
    UniqueFile logFile_;
};

}  // namespace kav::vdrive
