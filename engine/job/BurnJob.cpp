/*
 * Runs one burn as a step machine over the component (TDiscBurner). Start does the medium and disc
 * checks, loads the folder through LoadFolder, and then starts either the identical-files search
 * or the write. Each done event sets winding_ and calls Tick, which waits until OperationRunning
 * is false before AfterSmartReferences, AfterWrite or AfterVerify picks the next step. Tick also
 * reports progress and polls the settle wait and the eject's retries. Every ending goes through
 * Refuse, FailStep or Finish, which move the figures gathered in end_ into one Finished report and
 * release the disc when holding_ is still set.
 */
#include "engine/job/BurnJob.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/Status.h"
#include "engine/component/MediumTable.h"
#include "engine/image/UdfNames.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav {

namespace {

using namespace std::chrono_literals;

// How long a drive may take to become ready after a write before the verification reads it, and
// how long the eject after a burn retries while the drive still closes the session.
constexpr auto kSettleWait = 60s;
constexpr auto kEjectWait = 60s;
// Tick may come more often than this, but the settle wait and the eject each try the drive at most
// once per pause.
constexpr auto kPollPause = 200ms;

// Units of the Joliet volume identifier (32 bytes of UTF-16).
constexpr std::size_t kJolietVolumeIdentifierUnits = 16;

// Characters of a text, a surrogate pair counting once.
std::size_t CharacterCount(std::u16string_view text)
{
    std::size_t n = 0;
    // The mask keeps the top six bits, which equal 0xDC00 only for a trailing surrogate, so "a"
    // followed by one surrogate pair is 3 units and 2 characters.
    for (char16_t c : text) n += (c & 0xFC00) == 0xDC00 ? 0 : 1;
    return n;
}

// A label longer than a file system's volume identifier is cut there: how many of its
// characters each file system of the image keeps, or nothing when none cuts it.
std::optional<std::u16string> LabelCut(std::u16string_view label, std::string_view isoLabel, std::u16string_view stored,
                                       bool joliet, bool udf)
{
    const std::size_t whole = CharacterCount(label);
    const std::size_t iso = CharacterCount(ToWide(isoLabel));
    // The Joliet count is taken from what CutText leaves of the stored label at 16 units, so it
    // measures what actually fits rather than assuming 16 characters.
    const std::size_t jolietKept = CharacterCount(CutText(stored, kJolietVolumeIdentifierUnits));
    const std::size_t udfKept = CharacterCount(UDFVolumeIdentifier(stored));
    // A file system that is off cannot cut the label: a 20-character label that ISO keeps whole,
    // with Joliet off and UDF keeping 20, gives no warning.
    if (iso >= whole && (!joliet || jolietKept >= whole) && (!udf || udfKept >= whole))
        return std::nullopt;
    // ISO 9660 is always named, and Joliet and UDF only when they are on, e.g. "ISO 9660 keeps 16
    // characters, UDF 30".
    std::string kept = "ISO 9660 keeps " + std::to_string(iso) + " characters";
    if (joliet)
        kept += ", Joliet " + std::to_string(jolietKept);
    if (udf)
        kept += ", UDF " + std::to_string(udfKept);
    return u"the volume label \"" + std::u16string(label) + u"\" is cut: " + ToWide(kept);
}

void EmitComponentWarnings(TDiscBurner& burner, IBurnJobListener& listener)
{
    // Each text the component has gathered is moved out and passed on, marked as coming from the
    // component.
    for (std::u16string& text : burner.TakeWarnings()) listener.Warning({std::move(text), true});
}

// Every refusal built here carries Step Loading; a caller that has to report a failure changes
// Outcome afterwards (see FolderNotAdded).
TJobEnd Refusal(TJobRefusal why, std::u16string reason = {})
{
    TJobEnd end;
    end.Outcome = TJobOutcome::Refused;
    end.Step = TJobStep::Loading;
    end.Refusal = why;
    end.Reason = std::move(reason);
    return end;
}

}  // namespace

TJobError TakeError(TDiscBurner& burner)
{
    TJobError e;
    e.Number = burner.ErrorNumber();
    e.Detail = burner.ErrorDetail();
    e.File = burner.ErrorFileW();
    // Both message forms are built from the same number and file, so a front end can use either
    // one.
    e.Text = ErrorMessageW(e.Number, e.File.c_str());
    e.NarrowText = ErrorMessage(e.Number, e.File.c_str());
    e.SystemError = burner.SystemErrorCode();
    return e;
}

std::optional<TFileSystems> FileSystemsFromWord(std::string_view word)
{
    if (word == "iso9660") return TFileSystems::Iso9660;
    if (word == "joliet") return TFileSystems::Joliet;
    if (word == "udf") return TFileSystems::Udf;
    if (word == "joliet-udf") return TFileSystems::JolietUdf;
    return std::nullopt;
}

std::optional<TFileSystems> FileSystemsFromIndex(int index)
{
    // The cast is valid because the enum's values 0..3 follow the list order; anything past
    // JolietUdf's value is rejected.
    if (index < 0 || index > int(TFileSystems::JolietUdf)) return std::nullopt;
    return TFileSystems(index);
}

void ApplyFileSystems(TDiscBurner& burner, TFileSystems choice)
{
    // ISO 9660 (with ISO 9660:1999 names), Joliet, UDF bridge, or Joliet with UDF (all three).
    burner.SetISO9660v1999FS(choice == TFileSystems::Iso9660 || choice == TFileSystems::JolietUdf);
    // Each choice sets all three flags, so a flag left over from an earlier choice is turned off;
    // JolietUdf turns on all three.
    burner.SetJolietFileSystem(choice == TFileSystems::Joliet || choice == TFileSystems::JolietUdf);
    burner.SetUDFBridge(choice == TFileSystems::Udf || choice == TFileSystems::JolietUdf);
}

TJobEnd LoadFolder(TDiscBurner& burner, const TBurnRequest& request, IBurnJobListener& listener, bool importSession)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given(NativePath(request.Folder));
    // The check comes before ClearAll, so a refused folder leaves the component's tree and
    // settings as they were.
    if (!fs::is_directory(given, ec))
        return Refusal(TJobRefusal::FolderMissing,
                       fs::exists(given, ec) ? u"Not a directory" : u"No such file or directory");

    // The tree is emptied first; the settings below apply to the fresh image.
    burner.ClearAll();
    if (request.CacheMiB != 0) burner.SetCacheSize(request.CacheMiB);
    burner.SetFollowLinks(request.FollowLinks);
    // With FileSystems unset the component's flags stay, and the Video line below can still add
    // UDF.
    if (request.FileSystems) ApplyFileSystems(burner, *request.FileSystems);
    // Players read a DVD-Video through its UDF bridge.
    if (request.Video) burner.SetUDFBridge(true);

    // The conversion error is ignored; the folder was already found to exist.
    const fs::path folder = fs::absolute(given, ec).lexically_normal();
    if (!request.KeepLabel) {
        std::u16string label;
        if (request.Label) {
            label = *request.Label;
        } else {
            label = WidePath(folder.filename().string());
            // A path ending in a separator normalizes to one with an empty filename, so "D:/disc/"
            // takes its label from "disc".
            if (label.empty()) label = WidePath(folder.parent_path().filename().string());
        }
        burner.SetVolumeIDW(label);
        // The cut is measured on what the component stored and with the flags as now set, which is
        // why it follows the file system and Video settings.
        if (auto cut = LabelCut(label, burner.VolumeID(), burner.VolumeIDW(), burner.JolietFileSystem(), burner.UDFBridge()))
            listener.Warning({std::move(*cut), false});
    }

    if (!request.BootImage.empty()) {
        burner.SetBootImage(request.BootImage);
        // The component gives no result for a boot image it refuses; reading it back and finding
        // it changed is how the refusal is detected.
        if (burner.BootImage() != request.BootImage) return Refusal(TJobRefusal::BootImageRefused);
    }

    // A DVD-Video takes neither a session import nor an Into folder; the VIDEO_TS layout alone
    // fills the tree.
    if (request.Video) {
        // Storing copies once would move files away from the sectors the IFOs record.
        if (request.IdenticalFilesOnce) return Refusal(TJobRefusal::IdenticalFilesInVideo);
        const fs::path videoTs = folder / "VIDEO_TS";
        if (!fs::is_directory(videoTs, ec)) return Refusal(TJobRefusal::NoVideoTs);
        const TVideoDvdResult placed = burner.InsertVideoDvdW(WidePath(videoTs.string()));
        // Warnings are passed on before the result is checked, so a refused folder still reports
        // them.
        EmitComponentWarnings(burner, listener);
        if (!placed.Ok) return Refusal(TJobRefusal::NotVideoDvd, placed.Problem);
        listener.Information({TJobInfo::FolderLoaded});
        burner.Prepare();
        return {};
    }

    // The import comes before the folder is inserted, so SetReplaceFile below lets the folder's
    // files take the place of same-named imported ones.
    if (importSession) {
        const std::uint32_t before = burner.FilesCount();
        const std::int32_t session =
            request.ImportSession ? request.ImportSession(burner, 0, u"\\") : burner.ImportSessionW(0, u"\\");
        if (session < 0) {
            TJobEnd end = Refusal(TJobRefusal::SessionNotCarried);
            end.Error = TakeError(burner);
            return end;
        }
        // A file of the folder replaces the older file of the same name on the disc.
        burner.SetReplaceFile(true);
        TJobInformation info{TJobInfo::SessionImported};
        info.Session = session;
        // Entries is the growth of the file count, e.g. 10 files before and 135 after give 125.
        info.Entries = std::int32_t(burner.FilesCount() - before);
        listener.Information(info);
    }
    // The destination is created level by level; an existing folder of that name is reused.
    std::u16string dest = u"\\";
    // "docs/old" creates "\docs\", then "\docs\old\" under it; empty, root and "." parts are
    // skipped, and ".." is refused instead of leaving the root.
    for (const auto& part : fs::path(request.Into)) {
        const std::string name = part.string();
        if (name.empty() || name == "/" || name == ".") continue;
        const std::u16string wide = WidePath(name);
        if (name == ".." || burner.CreateDirW(dest.c_str(), wide.c_str()) == nullptr)
            return Refusal(TJobRefusal::IntoNotCreated);
        dest += wide + u"\\";
    }
    const std::u16string source = WidePath(folder.string());
    const bool inserted = burner.InsertDirW(dest.c_str(), source.c_str(), u"*", true, false) != nullptr;
    if (!inserted) {
        TJobEnd end = Refusal(TJobRefusal::FolderNotAdded);
        // A folder that cannot be added is reported as Failed with the component's error, though
        // it keeps the FolderNotAdded reason and the Loading step.
        end.Outcome = TJobOutcome::Failed;
        end.Error = TakeError(burner);
        EmitComponentWarnings(burner, listener);
        return end;
    }
    EmitComponentWarnings(burner, listener);
    listener.Information({TJobInfo::FolderLoaded});
    // Both successful paths end with Prepare, so the ImageSize read later in ContinueAfterLoad is
    // the laid-out size.
    burner.Prepare();
    return {};
}

TJobProgress TWriteMeter::Sample()
{
    const auto now = std::chrono::steady_clock::now();
    TJobProgress p;
    p.Step = TJobStep::Writing;
    p.Status = burner_.ComponentStatus();
    p.Done = burner_.BlocksWritten();
    p.Total = burner_.ImageSize();
    samples_.push_back({now, p.Done});
    while (samples_.size() > 2 && now - samples_.front().At > 3s) samples_.pop_front();
    const double seconds = std::chrono::duration<double>(now - samples_.front().At).count();
    // On the first call there is a single sample and zero seconds, so the rate is 0; 1500 blocks
    // in 3 s give 500 × kSectorSize bytes per second.
    p.BytesPerSecond = seconds > 0 ? double(p.Done - samples_.front().Blocks) * kSectorSize / seconds : 0;
    p.OneXKilobytes = OneXKilobytes(medium_);
    const std::uint32_t bufferSize = burner_.DeviceBufferSize();
    // A drive that reports no buffer size shows 0% instead of dividing by zero.
    p.DriveBufferPercent = bufferSize ? 100.0 * burner_.DeviceBufferPosition() / bufferSize : 0;
    // CacheSize is counted in MiB and CachePosition in bytes, hence the scaling.
    p.RingPercent = 100.0 * burner_.CachePosition() / (double(burner_.CacheSize()) * 1024 * 1024);
    // SecondsLeft stays unset until there is a rate and blocks remain; 30000 blocks left at 500
    // blocks per second give 60 s.
    if (p.BytesPerSecond > 0 && p.Total > p.Done)
        p.SecondsLeft = static_cast<std::uint32_t>(double(p.Total - p.Done) * kSectorSize / p.BytesPerSecond);
    return p;
}

bool TBurnJob::Start(TBurnRequest request)
{
    request_ = std::move(request);
    // Every piece of per-burn state is reset, so one job object serves burn after burn; end_
    // starts empty and collects figures as the steps run.
    running_ = true;
    aborted_ = false;
    winding_ = false;
    checked_ = failed_ = 0;
    anyFailed_ = false;
    meter_.reset();
    end_ = {};
    step_ = TJobStep::Checking;

    // The medium stays locked in from this first look at the disc to the end of the burn, so
    // that the disc checked is the disc written.
    burner_.HoldDisc();
    holding_ = true;
    // The medium is read while the disc is held; any refusal from here on goes through Finish,
    // which releases it because holding_ is set.
    medium_ = burner_.DiscIs();
    end_.Medium = medium_;
    if (medium_ == mtUNKNOWN) {
        Refuse(TJobRefusal::NoMedium, ToWide(burner_.NoMediumReason()));
        return false;
    }
    const std::string word = MediumWord(medium_);
    const std::uint8_t capability = WriteCapability(medium_);
    // A capability of 0 means no write capability is known for the medium, and the drive is
    // refused without being asked.
    if (capability == 0 || !burner_.DeviceCan(capability)) {
        Refuse(TJobRefusal::DriveCannotWrite, ToWide("this drive does not write " + word + " discs"));
        return false;
    }
    // An image file skips the disc-state, speed, test-write, overwrite and room checks; StartWrite
    // can end the job at once, hence the return of running_.
    if (!request_.Image.empty()) {
        StartWrite();
        return running_;
    }
    // One look at what the disc holds serves every refusal below. It changes drive state: the
    // room is read with the plain write parameters in place.
    const TDiscState state = burner_.DiscState().value_or(TDiscState{});
    if (!state.Writable) {
        Refuse(TJobRefusal::DiscTakesNoMoreData, ToWide("the " + word + " disc takes no more data"));
        return false;
    }
    std::uint16_t kilobytes = 0;
    // Speed 0 leaves kilobytes at 0, the drive's highest; a factor of 2.5 over a 1x of 100 gives
    // 250, and the result is capped at 65534.
    if (request_.Speed && *request_.Speed != 0) {
        const double factor = *request_.Speed;
        // The negated test also refuses NaN, which fails every comparison.
        if (!(factor > 0) || factor > 100) {
            Refuse(TJobRefusal::BadSpeed);
            return false;
        }
        kilobytes = std::uint16_t(std::min(65534.0, std::ceil(factor * OneXKilobytes(medium_))));
    }
    // Drives accept the test-write bit on the other media and record for real.
    if (request_.TestWrite && !burner_.TestWritePossible(medium_)) {
        Refuse(TJobRefusal::TestWriteRecords,
               ToWide(burner_.DeviceCan(dcTestWrite)
                          ? "drives record " + word + " discs for real (only CD-R/RW and sequential DVD-R/RW simulate)"
                          : std::string("this drive cannot simulate a write")));
        return false;
    }
    // A burn that does not keep the disc's files hides them: only when the user says so.
    if (!request_.Append && !request_.OverwriteAllowed)
        if (const auto volume = burner_.VolumeOnRewritableDisc(); volume && !listener_.AskOverwrite(*volume)) {
            // The volume goes into the report so the refusal can say what the disc holds.
            end_.Volume = volume;
            Refuse(TJobRefusal::DiscHoldsData, ToWide("the " + word + " disc holds data"));
            return false;
        }
    // The size the user was shown, before the folder is read; copies stored once may still fit.
    if (request_.ExpectedMiB && !request_.IdenticalFilesOnce) {
        // FreeBlocks is recorded before the comparison so the refusal reports the room that was
        // found.
        end_.FreeBlocks = state.FreeBlocks;
        if (*request_.ExpectedMiB > BlocksToMiB(end_.FreeBlocks)) {
            Refuse(TJobRefusal::NotEnoughRoom);
            return false;
        }
    }

    step_ = TJobStep::Loading;
    // On a blank disc there is nothing to keep: the burn goes on as without appending.
    const bool import = request_.Append && state.Sessions > 0;
    TJobEnd loaded = LoadFolder(burner_, request_, listener_, import);
    // LoadFolder's end already carries Step Loading and its reason; only the medium is added here.
    if (loaded.Outcome != TJobOutcome::Succeeded) {
        loaded.Medium = medium_;
        Finish(std::move(loaded));
        return false;
    }
    // The drive settings are applied only after the folder has loaded, so a refused load leaves
    // the drive as it was.
    if (request_.Speed) burner_.SetDeviceSpeed(0, kilobytes);
    burner_.SetTestWrite(request_.TestWrite);
    burner_.SetFinalizeDisc(request_.Finalize);

    if (request_.IdenticalFilesOnce) {
        step_ = TJobStep::FindingIdenticalFiles;
        stepStart_ = TClock::now();
        // The search runs in the background and ends through SmartReferencesDone; a false result
        // with an operation still running is treated as started, and the job waits for that event.
        if (!burner_.GenerateSmartReferences() && !burner_.OperationRunning()) {
            EmitWarnings();
            FailStep(false);
            return false;
        }
        return true;
    }
    ContinueAfterLoad();
    return running_;
}

void TBurnJob::ContinueAfterLoad()
{
    // The room left, after the layout: the folder's bytes may fit while its sectors do not.
    end_.ImageBlocks = burner_.ImageSize();
    // Both figures go into end_, so the final report carries them whichever way the burn ends.
    end_.FreeBlocks = burner_.FreeBlocksOnDisc();
    if (end_.ImageBlocks > end_.FreeBlocks) {
        Refuse(TJobRefusal::NotEnoughRoom);
        return;
    }
    StartWrite();
}

void TBurnJob::StartWrite()
{
    step_ = TJobStep::Writing;
    stepStart_ = TClock::now();
    // A fresh meter for each write, so no samples carry over from an earlier burn.
    meter_.emplace(burner_, medium_);
    listener_.Information({TJobInfo::WriteStarted});
    holding_ = false;  // the write's own release unlocks the disc
    bool started = false;
    if (request_.Image.empty())
        started = burner_.Burn();
    else if (request_.BurnImage)
        started = request_.BurnImage(burner_, request_.Image);
    else
        started = burner_.BurnISOImageW(request_.Image.c_str());
    // The write never started, so the disc is still held and Finish has to release it.
    if (!started && !burner_.OperationRunning()) {
        holding_ = true;
        EmitWarnings();
        FailStep(false);
    }
}

void TBurnJob::Abort()
{
    // Only marks the abort and asks the component to stop; each step notices aborted_ at its next
    // done event or tick.
    if (!running_) return;
    aborted_ = true;
    burner_.AbortOperation();
}

void TBurnJob::WriteDone(bool failed)
{
    // Done events from other work of the front end, or a second event for the same step, are
    // ignored by this guard.
    if (!running_ || step_ != TJobStep::Writing || winding_) return;
    stepFailed_ = failed;
    winding_ = true;
    // Tick runs at once; if the component's threads are still busy, later ticks finish the step.
    Tick();
}

void TBurnJob::SmartReferencesDone(bool failed)
{
    if (!running_ || step_ != TJobStep::FindingIdenticalFiles || winding_) return;
    stepFailed_ = failed;
    winding_ = true;
    Tick();
}

void TBurnJob::VerifyDone(std::int32_t FileId, bool failed)
{
    if (!running_ || step_ != TJobStep::Verifying || winding_) return;
    // A file id of 0 or more reports one compared file; a negative id ends the whole verification.
    if (FileId >= 0) {
        ++checked_;
        if (failed) ++failed_;
        listener_.FileVerified(FileId, failed, aborted_);
        return;
    }
    stepFailed_ = failed;
    anyFailed_ = failed;
    winding_ = true;
    Tick();
}

void TBurnJob::EmitWarnings() { EmitComponentWarnings(burner_, listener_); }

void TBurnJob::Tick()
{
    // An idle job ignores ticks, so the front end may keep ticking after Finished.
    if (!running_) return;
    const auto now = TClock::now();
    if (winding_) {
        // Threads that have reported may still be unwinding (the producer after an early end):
        // the next step starts once they have.
        if (burner_.OperationRunning()) return;
        winding_ = false;
        EmitWarnings();
        switch (step_) {
        case TJobStep::Writing: AfterWrite(); return;
        case TJobStep::Verifying: AfterVerify(); return;
        case TJobStep::FindingIdenticalFiles: AfterSmartReferences(); return;
        default: return;
        }
    }
    switch (step_) {
    case TJobStep::Writing:
        if (meter_) listener_.Progress(meter_->Sample());
        return;
    case TJobStep::FindingIdenticalFiles: {
        TJobProgress p;
        p.Step = step_;
        p.Status = burner_.ComponentStatus();
        p.Done = burner_.SmartReferencesProgress();
        p.Total = burner_.SmartReferencesSize();
        listener_.Progress(p);
        return;
    }
    case TJobStep::Verifying: {
        TJobProgress p;
        p.Step = step_;
        p.Status = burner_.ComponentStatus();
        p.Done = burner_.VerifyProgress();
        p.Total = burner_.VerifySize();
        // Unlike the write meter, the verify rate is an average since the step started.
        const double seconds = std::chrono::duration<double>(now - stepStart_).count();
        p.BytesPerSecond = seconds > 0 ? double(p.Done) * kSectorSize / seconds : 0;
        p.FilesChecked = checked_;
        p.FilesFailed = failed_;
        listener_.Progress(p);
        return;
    }
    case TJobStep::Settling:
        // An abort during the settle wait ends the job at once, without the drive becoming ready
        // first.
        if (aborted_) {
            TJobEnd end = std::move(end_);
            end.Outcome = TJobOutcome::Interrupted;
            end.Step = TJobStep::Settling;
            Finish(std::move(end));
            return;
        }
        if (now < nextTry_) return;
        nextTry_ = now + kPollPause;
        // The drive reloads its tray after the write: it becomes ready before it is read.
        if (!burner_.TestUnitReady() && now < deadline_) return;
        burner_.ErrorNumber();  // the not-ready answers of the wait are not the verification's
        StartVerify();
        return;
    case TJobStep::Ejecting:
        if (now < nextTry_) return;
        nextTry_ = now + kPollPause;
        // A drive that still closes the session answers "operation in progress" for a while.
        if (!burner_.OperationRunning() && burner_.EjectMedium(request_.EjectImmediate)) {
            listener_.Information({TJobInfo::Ejected});
            TJobEnd end = std::move(end_);
            end.Outcome = TJobOutcome::Succeeded;
            end.Step = TJobStep::Ejecting;
            Finish(std::move(end));
            return;
        }
        if (now < deadline_ && !aborted_) {
            // Reading the number discards this try's error, so only the last try's error reaches
            // FailStep.
            burner_.ErrorNumber();
            return;
        }
        // Reached when the deadline passes or the user aborts; FailStep reports an abort as
        // Interrupted.
        FailStep(true);
        return;
    default: return;
    }
}

void TBurnJob::AfterSmartReferences()
{
    if (stepFailed_) {
        FailStep(true);
        return;
    }
    // The shared references change the layout, so the image is prepared again before the room is
    // measured.
    burner_.Prepare();
    TJobInformation info{TJobInfo::IdenticalFilesStored};
    info.SavedBytes = burner_.SmartReferencesSavedBytes();
    listener_.Information(info);
    // An abort that arrives after a completed search still reports the bytes saved, then ends at
    // this step.
    if (aborted_) {
        FailStep(true);
        return;
    }
    ContinueAfterLoad();
}

void TBurnJob::AfterWrite()
{
    if (stepFailed_) {
        FailStep(true);
        return;
    }
    // Written is reported before the abort check, because the write did finish.
    listener_.Information({TJobInfo::Written, medium_});
    if (aborted_) {
        TJobEnd end = std::move(end_);
        end.Outcome = TJobOutcome::Interrupted;
        end.Step = TJobStep::Settling;
        Finish(std::move(end));
        return;
    }
    // A test write records nothing, so there is nothing to verify.
    if (request_.Verify && !request_.TestWrite) {
        step_ = TJobStep::Settling;
        deadline_ = TClock::now() + kSettleWait;
        // A zeroed nextTry_ lets the first readiness poll run on the next tick.
        nextTry_ = {};
        listener_.Information({TJobInfo::Settling});
        return;
    }
    StartEject();
}

void TBurnJob::StartVerify()
{
    step_ = TJobStep::Verifying;
    stepStart_ = TClock::now();
    checked_ = failed_ = 0;
    // A false result with an operation still running counts as started; only a verification that
    // never began is reported as not started.
    if (!burner_.VerifyDisc(request_.StopVerifyAtFirstMismatch, true) && !burner_.OperationRunning()) {
        end_.VerifySeconds = 0;
        FailStep(false);
        return;
    }
    listener_.Information({TJobInfo::VerifyStarted});
}

void TBurnJob::AfterVerify()
{
    // The figures are stored before the abort check, so an interrupted verification still reports
    // them.
    end_.FilesChecked = checked_;
    end_.FilesFailed = failed_;
    end_.VerifiedBlocks = burner_.VerifySize();
    end_.VerifySeconds = std::chrono::duration<double>(TClock::now() - stepStart_).count();
    if (aborted_) {
        TJobEnd end = std::move(end_);
        end.Outcome = TJobOutcome::Interrupted;
        end.Step = TJobStep::Verifying;
        end.StepStarted = true;
        Finish(std::move(end));
        return;
    }
    TJobInformation info{TJobInfo::Verified};
    info.FilesChecked = checked_;
    info.FilesFailed = failed_;
    info.AnyFailed = anyFailed_;
    info.Blocks = end_.VerifiedBlocks;
    info.Seconds = end_.VerifySeconds;
    listener_.Information(info);
    // A verification that failed as a whole, or any file that differs, counts as bad; with
    // EjectAfterFailedVerify set, the eject goes ahead as it would after a good verification.
    const bool bad = stepFailed_ || failed_ > 0;
    if (bad && !request_.EjectAfterFailedVerify) {
        TJobEnd end = std::move(end_);
        end.Outcome = TJobOutcome::Failed;
        end.Step = TJobStep::Verifying;
        end.StepStarted = true;
        Finish(std::move(end));
        return;
    }
    StartEject();
}

void TBurnJob::StartEject()
{
    // Without an eject, the job ends Succeeded at the step it reached, Writing or Verifying.
    if (!request_.Eject) {
        TJobEnd end = std::move(end_);
        end.Outcome = TJobOutcome::Succeeded;
        end.Step = step_;
        Finish(std::move(end));
        return;
    }
    step_ = TJobStep::Ejecting;
    deadline_ = TClock::now() + kEjectWait;
    nextTry_ = {};
    // The first eject try runs at once instead of waiting for the next tick.
    Tick();
}

void TBurnJob::Refuse(TJobRefusal why, std::u16string reason)
{
    TJobEnd end = std::move(end_);
    end.Outcome = TJobOutcome::Refused;
    // The step reported is the one reached, Checking or Loading.
    end.Step = step_;
    end.Refusal = why;
    end.Reason = std::move(reason);
    end.Medium = medium_;
    Finish(std::move(end));
}

void TBurnJob::FailStep(bool started)
{
    TJobEnd end = std::move(end_);
    end.Outcome = aborted_ ? TJobOutcome::Interrupted : TJobOutcome::Failed;
    end.Step = step_;
    end.StepStarted = started;
    end.Medium = medium_;
    if (step_ == TJobStep::Verifying) {
        end.FilesChecked = checked_;
        end.FilesFailed = failed_;
        end.VerifiedBlocks = burner_.VerifySize();
    }
    if (step_ == TJobStep::Writing) {
        end.FailedBlock = burner_.FailedBlockAddress();
        // Something counts as written only when the write had started and either blocks were
        // written or the drive reported a failed block address.
        end.SomethingWritten = started && (burner_.BlocksWritten() > 0 || end.FailedBlock >= 0);
    }
    end.Error = TakeError(burner_);
    Finish(std::move(end));
}

void TBurnJob::Finish(TJobEnd end)
{
    // The state is cleared before Finished, so the listener sees an idle job.
    running_ = false;
    winding_ = false;
    meter_.reset();
    listener_.Finished(end);
    // A disc held for a burn that did not start is let go (a started write lets it go itself).
    if (holding_) {
        holding_ = false;
        burner_.ReleaseDisc();
    }
}

}  // namespace kav
