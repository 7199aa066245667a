/*
 * Owns a disc burner and the window object it reports to, and drives its long operations from the
 * command line. OpenDrive must succeed before anything else: it loads the drive library and
 * selects a drive. Run and RunSteps then loop, dispatching the window's messages every 50 ms until
 * the operation ends. A signal flag turns Ctrl-C into one abort request, and a progress line is
 * redrawn on stderr. Job callbacks arrive through the runner and are printed or passed on to the
 * listener set by ListenWith, and warnings and failures are printed escaped, each with the
 * program's prefix.
 */
#include "cli/Runner.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/TerminalText.h"
#include "engine/component/MediumTable.h"
#include "engine/component/Errors.h"
#include <optional>
#include "engine/device/Waits.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

// Update without force skips any call that comes sooner than this after the last redraw, so the
// text function runs at most four times a second.
constexpr auto kRedraw = std::chrono::milliseconds(250);
// Each loop turn waits at most this long for window messages before it checks the interrupt flag
// and redraws, so an interrupt is acted on within about this time.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Written from a signal handler, so it is a volatile sig_atomic_t, the type the language lets a
// handler assign.
volatile std::sig_atomic_t gInterrupted = 0;

// C linkage for std::signal; it only sets the flag, and the owner loop does the aborting outside
// the handler.
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

// Ctrl-C and SIGTERM set a flag for the owner loop while an operation runs; the previous
// handlers come back afterwards.
class TInterruptScope {
public:
    // Clearing the flag first keeps an interrupt left from an earlier operation from aborting this
    // one.
    TInterruptScope()
    {
        gInterrupted = 0;
        previousInt_ = std::signal(SIGINT, OnInterrupt);
        previousTerm_ = std::signal(SIGTERM, OnInterrupt);
    }
    // The flag is not cleared here, so InterruptRequested still reports an interrupt after the
    // operation has ended.
    ~TInterruptScope()
    {
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
    }
    // A copy would restore the previous handlers a second time when it is destroyed.
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;
    bool Interrupted() const { return gInterrupted != 0; }

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

// A single letter selects by drive letter, upper-cased, so "e" selects 'E'. Otherwise it must be
// one to three decimal digits, so "2" selects index 2 if fewer than DeviceCount devices are not
// exceeded. Empty text, longer text and any other character give false, and the length check means
// std::stoul never sees text it would throw on.
bool SelectDrive(TDiscBurner& burner, const std::string& drive)
{
    if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0])))
        return burner.SelectDeviceByLetter(char(std::toupper(static_cast<unsigned char>(drive[0]))));
    if (drive.empty() || drive.size() > 3 || drive.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long index = std::stoul(drive);
    return index < burner.DeviceCount() && burner.SelectDevice(std::uint8_t(index));
}

}  // namespace

// One line on a terminal, redrawn in place; nothing when stderr is not a terminal.
class TProgressLine {
public:
    // Disabled without a text function or when stderr (descriptor 2) is not a terminal, so
    // redirected output gets no carriage returns.
    explicit TProgressLine(std::function<std::string()> text) : text_(std::move(text)), enabled_(text_ && IsTerminal(2)) {}
    // Ends a drawn line with a newline, so the next output starts on a line of its own.
    // CloseProgressLine relies on this when it destroys the line.
    ~TProgressLine()
    {
        if (drawn_)
            std::fputc('\n', stderr);
    }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // last_ starts at the clock's epoch, so the first call always draws. Force skips only the time
    // check, not the terminal check.
    void Update(bool force = false)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < kRedraw)
            return;
        last_ = now;
        std::string line = text_();
        // Padding example: after a 40-character line, a 32-character one gets 8 blanks. width_
        // then records 32, the unpadded length.
        const std::size_t width = line.size();
        if (width < width_)
            line.append(width_ - width, ' ');  // wipe what a longer line left
        width_ = width;
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    std::function<std::string()> text_;
    bool enabled_;
    bool drawn_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// The options write straight into choice, so choice must stay alive until the command line has
// been parsed and the command has run.
void AddDriveOptions(CLI::App* command, TDriveChoice& choice)
{
    command->add_option("--drive", choice.Drive, "Drive index (see devices) or drive letter; default 0");
    command->add_flag("--virtual", choice.VirtualOnly, "Use the virtual drive only, never a real one");
    command->add_option("--debug-log", choice.DebugLog, "Write a SCSI debug log to this file");
}

void AddImageOptions(CLI::App* command, TImageChoice& choice)
{
    command->add_option("--fs", choice.FileSystem, "File systems: iso9660, joliet (default), udf, joliet-udf")
        ->check(CLI::IsMember({"iso9660", "joliet", "udf", "joliet-udf"}));
    command->add_option("--label", choice.Label, "Volume label (default: the folder's name)")
        ->each([&choice](const std::string&) { choice.LabelGiven = true; });
    command->add_option("--boot", choice.Boot,
                        "El Torito boot image: a 2048-byte boot sector or a 1.2/1.44/2.88 MB diskette image");
    // The parser rejects any value outside 1 to 4095 before the request is built.
    command->add_option("--cache", choice.CacheMiB, "Packet ring size in MiB for a disc (default 32, at least 2); an image file takes 2")
        ->check(CLI::Range(1u, 4095u));
    command->add_flag("--dedup", choice.Dedup, "Store files with identical content once");
    command->add_flag("--follow-links", choice.FollowLinks,
                      "Burn the content of symbolic links that lead outside the folder (default: left out)");
}

// Returns the status it is given, so callers can end with return Fail(...).
int Fail(const std::string& text, int status)
{
    std::fprintf(stderr, "kavrello-cli: %s\n", text.c_str());
    return status;
}

// One decimal place, from BlocksToMegabytes of the sector count.
std::string Megabytes(std::uint64_t sectors)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", BlocksToMegabytes(sectors));
    return text;
}

TRunner::TRunner() : burner_(&owner_) {}


// Both a failed library load and an empty device list give the same message, worded for --virtual
// or for real drives.
bool TRunner::OpenDrive(const TDriveChoice& choice)
{
    if (!burner_.InitializeASPI(choice.VirtualOnly, "", choice.DebugLog) || burner_.DeviceCount() == 0) {
        Fail(choice.VirtualOnly ? "no virtual drive (is the drive library beside the program?)"
                                : "no drive found (no optical drive and no usable drive library)");
        return false;
    }
    if (!SelectDrive(burner_, choice.Drive)) {
        Fail("no drive " + choice.Drive + " (see: kavrello-cli devices" + (choice.VirtualOnly ? " --virtual)" : ")"));
        return false;
    }
    // Tests on the virtual drive may run the drive's pauses (the 5-second polls of a closing
    // disc) faster; a real drive always gets its full time.
    if (const char* scale = std::getenv("KAVRELLO_VDRIVE_TIME_SCALE"); scale != nullptr && !burner_.UsingPassThrough())
        SetDriveTimeScale(std::strtod(scale, nullptr));
    return true;
}

// Only copies the choices. The label is set only when --label was given, otherwise the request
// keeps its own default.
TBurnRequest TRunner::Request(const std::string& folder, const TImageChoice& choice)
{
    TBurnRequest request;
    request.Folder = WidePath(folder);
    request.FileSystems = FileSystemsFromWord(choice.FileSystem);
    if (choice.LabelGiven) request.Label = WidePath(choice.Label);
    request.BootImage = choice.Boot;
    request.CacheMiB = choice.CacheMiB;
    request.IdenticalFilesOnce = choice.Dedup;
    request.FollowLinks = choice.FollowLinks;
    request.Video = choice.Video;
    request.Into = choice.Into;
    return request;
}

// This runner is passed as the listener, so warnings and information from the load go through
// Warning and Information. The identical-files pass runs only after a successful load and only
// with --dedup.
bool TRunner::LoadFolder(const std::string& folderName, const TImageChoice& choice)
{
    const TJobEnd end = kav::LoadFolder(burner_, Request(folderName, choice), *this, false);
    if (end.Outcome != TJobOutcome::Succeeded) {
        PrintRefusal(end, folderName, choice);
        return false;
    }
    return !choice.Dedup || StoreIdenticalFilesOnce();
}

// Returns true when it printed a message for the refusal. It returns false for any refusal kind
// not listed, leaving the caller to report it.
bool TRunner::PrintRefusal(const TJobEnd& end, const std::string& folderName, const TImageChoice& choice)
{
    switch (end.Refusal) {
    case TJobRefusal::FolderMissing: Fail("cannot read " + folderName + ": " + ToUtf8(end.Reason)); return true;
    case TJobRefusal::BootImageRefused:
        Fail("boot image " + choice.Boot +
             " refused: it must be a readable file of 2048 bytes (no emulation) or a 1.2, 1.44 or 2.88 MB "
             "diskette image");
        return true;
    case TJobRefusal::IdenticalFilesInVideo: Fail("--dedup cannot be used for a DVD-Video folder"); return true;
    case TJobRefusal::NoVideoTs: Fail("not a DVD-Video folder: " + folderName + " holds no VIDEO_TS folder"); return true;
    case TJobRefusal::NotVideoDvd: Fail("not a DVD-Video folder: " + ToUtf8(end.Reason)); return true;
    case TJobRefusal::IntoNotCreated: Fail("cannot create the folder " + choice.Into + " in the image"); return true;
    case TJobRefusal::FolderNotAdded: Fail("cannot add the folder " + folderName); return true;
    case TJobRefusal::SessionNotCarried: {
        const std::uint32_t number = end.Error.Number;
        // A new session lists only what it carries: appending now would hide the files
        // already on the disc. Without --append the user chooses that knowingly.
        if (number == ERR_SESSION_UNREADABLE || number == ERR_SESSION_INCOMPLETE) {
            const std::string why = number == ERR_SESSION_INCOMPLETE
                                        ? "its last session was left incomplete by an interrupted burn"
                                        : "its last session has no ISO 9660 tree to read them from";
            Fail("cannot append: this disc's files cannot be carried into a new session (" + why +
                 "); burn without --append to write a session that leaves them out");
        } else {
            Fail("cannot import the last session: " + ErrorMessage(number, nullptr));
        }
        return true;
    }
    default: return false;
    }
}

// Only these two kinds are printed to report_, but every kind is passed on to the listener
// afterwards.
void TRunner::Information(const TJobInformation& info)
{
    switch (info.Kind) {
    case TJobInfo::SessionImported:
        std::fprintf(report_, "session %d imported: %d entries kept\n", info.Session, info.Entries);
        break;
    case TJobInfo::IdenticalFilesStored:
        std::fprintf(report_, "identical files stored once: %lld bytes saved\n", static_cast<long long>(info.SavedBytes));
        break;
    default: break;
    }
    if (listener_ != nullptr) listener_->Information(info);
}

// Text flagged as coming from the component is escaped with TerminalText; other text is only
// converted to UTF-8.
void TRunner::Warning(const TJobWarning& warning)
{
    // Warnings quote names from discs and folders: shown escaped, never as terminal commands.
    std::fprintf(stderr, "warning: %s\n",
                 (warning.FromComponent ? TerminalText(warning.Text) : ToUtf8(warning.Text)).c_str());
}

void TRunner::Progress(const TJobProgress& progress)
{
    if (listener_ != nullptr) listener_->Progress(progress);
}

void TRunner::FileVerified(std::int32_t FileId, bool Failed, bool Interrupted)
{
    if (listener_ != nullptr) listener_->FileVerified(FileId, Failed, Interrupted);
}

// With no listener the answer is no, so an existing volume is never overwritten unasked.
bool TRunner::AskOverwrite(const TDiscVolume& volume) { return listener_ != nullptr && listener_->AskOverwrite(volume); }

void TRunner::Finished(const TJobEnd& end)
{
    if (listener_ != nullptr) listener_->Finished(end);
}

// Adapts a burn job to RunSteps. Its step counts while it runs, the abort is sent only if the job
// has not already aborted, and it is ticked once per loop turn.
void TRunner::RunJob(TBurnJob& job, const std::function<std::string()>& progress)
{
    RunSteps([&job] { return job.Running() ? std::optional(job.Step()) : std::nullopt; },
             [&job] {
                 if (!job.Aborted()) job.Abort();
             },
             [&job] { job.Tick(); }, progress);
}

// An erase job reports the single step Erasing for as long as it runs.
void TRunner::RunJob(TEraseJob& job, const std::function<std::string()>& progress)
{
    RunSteps([&job] { return job.Running() ? std::optional(TJobStep::Erasing) : std::nullopt; },
             [&job] {
                 if (!job.Aborted()) job.Abort();
             },
             [&job] { job.Tick(); }, progress);
}

// The first step is read before the loop, so a job that starts in a long step does not close a
// line first. Each turn checks for an interrupt, dispatches messages and ticks, then reads the
// step again. A progress line is created only for the four long steps, and only once per step.
void TRunner::RunSteps(const std::function<std::optional<TJobStep>()>& step, const std::function<void()>& abort,
                       const std::function<void()>& tick, const std::function<std::string()>& progress)
{
    TInterruptScope interrupt;
    std::optional<TJobStep> shown = step();
    while (step()) {
        if (interrupt.Interrupted()) abort();
        burner_.NotifyWindow()->DispatchFor(kPoll);
        tick();
        const std::optional<TJobStep> now = step();
        if (!now) break;
        // One line for each long step: the next step starts on a line of its own.
        if (now != shown) CloseProgressLine();
        shown = now;
        if (*now == TJobStep::Writing || *now == TJobStep::Verifying || *now == TJobStep::FindingIdenticalFiles ||
            *now == TJobStep::Erasing) {
            if (!line_) line_ = std::make_unique<TProgressLine>(progress);
            line_->Update();
        }
    }
    CloseProgressLine();
}

void TRunner::CloseProgressLine() { line_.reset(); }

TRunner::~TRunner() = default;


// Run waits for the done callback set here. The callback is cleared afterwards because it captures
// this runner.
bool TRunner::StoreIdenticalFilesOnce()
{
    burner_.OnGenerateSmartReferencesDone = [this](TObject*, bool failed, std::int32_t) { Done(failed); };
    const TOutcome outcome = Run([this] { return burner_.GenerateSmartReferences(); }, [this] {
        const std::uint32_t size = burner_.SmartReferencesSize();
        char line[96];
        // Percent is progress over size, so 50 of 200 shows 25%. A size of 0 shows 100% rather
        // than dividing by zero.
        std::snprintf(line, sizeof line, "finding identical files  %3.0f%%",
                      size > 0 ? 100.0 * burner_.SmartReferencesProgress() / size : 100.0);
        return std::string(line);
    });
    burner_.OnGenerateSmartReferencesDone = nullptr;
    if (outcome != TOutcome::Succeeded) {
        PrintFailure("cannot find identical files");
        return false;
    }
    // After a successful pass the burner is prepared again and the saved bytes are reported.
    burner_.Prepare();
    std::fprintf(report_, "identical files stored once: %lld bytes saved\n",
                static_cast<long long>(burner_.SmartReferencesSavedBytes()));
    return true;
}

// Empty when the burner has no detail, otherwise the detail after a dash.
std::string SenseSuffix(const TDiscBurner& burner)
{
    const std::string detail = burner.ErrorDetail();
    return detail.empty() ? detail : " \u2014 " + detail;
}

std::string ErrorText(TDiscBurner& burner)
{
    std::string text = burner.ErrorString();
    return text + SenseSuffix(burner);
}

// done_ and failed_ are reset for each operation. The loop runs while done_ is false, provided
// start succeeded or an operation is running anyway. An interrupt sends AbortOperation only once,
// and a final forced redraw shows the end state unless the operation failed.
TRunner::TOutcome TRunner::Run(const std::function<bool()>& start, const std::function<std::string()>& progress)
{
    done_ = false;
    failed_ = false;
    TInterruptScope interrupt;
    bool aborted = false;
    {
        TProgressLine line(progress);
        const bool started = start();
        if (started || burner_.OperationRunning()) {
            while (!done_) {
                if (interrupt.Interrupted() && !aborted) {
                    burner_.AbortOperation();
                    aborted = true;
                }
                burner_.NotifyWindow()->DispatchFor(kPoll);
                line.Update();
            }
            if (!failed_)
                line.Update(true);
        }
        // A start that returned false counts as failed, even if an operation was running and
        // completed.
        if (!started)
            failed_ = true;
        // Threads that have reported may still be unwinding (the producer after an early end).
        burner_.NotifyWindow()->WaitUntil([this] { return !burner_.OperationRunning(); });
    }
    // The progress line's scope has ended by now, so its newline is printed before any warning.
    PrintWarnings();
    if (!failed_)
        return TOutcome::Succeeded;
    // A failure counts as interrupted when an abort was sent or the flag is still set, even if the
    // abort came too late to matter.
    return aborted || interrupt.Interrupted() ? TOutcome::Interrupted : TOutcome::Failed;
}

// Reads the flag directly, so it still answers after a scope has ended, until the next scope
// clears it.
bool TRunner::InterruptRequested() { return gInterrupted != 0; }

// With one unread source this prints "1 file or folder could not be read and is not" followed by
// where, and returns kExitIncomplete. With none it returns kExitOk and prints nothing.
int TRunner::CompletedStatus(const std::string& where)
{
    const std::size_t unread = burner_.UnreadSources().size();
    if (unread == 0) return kExitOk;
    Fail(std::to_string(unread) + (unread == 1 ? " file or folder" : " files or folders") +
         " could not be read and " + (unread == 1 ? "is" : "are") + " not " + where +
         " (named in the warnings above)");
    return kExitIncomplete;
}

// TakeWarnings empties the burner's list, so each warning is printed once. The count lets ls turn
// any warning into exit status 1.
std::size_t TRunner::PrintWarnings()
{
    // Warnings quote names from discs and folders: shown escaped, never as terminal commands.
    const std::vector<std::u16string> warnings = burner_.TakeWarnings();
    for (const std::u16string& w : warnings) std::fprintf(stderr, "warning: %s\n", TerminalText(w).c_str());
    return warnings.size();
}

// imageName, when given, replaces the burner's error file in the create-file message. Every other
// message names the file the burner recorded.
void TRunner::PrintFailure(const std::string& what, const std::string& imageName)
{
    const std::uint32_t number = burner_.ErrorNumber();
    const std::u16string file = burner_.ErrorFileW();
    const int reason = burner_.SystemErrorCode();
    const std::string why = reason != 0 ? std::strerror(reason) : "";
    switch (number) {
    case ERR_CREATING_FILE:
        Fail("cannot write " + (imageName.empty() ? NativePath(file) : imageName) + (why.empty() ? "" : ": " + why));
        return;
    case ERR_OPENING_FILE:
        Fail("cannot read " + NativePath(file) + (why.empty() ? "" : ": " + why));
        return;
    default:
        Fail(what + ": " + ErrorMessage(number, file.c_str()) + SenseSuffix(burner_));
        return;
    }
}

}  // namespace kav::cli
