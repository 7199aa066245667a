// In-process interface of the virtual MMC drive, for the kavrello-vdrive tool and for tests.
// The engine never uses this header: it reaches the drive only through the two ASPI entry
// points (platform/Aspi.h), exactly as it would reach a real drive.
//
// All functions are thread-safe and act on the process-wide set of drives that the ASPI entry
// points serve, so a test can insert a disc here and burn it through SendASPI32Command.
// Drives are loaded from the home folder on first use:
//   $KAVRELLO_VDRIVE_HOME, else $XDG_DATA_HOME/kavrello/vdrive, else
//   ~/.local/share/kavrello/vdrive.
// The home holds "drives.conf" (optional; without it there is one default drive "vdrive0"
// that reads and writes every medium) and one folder per drive with its disc:
// "disc.meta" (small versioned text), "disc.data" (sparse, 2048 bytes per block) and "lock".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::vdrive {

enum class MediumKind : std::uint8_t {
    None,
    CdRom,
    CdR,
    CdRw,
    DvdRom,
    DvdR,
    DvdRwRestricted,
    DvdRwSequential,
    DvdPlusR,
    DvdPlusRDl,
    DvdPlusRw,
    DvdRam,
    BdRom,
    BdR,
    BdRe,
    HdDvdRom,
    HdDvdR,
    HdDvdRam,
    DdcdRom,
    DdcdR,
    DdcdRw,
};

// Names used by the tool and the configuration: "cd-rom", "cd-r", "cd-rw", "dvd-rom",
// "dvd-r", "dvd-rw-ro" (restricted overwrite), "dvd-rw" (sequential), "dvd+r", "dvd+r-dl",
// "dvd+rw", "dvd-ram", "bd-rom", "bd-r", "bd-re", "hd-dvd-rom", "hd-dvd-r", "hd-dvd-ram", "ddcd-rom",
// "ddcd-r", "ddcd-rw".
std::optional<MediumKind> MediumFromName(std::string_view name);
std::string_view MediumName(MediumKind kind);
std::vector<MediumKind> AllMedia();

// Result of an operation: empty message = success.
struct Status {
    std::string Message;
    bool Ok() const { return Message.empty(); }
    static Status Error(std::string message) { return Status{std::move(message)}; }
};

// One configured drive ("[drive NAME]" section of drives.conf).
struct DriveConfig {
    std::string Name = "vdrive0";  // folder name in the home; letters, digits, '-', '_'
    std::string Vendor = "KAVRELLO";       // INQUIRY vendor, at most 8 characters
    std::string Product = "Virtual Burner";  // at most 16
    std::string Revision = "1.00";           // at most 4
    std::uint8_t HaId = 0, Target = 0, Lun = 0;  // SCSI address on the ASPI route
    char Letter = 'V';                           // drive letter of the disk-information request
    std::vector<MediumKind> Reads;   // media it reads; empty = all
    std::vector<MediumKind> Writes;  // media it writes; empty = all writable ones
    bool TestWrite = true;           // simulated writing on CD-R/RW and DVD-R/RW
    bool UnderrunProtection = true;  // BUFE, page 2Ah byte 4 bit 7, vendor page 30h
    std::uint32_t BufferKiB = 4096;  // drive buffer
    // Fastest write and read speeds in kB/s (0 = no limit): the speeds of each medium above
    // them are not offered (the slowest always is).
    std::uint32_t WriteSpeedLimit = 0, ReadSpeedLimit = 0;
};

struct InsertOptions {
    bool Formatted = false;  // DVD+RW, BD-RE, BD-R: insert already formatted
    std::string Image;       // ROM media (or any sequential medium): pressed/recorded with this
                             // file as one closed session (finalized)
    bool IfEmpty = false;    // refuse while a disc is in the drive or on its tray
};

struct TrackState {
    int Number = 0, Session = 0;
    std::uint32_t Start = 0, Size = 0, NextWritable = 0, Free = 0, LastRecorded = 0;
    bool Blank = false, Reserved = false, Closed = false, Invisible = false, NwaValid = false;
};

struct DiscState {
    bool Present = false;
    bool TrayOpen = false;
    MediumKind Kind = MediumKind::None;
    std::uint16_t Profile = 0;
    std::string DiscStatus;     // "blank", "appendable", "complete", "other"
    std::string SessionState;   // "empty", "incomplete", "complete"
    int Sessions = 0;           // as READ DISC INFORMATION counts them
    std::uint32_t Capacity = 0;     // user blocks of the medium (formatted size when formatted)
    std::uint32_t RecordedEnd = 0;  // first block after the last recorded block
    bool Formatted = false;
    bool Erasable = false;
    std::vector<TrackState> Tracks;  // including the invisible track when there is one
    std::string Problem;             // why the disc cannot be loaded (damaged or newer files)
};

struct LogEntry {
    std::vector<std::uint8_t> Cdb;
    std::uint32_t DataLength = 0;
    std::uint8_t Flags = 0;        // SRB_Flags as sent
    std::uint8_t Status = 0;       // SCSI status: 00h good, 02h check condition, 08h busy
    std::uint8_t SenseKey = 0, Asc = 0, Ascq = 0;
    std::string Text() const;      // one readable line
};

struct Faults {
    int Busy = 0;                   // next N commands end with status BUSY
    int NotReady = 0;               // next N medium commands end with 2/04/01
    std::optional<std::uint32_t> WriteErrorLba;  // WRITE covering it: 3/0C/00
    std::optional<std::uint32_t> ReadErrorLba;   // READ covering it: 3/11/00
    bool MediumRemoved = false;     // medium vanishes (2/3A/01) until cleared
    // Another disc is put in at once, a blank of this kind, even while the medium is locked in
    // (a tray forced open, say): the next command gets 6/28/00 and the media event reports a new medium,
    // unless ChangeSilently (a host that took both before the program could see them). Applied
    // once by SetFaults, not kept.
    std::optional<MediumKind> ChangeMedium;
    bool ChangeSilently = false;
};

// Home folder of the process-wide set; changing it releases every loaded drive (their locks
// and files). Tests point it at a temporary folder.
void SetHome(const std::string& path);
std::string Home();
// Release every loaded drive: state saved, locks dropped. The next use loads them again.
void Release();

std::vector<DriveConfig> Drives(std::string* error = nullptr);
Status CreateDrive(const DriveConfig& config);

Status Insert(const std::string& drive, MediumKind kind, const InsertOptions& options = {});
Status Eject(const std::string& drive);   // opens the tray; the disc stays on it
Status Load(const std::string& drive);    // closes the tray with the disc that is on it
Status Remove(const std::string& drive);  // takes the disc off the tray and deletes its files
DiscState State(const std::string& drive);

// The shelf keeps discs by name in the home ("shelf/NAME"), so that several burnt discs can be
// kept and loaded again. Shelve moves the disc in the drive or on its tray there (the tray is
// left open and empty); InsertFromShelf loads it into the drive, the tray closed.
struct ShelfDisc {
    std::string Name;
    std::string Description;  // medium, status, sessions, volume label
};
Status Shelve(const std::string& drive, const std::string& name);
Status InsertFromShelf(const std::string& drive, const std::string& name, bool ifEmpty = false);
std::vector<ShelfDisc> Shelf();
// "dvd+r, appendable, 2 sessions, label \"BACKUP\"": what a user needs to recognise a disc.
std::string DescribeDisc(const std::string& drive);
// Writes the recorded blocks of one session (1..n), or with session 0 the user data area from
// block 0 to the end of the recorded data (gaps between sessions as zeros), to `path`.
// The drive's own files are never written over; an existing file is replaced only with
// ExistingFile::Replace (else "PATH exists").
enum class ExistingFile { Refuse, Replace };
Status ExportImage(const std::string& drive, const std::string& path, int session = 0,
                   ExistingFile existing = ExistingFile::Replace);

Status SetFaults(const std::string& drive, const Faults& faults);
// Duration of long operations started with the immediate bit (and of tray loading):
// "not ready, operation in progress" is reported for this long. Default 200 ms, or
// $KAVRELLO_VDRIVE_BUSY_MS.
Status SetBusyMilliseconds(const std::string& drive, unsigned milliseconds);
// Simulated speed: WRITE and READ take as long as the current speed needs and the drive
// buffer fills and drains. Off by default, or on with $KAVRELLO_VDRIVE_SIMULATE_SPEED=1.
Status SetSimulatedSpeed(const std::string& drive, bool on);
std::vector<LogEntry> CommandLog(const std::string& drive);
Status ClearCommandLog(const std::string& drive);

}  // namespace kav::vdrive
