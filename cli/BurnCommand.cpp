// burn: writes a folder to the disc in a drive with the engine's burn job (engine/job), as the
// application's "Start Burn" does; this file prints what the job reports and turns its end into
// the exit status.
//
// What would fail anyway is refused before the drive is asked to write anything: no medium, a
// medium this drive cannot write, a disc that takes no more data, an image larger than the room
// left. Ctrl-C aborts the write; the disc is still closed with what was written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/BurnCommand.h"
#include "cli/BurnProgress.h"
#include "cli/Commands.h"
#include "engine/component/MediumTable.h"
#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"
#include "engine/component/Errors.h"
#include "engine/job/BurnJob.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

// The write speed asked for: 0 for "max", else the factor of 1x; not a number when the text is
// no factor, which the burn refuses.
double ParseSpeed(const std::string& text)
{
    if (text == "max") return 0;
    char* end = nullptr;
    const double factor = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(factor > 0)) return std::nan("");
    return factor;
}

// "label "BACKUP", 365 files, created 2026-12-13 14:05": what the volume is, to recognise it.
std::string DescribeVolume(const TDiscVolume& v)
{
    std::string text = v.Label.empty() ? std::string("a volume without label") : "label \"" + ToUtf8(v.Label) + "\"";
    text += ", " + std::to_string(v.Files) + (v.Files == 1 ? " file" : " files");
    if (!v.Written.empty()) text += ", written " + v.Written;
    return text;
}

// What the burn job reports, as the command line prints it; the exit status at the end.
class TBurnPrinter : public TJobPrinter {
public:
    TBurnPrinter(TRunner& runner, const TBurnOptions& options)
        : TJobPrinter(runner), burner_(runner.Burner()), o_(options)
    {
    }

    // The live line of the step under way.
    std::string Line() const
    {
        const TJobProgress& p = progress_;
        char line[200];
        switch (p.Step) {
        case TJobStep::FindingIdenticalFiles:
            std::snprintf(line, sizeof line, "finding identical files  %3.0f%%", p.Total > 0 ? 100.0 * p.Done / p.Total : 100.0);
            return line;
        case TJobStep::Verifying:
            std::snprintf(line, sizeof line, "verifying %3.0f%%  %s / %s MB  %5.1f MB/s  %u files, %u failed",
                          p.Total ? 100.0 * p.Done / p.Total : 100.0, Megabytes(p.Done).c_str(), Megabytes(p.Total).c_str(),
                          p.BytesPerSecond / 1e6, p.FilesChecked, p.FilesFailed);
            return line;
        default: return WriteProgressLine(p);
        }
    }

    void Information(const TJobInformation& info) override
    {
        switch (info.Kind) {
        case TJobInfo::Written:
            runner_.CloseProgressLine();
            std::printf("%s %s: %u sectors (%s MB), %u entries in %u folders%s\n", o_.TestWrite ? "Test-wrote" : "Burnt",
                        MediumWord(info.Medium), burner_.ImageSize(), Megabytes(burner_.ImageSize()).c_str(),
                        burner_.FileCount(), burner_.DirCount(), o_.Finalize ? ", disc closed" : "");
            break;
        case TJobInfo::Verified: {
            runner_.CloseProgressLine();
            verified_ = true;
            PrintVerified(info.FilesChecked, info.FilesFailed, info.Blocks, info.Seconds);
            break;
        }
        default: break;
        }
    }
    void FileVerified(std::int32_t FileId, bool Failed, bool Interrupted) override
    {
        // The file under way when Ctrl-C came is reported failed, but it is not known to be bad:
        // the run ends as interrupted instead.
        if (Failed && !Interrupted)
            std::fprintf(stderr, "\rverify FAILED: %s%s\n", ToUtf8(burner_.SourcePath(FileId)).c_str(),
                         burner_.SourceChanged(FileId) ? " (the file changed while it was written)" : "");
    }
    bool AskOverwrite(const TDiscVolume&) override { return o_.Overwrite; }

private:
    int Report(const TJobEnd& end) override
    {
        const std::string medium = MediumWord(end.Medium);
        switch (end.Outcome) {
        case TJobOutcome::Succeeded: return runner_.CompletedStatus("on the disc");
        case TJobOutcome::Refused: return Refused(end, medium);
        case TJobOutcome::Failed:
        case TJobOutcome::Interrupted: break;
        }
        const bool interrupted = end.Outcome == TJobOutcome::Interrupted;
        switch (end.Step) {
        case TJobStep::FindingIdenticalFiles:
            PrintFailure("cannot find identical files", end);
            return interrupted ? kExitInterrupted : kExitFailed;
        case TJobStep::Writing:
            PrintFailure(end.FailedBlock >= 0 ? "cannot burn: the write at block " + std::to_string(end.FailedBlock) + " failed"
                                              : std::string("cannot burn"),
                         end);
            // Once anything was written, the user needs to know which files the disc lacks.
            if (end.SomethingWritten) Fail(ToUtf8(burner_.FilesNotWrittenText()));
            return interrupted ? kExitInterrupted : kExitFailed;
        case TJobStep::Settling:
        case TJobStep::Verifying:
            if (interrupted) return o_.Verify ? Fail("verification interrupted", kExitInterrupted) : kExitInterrupted;
            // A verification that could not start still says what it compared: nothing.
            if (!verified_) PrintVerified(end.FilesChecked, end.FilesFailed, end.VerifiedBlocks, end.VerifySeconds);
            return kExitFailed;
        case TJobStep::Ejecting: return Fail("cannot eject: " + end.Error.NarrowText);
        default: return kExitFailed;
        }
    }

    int Refused(const TJobEnd& end, const std::string& medium)
    {
        if (runner_.PrintRefusal(end, o_.Folder, o_.Image)) return kExitFailed;
        switch (end.Refusal) {
        case TJobRefusal::BadSpeed:
            return Fail("bad --speed " + o_.Speed + " (a factor such as 4 or 8, or max)", kExitUsage);
        case TJobRefusal::TestWriteRecords:
            return Fail("cannot test-write: " + ToUtf8(end.Reason) + "; nothing was written");
        case TJobRefusal::DiscHoldsData:
            return Fail("cannot burn: the " + medium + " disc holds data (" + DescribeVolume(*end.Volume) +
                        "); --append keeps its files, --overwrite replaces them");
        case TJobRefusal::NotEnoughRoom:
            return Fail("cannot burn: the image needs " + Megabytes(end.ImageBlocks) + " MB, the disc has " +
                        Megabytes(end.FreeBlocks) + " MB free (" + Megabytes(end.ImageBlocks - end.FreeBlocks) +
                        " MB too much)");
        default: return Fail("cannot burn: " + ToUtf8(end.Reason));
        }
    }

    void PrintFailure(const std::string& what, const TJobEnd& end)
    {
        const TJobError& e = end.Error;
        const std::string why = e.SystemError != 0 ? std::strerror(e.SystemError) : "";
        switch (e.Number) {
        case ERR_CREATING_FILE: Fail("cannot write " + NativePath(e.File) + (why.empty() ? "" : ": " + why)); return;
        case ERR_OPENING_FILE: Fail("cannot read " + NativePath(e.File) + (why.empty() ? "" : ": " + why)); return;
        default: Fail(what + ": " + e.NarrowText + (e.Detail.empty() ? "" : " \u2014 " + e.Detail)); return;
        }
    }

    void PrintVerified(std::uint32_t checked, std::uint32_t failed, std::uint32_t blocks, double seconds) const
    {
        // The files that never reached the disc were not compared: the count says so.
        const std::size_t unread = burner_.UnreadSources().size();
        const std::string leftOut =
            unread == 0 ? std::string() : ", " + std::to_string(unread) + " left out (could not be read)";
        std::printf("Verified %u files: %u failed%s, %s MB at %.1f MB/s\n", checked, failed, leftOut.c_str(),
                    Megabytes(blocks).c_str(), seconds > 0 ? double(blocks) * kSectorSize / 1e6 / seconds : 0.0);
    }

    TDiscBurner& burner_;
    const TBurnOptions& o_;
    bool verified_ = false;
};

}  // namespace

int Burn(const TBurnOptions& o)
{
    TRunner runner;
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;

    TImageChoice image = o.Image;
    image.Into = o.Into;
    TBurnRequest request = TRunner::Request(o.Folder, image);
    request.Append = o.Append;
    request.Speed = ParseSpeed(o.Speed);
    request.TestWrite = o.TestWrite;
    request.Finalize = o.Finalize;
    request.Verify = o.Verify;
    request.Eject = o.Eject;
    request.OverwriteAllowed = o.Overwrite;

    TBurnPrinter printer(runner, o);
    runner.ListenWith(&printer);
    TBurnJob job(runner.Burner(), runner);
    TDiscBurner& burner = runner.Burner();
    burner.OnWriteDone = [&job](TObject*, std::uint8_t, bool WriteFailed) { job.WriteDone(WriteFailed); };
    burner.OnVerifyDone = [&job](TObject*, std::uint8_t, std::int32_t FileId, bool Failed) { job.VerifyDone(FileId, Failed); };
    burner.OnGenerateSmartReferencesDone = [&job](TObject*, bool Failed, std::int32_t) { job.SmartReferencesDone(Failed); };
    if (job.Start(std::move(request))) runner.RunJob(job, [&printer] { return printer.Line(); });
    burner.OnWriteDone = nullptr;
    burner.OnVerifyDone = nullptr;
    burner.OnGenerateSmartReferencesDone = nullptr;
    return printer.Status();
}

void AddBurnOptions(CLI::App* cmd, TBurnOptions& options)
{
    AddDriveOptions(cmd, options.Drive);
    AddImageOptions(cmd, options.Image);
    cmd->add_option("--speed", options.Speed, "Write speed: a factor of 1x (4, 8, 16 ...) or max (default)");
    cmd->add_flag("--test-write", options.TestWrite, "Simulate the write (CD-R/RW, DVD-R/RW): nothing is recorded");
    cmd->add_flag("--finalize", options.Finalize, "Close the disc: no session can be added later");
    cmd->add_flag("--eject", options.Eject, "Eject the disc when done");
    cmd->add_flag("--verify", options.Verify, "Read the disc back and compare every file with its source");
    cmd->add_flag("--overwrite", options.Overwrite,
                  "Replace the files of a rewritable disc that holds data (without it such a burn is refused)");
}

void RegisterBurn(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TBurnOptions>();
    CLI::App* cmd = app.add_subcommand("burn", "Write FOLDER to the disc in a drive");
    cmd->footer(kExitStatusHelp);
    cmd->add_option("FOLDER", options->Folder, "Folder whose contents become the disc's root")->required();
    AddBurnOptions(cmd, *options);
    cmd->add_flag("--append", options->Append,
                  "Add a session: the files of the disc's last session stay visible beside the new ones");
    cmd->add_option("--into", options->Into, "Folder of the disc that receives FOLDER's contents (default /)");
    cmd->callback([&run, options] { run = [options] { return Burn(*options); }; });
}

}  // namespace kav::cli
