// What every command of kavrello-cli that talks to the component shares: the component with
// an owner (so its events arrive on this thread), the choice and opening of a drive, the
// folder loaded into the image tree, the notification loop of a long operation with its
// progress line, Ctrl-C turned into AbortOperation, warnings, messages and exit statuses.
//
// Messages follow Unix tools: "kavrello-cli: what failed: why". The component's own error
// texts are printed where they are the reason (a drive's sense, an abort).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "engine/component/DiscBurner.h"
#include "engine/job/BurnJob.h"
#include "engine/job/EraseJob.h"
#include "platform/Component.h"

namespace kav::cli {

// --drive and --virtual, shared by every command that uses a drive.
struct TDriveChoice {
    std::string Drive = "0";  // index in the drive table or drive letter
    bool VirtualOnly = false; // the virtual drive only: /dev/sr* are not looked at
    std::string DebugLog;     // SCSI debug log file, or none
};
void AddDriveOptions(CLI::App* command, TDriveChoice& choice);

// The image options of commands that write a folder: file systems, label, boot image, ring.
struct TImageChoice {
    std::string FileSystem = "joliet";
    std::string Label;
    bool LabelGiven = false;
    std::string Boot;
    std::uint32_t CacheMiB = 32;
    bool Dedup = false;  // identical files stored once
    bool FollowLinks = false;  // links leading outside the folder burnt as their targets' content
    std::string Into;    // folder of the image ('/'-separated) that receives the folder; "" = root
    // The folder holds VIDEO_TS: an empty AUDIO_TS and VIDEO_TS's IFO, VOB and BUP files where
    // their IFOs place them, with the UDF bridge.
    bool Video = false;
};
void AddImageOptions(CLI::App* command, TImageChoice& choice);

// Prints "kavrello-cli: TEXT" on stderr and returns status.
int Fail(const std::string& text, int status = kExitFailed);
// The component's error text (reading the error clears it), followed by the drive's sense in
// words when the error came from the drive: "Hardware Error 3072 — medium error: write error
// (3/0C/00) at block 4242".
std::string ErrorText(TDiscBurner& burner);
// " — medium error: ..." for the error number the component returned last; empty when none.
std::string SenseSuffix(const TDiscBurner& burner);
// "#,##0.0" MB of a sector count.
std::string Megabytes(std::uint64_t sectors);

class TProgressLine;

// The component's owner and its loop; also the printer of what loading a folder reports
// (warnings, the session imported, the bytes saved), handing every event on to the command's
// own listener when it has one.
class TRunner : public IBurnJobListener {
public:
    enum class TOutcome { Succeeded, Failed, Interrupted };

    TRunner();
    ~TRunner() override;
    TRunner(const TRunner&) = delete;
    TRunner& operator=(const TRunner&) = delete;

    TDiscBurner& Burner() { return burner_; }
    // Where the results of the steps go (stdout unless the image itself goes there).
    void ReportTo(std::FILE* stream) { report_ = stream; }

    // Loads the drive layer and selects the chosen drive. False after printing why.
    bool OpenDrive(const TDriveChoice& choice);
    // The folder into the image as the engine loads it for a burn (LoadFolder of engine/job),
    // laid out. False after printing why. Warnings of the insertion are printed. With
    // choice.Dedup the identical files are then found and stored once (StoreIdenticalFilesOnce).
    bool LoadFolder(const std::string& folder, const TImageChoice& choice);
    // The request of the folder and image options, for the job.
    static TBurnRequest Request(const std::string& folder, const TImageChoice& choice);
    // Prints why loading the folder was refused; false for a refusal that is not the load's.
    bool PrintRefusal(const TJobEnd& end, const std::string& folderName, const TImageChoice& choice);
    // The command's listener, which gets every event after the runner has printed its part.
    void ListenWith(IBurnJobListener* listener) { listener_ = listener; }
    // The job's loop once it has started: the component's queue dispatched, the job ticked, the
    // progress line of each long step redrawn, Ctrl-C or SIGTERM turned into one Abort. Returns
    // when the job has finished.
    void RunJob(TBurnJob& job, const std::function<std::string()>& progress);
    // The same for an erase: one progress line while it runs.
    void RunJob(TEraseJob& job, const std::function<std::string()>& progress);
    // Ends the progress line drawn (a new line), before a message.
    void CloseProgressLine();

    void Information(const TJobInformation& info) override;
    void Warning(const TJobWarning& warning) override;
    void Progress(const TJobProgress& progress) override;
    void FileVerified(std::int32_t FileId, bool Failed, bool Interrupted) override;
    bool AskOverwrite(const TDiscVolume& volume) override;
    void Finished(const TJobEnd& end) override;

    // Finds files with identical content and makes every copy a reference to the first, then
    // lays the image out again; prints the bytes saved. False after printing why.
    bool StoreIdenticalFilesOnce();

    // The end of the running operation; its done event calls this (OnWriteDone, OnEraseDone).
    void Done(bool failed)
    {
        done_ = true;
        failed_ = failed;
    }

    // Runs one long operation: `start` starts it and returns whether it did. Then the owner loop
    // dispatches the component's queue until Done, redraws `progress` (when given and stderr is
    // a terminal) four times a second, and turns Ctrl-C or SIGTERM into one AbortOperation. It
    // returns once the operation's threads have ended.
    TOutcome Run(const std::function<bool()>& start, const std::function<std::string()>& progress = {});
    // Whether Ctrl-C or SIGTERM came during the current Run: for the handlers it dispatches.
    static bool InterruptRequested();

    // Prints and empties the component's warnings ("warning: ..." on stderr); returns how many.
    std::size_t PrintWarnings();
    // Prints why the last operation failed: the file and the system's reason for file errors,
    // else the component's error text. `imageName` stands for the image file the component wrote
    // under a temporary name.
    void PrintFailure(const std::string& what, const std::string& imageName = {});

    // The status of a write that succeeded: kExitOk, or kExitIncomplete after saying on stderr
    // how many sources of the folder could not be read and are not `where` ("in the image").
    int CompletedStatus(const std::string& where);

    static int ExitStatus(TOutcome outcome)
    {
        return outcome == TOutcome::Succeeded ? kExitOk
               : outcome == TOutcome::Interrupted ? kExitInterrupted
                                                  : kExitFailed;
    }

private:
    // The loop of RunJob: `step` says which step runs, or none once the job has finished.
    void RunSteps(const std::function<std::optional<TJobStep>()>& step, const std::function<void()>& abort,
                  const std::function<void()>& tick, const std::function<std::string()>& progress);

    TComponent owner_;
    TDiscBurner burner_;
    bool done_ = false;
    bool failed_ = false;
    std::FILE* report_ = stdout;
    IBurnJobListener* listener_ = nullptr;
    std::unique_ptr<TProgressLine> line_;
};

// A command's own part of what a job reports, beside the runner's (which prints warnings and
// the load's refusals): the events a command adds nothing to are empty here, the progress is
// kept for the live line, and the end closes that line and gives the command's exit status.
class TJobPrinter : public IBurnJobListener {
public:
    explicit TJobPrinter(TRunner& runner) : runner_(runner) {}

    int Status() const { return status_; }

    void Information(const TJobInformation&) override {}
    void Warning(const TJobWarning&) override {}  // the runner prints them
    void Progress(const TJobProgress& progress) override { progress_ = progress; }
    void FileVerified(std::int32_t, bool, bool) override {}
    bool AskOverwrite(const TDiscVolume&) override { return false; }
    void Finished(const TJobEnd& end) final
    {
        runner_.CloseProgressLine();
        status_ = Report(end);
    }

protected:
    // Prints how the job ended and returns the exit status.
    virtual int Report(const TJobEnd& end) = 0;

    TRunner& runner_;
    TJobProgress progress_;

private:
    int status_ = kExitFailed;
};

}  // namespace kav::cli
