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
#include <string>

#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "engine/component/DiscBurner.h"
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
    // Runs after the image is cleared and set up, before the folder goes in (a session import);
    // false stops the load (it has printed why).
    std::function<bool()> BeforeInsert;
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

class TRunner {
public:
    enum class TOutcome { Succeeded, Failed, Interrupted };

    TRunner();

    TDiscBurner& Burner() { return burner_; }
    // Where the results of the steps go (stdout unless the image itself goes there).
    void ReportTo(std::FILE* stream) { report_ = stream; }

    // Loads the drive layer and selects the chosen drive. False after printing why.
    bool OpenDrive(const TDriveChoice& choice);
    // ClearAll, file systems, label, boot image, the folder's contents into the root, Prepare.
    // False after printing why. Warnings of the insertion are printed. With choice.Dedup the
    // identical files are then found and stored once (see StoreIdenticalFilesOnce).
    bool LoadFolder(const std::string& folder, const TImageChoice& choice);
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
    TComponent owner_;
    TDiscBurner burner_;
    bool done_ = false;
    bool failed_ = false;
    std::FILE* report_ = stdout;
};

}  // namespace kav::cli
