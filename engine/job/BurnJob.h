// One burn of a folder to the disc in the selected drive, from the user's choices to the
// ejected disc: load the folder, the refusals before anything is written, identical files
// stored once, prepare, burn, the settle wait, verify, eject. The command line and the window
// each run it and show what it reports; neither carries a step of the sequence.
//
// The job never prints and never touches a widget: everything it has to say goes through one
// listener (IBurnJobListener) as typed events, and the one question it asks (the disc holds
// data: overwrite it?) goes through the same listener.
//
// Threads: the job lives on the component's owner thread. Start runs the quick steps at once
// (checks, loading the folder) and starts the first long one; from then on the job is driven
// by the component's done events, which the front end hands over (WriteDone, VerifyDone,
// SmartReferencesDone: the front end's handlers of OnWriteDone, OnVerifyDone and
// OnGenerateSmartReferencesDone stay its own, since other work of the front end ends through
// them too), and by Tick, which the front end calls a few times a second from its loop or
// timer (progress figures, the settle wait, the eject's retries). Nothing in the job waits:
// the settle wait and the eject are polls spread over ticks, so Abort ends them at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/component/DiscBurner.h"

namespace kav {

// The file systems of an image, in the order of the window's list and of the command line's
// words: iso9660, joliet, udf, joliet-udf.
enum class TFileSystems : std::uint8_t { Iso9660, Joliet, Udf, JolietUdf };

// "iso9660", "joliet", "udf", "joliet-udf"; none for another word.
std::optional<TFileSystems> FileSystemsFromWord(std::string_view word);
// The window's list entry 0..3; none for another index (no entry selected).
std::optional<TFileSystems> FileSystemsFromIndex(int index);
// Sets the component's ISO9660v1999FS, JolietFileSystem and UDFBridge for the choice.
void ApplyFileSystems(TDiscBurner& burner, TFileSystems choice);

// What the user chose for one burn.
struct TBurnRequest {
    std::u16string Folder;  // whose contents go on the disc (or the folder holding VIDEO_TS)
    // None: the component's flags stay as they are.
    std::optional<TFileSystems> FileSystems = TFileSystems::Joliet;
    std::optional<std::u16string> Label;  // none: the folder's name
    bool KeepLabel = false;               // the component's label stays as it is
    std::string BootImage;                // empty: none
    std::uint32_t CacheMiB = 0;  // the packet ring in MiB; 0 leaves the component's size

    bool IdenticalFilesOnce = false;
    bool FollowLinks = false;
    bool Video = false;  // a DVD-Video folder: VIDEO_TS laid out for players, with UDF
    // Add a session that keeps the last one's files (a blank disc has none to keep), and the
    // folder of the disc ('/'-separated) that receives the folder's contents.
    bool Append = false;
    std::string Into;
    // How the last session is read into the tree (SessionNo 0, DestPath "\\"); unset: the
    // component's ImportSessionW. Negative when refused, with the component's error.
    std::function<std::int32_t(TDiscBurner& burner, std::uint32_t SessionNo, const std::u16string& DestPath)>
        ImportSession;
    // A factor of 1x (4, 8 ...); 0 for the drive's highest; none to leave the drive's speed
    // as it is. A factor outside 0..100 is refused.
    std::optional<double> Speed;
    bool TestWrite = false;
    bool Finalize = false;
    bool Verify = false;
    bool StopVerifyAtFirstMismatch = false;
    bool Eject = false;
    bool EjectImmediate = false;
    // Whether a verification that found differences still ejects the disc.
    bool EjectAfterFailedVerify = false;
    // A rewritable disc's volume may be replaced without asking.
    bool OverwriteAllowed = false;
    // The folder's size as the user was shown it, in MiB: refused at once when larger than the
    // room left (only when identical files are not stored once: those may make it fit).
    std::optional<double> ExpectedMiB;

    // An image file written unchanged instead of the folder: no folder is loaded, the room and
    // what the disc holds are the component's to refuse, and the drive's speed, test write and
    // closing stay as the component has them. The medium refusals, the settle wait, verify and
    // eject as for a folder.
    std::u16string Image;
    // How the image file is written; unset: the component's BurnISOImageW. False when refused.
    std::function<bool(TDiscBurner& burner, const std::u16string& FileName)> BurnImage;
};

enum class TJobStep : std::uint8_t { Checking, Loading, FindingIdenticalFiles, Writing, Settling, Verifying, Ejecting, Erasing };

enum class TJobOutcome : std::uint8_t { Succeeded, Refused, Failed, Interrupted };

// Why a burn was refused before anything was written.
enum class TJobRefusal : std::uint8_t {
    None,
    NoMedium,            // Reason: why, from the drive
    DriveCannotWrite,    // this drive does not write the medium
    DiscTakesNoMoreData,
    BadSpeed,
    TestWriteRecords,     // the drive would record instead of simulating
    DiscHoldsData,        // Volume: what is on it; not to be overwritten
    NotEnoughRoom,        // ImageBlocks > FreeBlocks (or the expected size)
    FolderMissing,        // Reason: the system's words
    FolderNotAdded,       // Error: why
    BootImageRefused,
    IdenticalFilesInVideo,
    NoVideoTs,
    NotVideoDvd,          // Reason: what is wrong
    IntoNotCreated,
    SessionNotCarried,    // the last session cannot be imported (error number says why)
    NotErasable,          // Reason: what the disc is
    DriveBusy,            // another operation uses the drive
};

// A note for the user: from the component (names changed, sources left out), or the label cut.
struct TJobWarning {
    std::u16string Text;
    bool FromComponent = true;
};

enum class TJobInfo : std::uint8_t {
    SessionImported,       // Session, Entries
    FolderLoaded,          // the folder is in the image tree
    IdenticalFilesStored,  // SavedBytes
    WriteStarted,
    Written,               // the write succeeded
    Settling,              // waiting for the drive to become ready before verifying
    VerifyStarted,
    Verified,              // the verification's figures
    Ejected,
    EraseStarting,         // the erase is about to be asked of the drive
};

struct TJobInformation {
    TJobInfo Kind;
    TMedium Medium = mtUNKNOWN;  // Written: the medium written
    std::int32_t Session = 0;
    std::int32_t Entries = 0;
    std::int64_t SavedBytes = 0;
    // Verified: the files compared, those that differ, the sectors read and the time taken.
    std::uint32_t FilesChecked = 0;
    std::uint32_t FilesFailed = 0;
    bool AnyFailed = false;
    std::uint32_t Blocks = 0;
    double Seconds = 0;
};

// Every figure of the progress of the step under way.
struct TJobProgress {
    TJobStep Step = TJobStep::Checking;
    std::uint16_t Status = 0;  // ComponentStatus
    std::uint32_t Done = 0;    // sectors written, verified or examined
    std::uint32_t Total = 0;
    double BytesPerSecond = 0;  // over the last seconds (writing) or since the start (verifying)
    double OneXKilobytes = 0;   // of the medium
    double DriveBufferPercent = 0;
    double RingPercent = 0;
    std::optional<std::uint32_t> SecondsLeft;
    std::uint32_t FilesChecked = 0;
    std::uint32_t FilesFailed = 0;
};

struct TJobError {
    std::uint32_t Number = 0;
    std::u16string Text;    // the component's text (ErrorStringW)
    std::string NarrowText; // the same in the narrow form (ErrorString)
    std::string Detail;     // the drive's sense in words, or empty
    std::u16string File;    // the file the error names
    int SystemError = 0;
};

struct TJobEnd {
    TJobOutcome Outcome = TJobOutcome::Succeeded;
    TJobStep Step = TJobStep::Checking;  // where it ended
    TJobRefusal Refusal = TJobRefusal::None;
    std::u16string Reason;  // the refusal in words
    TJobError Error;        // of a failed step (and of a refused import)
    std::optional<TDiscVolume> Volume;
    TMedium Medium = mtUNKNOWN;
    bool StepStarted = false;  // the step's operation had started (else it was refused)
    std::uint32_t ImageBlocks = 0;
    std::uint32_t FreeBlocks = 0;
    std::int64_t FailedBlock = -1;
    bool SomethingWritten = false;  // a failed write left part of the image on the disc
    // The verification's figures, when it ran.
    std::uint32_t FilesChecked = 0;
    std::uint32_t FilesFailed = 0;
    std::uint32_t VerifiedBlocks = 0;
    double VerifySeconds = 0;
    // An erase that stopped: blocks EraseNextBlock .. EraseEndBlock - 1 still hold old data
    // (both 0 when it had not begun to overwrite).
    std::uint32_t EraseNextBlock = 0;
    std::uint32_t EraseEndBlock = 0;
};

// The error the component left, read (and so cleared) with everything a message needs.
[[nodiscard]] TJobError TakeError(TDiscBurner& burner);

class IBurnJobListener {
public:
    virtual ~IBurnJobListener() = default;
    virtual void Information(const TJobInformation& info) = 0;
    virtual void Warning(const TJobWarning& warning) = 0;
    virtual void Progress(const TJobProgress& progress) = 0;
    // One per file compared; Interrupted when the user's abort cut it short (then it is not known
    // to be bad).
    virtual void FileVerified(std::int32_t FileId, bool Failed, bool Interrupted) = 0;
    // The rewritable disc holds a volume a new one would hide: true to overwrite it.
    virtual bool AskOverwrite(const TDiscVolume& volume) = 0;
    // Once, at the end; the job is idle then.
    virtual void Finished(const TJobEnd& end) = 0;
};

// Loads a folder into the component's image as the request says (file systems, label, boot
// image, DVD-Video placement, session import, the destination folder), and lays it out. For
// the burn and for an image file alike. The refusal (or None) and the listener has had the
// warnings. `importSession` says whether the disc's last session goes in first.
[[nodiscard]] TJobEnd LoadFolder(TDiscBurner& burner, const TBurnRequest& request, IBurnJobListener& listener,
                                 bool importSession);

// The figures of a disc write as the progress line shows them, sampled over the last seconds:
// shared by the burn of a folder and of an image file.
class TWriteMeter {
public:
    TWriteMeter(TDiscBurner& burner, TMedium medium) : burner_(burner), medium_(medium) {}
    TJobProgress Sample();

private:
    TDiscBurner& burner_;
    TMedium medium_;
    struct TSample {
        std::chrono::steady_clock::time_point At;
        std::uint32_t Blocks;
    };
    std::deque<TSample> samples_;
};

class TBurnJob {
public:
    TBurnJob(TDiscBurner& burner, IBurnJobListener& listener) : burner_(burner), listener_(listener) {}
    TBurnJob(const TBurnJob&) = delete;
    TBurnJob& operator=(const TBurnJob&) = delete;

    // Checks, loads and starts the burn. False when it ended already (Finished has come).
    bool Start(TBurnRequest request);
    bool Running() const { return running_; }
    // The user's stop: the running operation is aborted, a wait ends.
    void Abort();
    bool Aborted() const { return aborted_; }
    // The step under way (the last one after the end).
    TJobStep Step() const { return step_; }
    // What the job runs (or ran last).
    const TBurnRequest& Request() const { return request_; }

    // The component's done events, handed over by the front end while the job runs.
    void WriteDone(bool failed);
    void VerifyDone(std::int32_t FileId, bool failed);
    void SmartReferencesDone(bool failed);
    // A few times a second from the front end's loop or timer.
    void Tick();

private:
    using TClock = std::chrono::steady_clock;
    void StartWrite();
    void StartVerify();
    void StartEject();
    void Finish(TJobEnd end);
    void Refuse(TJobRefusal why, std::u16string reason = {});
    void FailStep(bool started);
    void AfterWrite();
    void AfterVerify();
    void AfterSmartReferences();
    void ContinueAfterLoad();
    void EmitWarnings();

    TDiscBurner& burner_;
    IBurnJobListener& listener_;
    TBurnRequest request_;
    TMedium medium_ = mtUNKNOWN;
    TJobStep step_ = TJobStep::Checking;
    bool running_ = false;
    bool aborted_ = false;
    bool holding_ = false;
    TClock::time_point stepStart_{};
    TClock::time_point deadline_{};
    TClock::time_point nextTry_{};
    std::uint32_t checked_ = 0;
    std::uint32_t failed_ = 0;
    std::optional<TWriteMeter> meter_;
    bool winding_ = false;  // the operation reported its end; its threads still unwind
    bool stepFailed_ = false;
    bool anyFailed_ = false;
    TJobEnd end_;
};

}  // namespace kav
