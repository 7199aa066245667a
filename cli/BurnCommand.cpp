// burn: writes a folder to the disc in a drive through TDiscBurner, the way the application's
// "Start Burn" does: the checks of the medium before anything is written, ClearAll, file
// systems, label, boot image, InsertDir, Prepare, Burn, then the wait for OnWriteDone.
//
// What would fail anyway is refused before the drive is asked to write anything: no medium, a
// medium this drive cannot write, a disc that takes no more data, an image larger than the room
// left. Ctrl-C aborts the write; the disc is still closed with what was written.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "cli/BurnProgress.h"
#include "cli/BurnCommand.h"
#include "cli/Commands.h"
#include "cli/Media.h"
#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"
#include "engine/component/Errors.h"
#include "engine/ops/DiscWriter.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

// The write speed asked for, in kB/s (0: the drive's highest), from "max" or a factor of 1x.
bool ParseSpeed(const std::string& text, TMedium medium, std::uint16_t& kilobytes)
{
    if (text == "max") {
        kilobytes = 0;
        return true;
    }
    char* end = nullptr;
    const double factor = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(factor > 0) || factor > 100) return false;
    kilobytes = std::uint16_t(std::min(65534.0, std::ceil(factor * OneXKilobytes(medium))));
    return true;
}

// Reads the disc back and compares every file written with its source. Prints each failed
// file and a summary; the exit status: ok when every file matched, interrupted after Ctrl-C.
int VerifyWritten(TRunner& runner)
{
    TDiscBurner& burner = runner.Burner();
    // The drive reloads its tray after the write: let it become ready before reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!burner.TestUnitReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    burner.ErrorNumber();  // the not-ready answers of the wait are not the verification's

    std::uint32_t checked = 0, failed = 0;
    burner.OnVerifyDone = [&](TObject*, std::uint8_t, std::int32_t FileId, bool Failed) {
        if (FileId < 0) {
            runner.Done(Failed);
            return;
        }
        ++checked;
        if (Failed) {
            ++failed;
            // The file under way when Ctrl-C came is reported failed, but it is not known to be
            // bad: the run ends as interrupted instead.
            if (!TRunner::InterruptRequested())
                std::fprintf(stderr, "\rverify FAILED: %s%s\n", ToUtf8(burner.SourcePath(FileId)).c_str(),
                             burner.SourceChanged(FileId) ? " (the file changed while it was written)" : "");
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.VerifyDisc(false, true); }, [&] {
        const std::uint32_t done = burner.VerifyProgress(), total = burner.VerifySize();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[160];
        std::snprintf(line, sizeof line, "verifying %3.0f%%  %s / %s MB  %5.1f MB/s  %u files, %u failed",
                      total ? 100.0 * done / total : 100.0, Megabytes(done).c_str(), Megabytes(total).c_str(),
                      seconds > 0 ? double(done) * kSectorSize / 1e6 / seconds : 0.0, checked, failed);
        return std::string(line);
    });
    burner.OnVerifyDone = nullptr;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome == TRunner::TOutcome::Interrupted)
        return Fail("verification interrupted", kExitInterrupted);
    // The files that never reached the disc were not compared: the count says so.
    const std::size_t unread = burner.UnreadSources().size();
    const std::string leftOut = unread == 0 ? std::string() : ", " + std::to_string(unread) + " left out (could not be read)";
    std::printf("Verified %u files: %u failed%s, %s MB at %.1f MB/s\n", checked, failed, leftOut.c_str(),
                Megabytes(burner.VerifySize()).c_str(),
                seconds > 0 ? double(burner.VerifySize()) * kSectorSize / 1e6 / seconds : 0.0);
    return outcome == TRunner::TOutcome::Succeeded && failed == 0 ? kExitOk : kExitFailed;
}

// The medium stays locked in from the first look at the disc to the end of the burn, so that the
// disc checked is the disc written. The burn's own release unlocks it; every other way out of
// the command does it here.
class TDiscHold {
public:
    explicit TDiscHold(TDiscBurner& burner) : burner_(burner) { burner_.HoldDisc(); }
    ~TDiscHold() { burner_.ReleaseDisc(); }
    TDiscHold(const TDiscHold&) = delete;
    TDiscHold& operator=(const TDiscHold&) = delete;

private:
    TDiscBurner& burner_;
};

// "label "BACKUP", 365 files, created 2026-12-13 14:05": what the volume is, to recognise it.
std::string DescribeVolume(const TDiscVolume& v)
{
    std::string text = v.Label.empty() ? std::string("a volume without label") : "label \"" + ToUtf8(v.Label) + "\"";
    text += ", " + std::to_string(v.Files) + (v.Files == 1 ? " file" : " files");
    if (!v.Written.empty()) text += ", written " + v.Written;
    return text;
}

}  // namespace

int Burn(const TBurnOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;

    const TDiscHold hold(burner);
    const TMedium medium = burner.DiscIs();
    if (medium == mtUNKNOWN) return Fail("cannot burn: " + burner.NoMediumReason());
    const std::uint8_t capability = WriteCapability(medium);
    if (capability == 0 || !burner.DeviceCan(capability))
        return Fail(std::string("cannot burn: this drive does not write ") + MediumName(medium) + " discs");
    if (!burner.Writable()) return Fail(std::string("cannot burn: the ") + MediumName(medium) + " disc takes no more data");
    std::uint16_t speed = 0;
    if (!ParseSpeed(o.Speed, medium, speed)) return Fail("bad --speed " + o.Speed + " (a factor such as 4 or 8, or max)", kExitUsage);
    // Drives accept the test-write bit on the other media and record for real.
    if (o.TestWrite && !burner.TestWritePossible(medium))
        return Fail(std::string("cannot test-write: ") +
                    (burner.DeviceCan(dcTestWrite) ? std::string("drives record ") + MediumName(medium) +
                                                         " discs for real (only CD-R/RW and sequential DVD-R/RW simulate)"
                                                   : std::string("this drive cannot simulate a write")) +
                    "; nothing was written");
    // A burn that does not keep the disc's files hides them: only when asked to.
    if (!o.Append && !o.Overwrite)
        if (const auto volume = burner.VolumeOnRewritableDisc())
            return Fail(std::string("cannot burn: the ") + MediumName(medium) + " disc holds data (" +
                        DescribeVolume(*volume) + "); --append keeps its files, --overwrite replaces them");

    TImageChoice image = o.Image;
    image.Into = o.Into;
    std::int32_t imported = 0;
    // On a blank disc there is nothing to keep: the burn goes on as without --append.
    if (o.Append && burner.SessionsOnDisc() > 0)
        image.BeforeInsert = [&burner, &imported] {
            const std::uint32_t before = burner.FilesCount();
            const std::int32_t session = burner.ImportSessionW(0, u"\\");
            if (session < 0) {
                const std::uint32_t number = burner.ErrorNumber();
                // A new session lists only what it carries: appending now would hide the files
                // already on the disc. Without --append the user chooses that knowingly.
                if (number == ERR_SESSION_UNREADABLE || number == ERR_SESSION_INCOMPLETE) {
                    const std::string why = number == ERR_SESSION_INCOMPLETE
                                                ? "its last session was left incomplete by an interrupted burn"
                                                : "its last session has no ISO 9660 tree to read them from";
                    Fail("cannot append: this disc's files cannot be carried into a new session (" + why +
                         "); burn without --append to write a session that leaves them out");
                    return false;
                }
                Fail("cannot import the last session: " + ErrorMessage(number, nullptr));
                return false;
            }
            imported = std::int32_t(burner.FilesCount() - before);
            // A file of the folder replaces the older file of the same name on the disc.
            burner.SetReplaceFile(true);
            std::printf("session %d imported: %d entries kept\n", session, imported);
            return true;
        };
    if (!runner.LoadFolder(o.Folder, image)) return kExitFailed;
    const std::uint32_t free = burner.FreeBlocksOnDisc();
    if (burner.ImageSize() > free)
        return Fail("cannot burn: the image needs " + Megabytes(burner.ImageSize()) + " MB, the disc has " +
                    Megabytes(free) + " MB free (" + Megabytes(burner.ImageSize() - free) + " MB too much)");

    burner.SetDeviceSpeed(0, speed);
    burner.SetTestWrite(o.TestWrite);
    burner.SetFinalizeDisc(o.Finalize);
    burner.OnWriteDone = [&runner](TObject*, std::uint8_t, bool WriteFailed) { runner.Done(WriteFailed); };
    TBurnProgress progress(burner, medium);
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.Burn(); }, std::ref(progress));
    if (outcome != TRunner::TOutcome::Succeeded) {
        const std::int64_t block = burner.FailedBlockAddress();
        runner.PrintFailure(block >= 0 ? "cannot burn: the write at block " + std::to_string(block) + " failed"
                                       : std::string("cannot burn"));
        // Once anything was written, the user needs to know which files the disc lacks.
        if (burner.BlocksWritten() > 0 || block >= 0)
            Fail(ToUtf8(DescribeFilesNotWritten(FilesNotWritten(burner.CDFiles, burner.Device))));
        return TRunner::ExitStatus(outcome);
    }
    std::printf("%s %s: %u sectors (%s MB), %u entries in %u folders%s\n", o.TestWrite ? "Test-wrote" : "Burnt",
                MediumName(medium), burner.ImageSize(), Megabytes(burner.ImageSize()).c_str(), burner.FileCount(),
                burner.DirCount(), o.Finalize ? ", disc closed" : "");
    if (o.Verify && !o.TestWrite)
        if (const int status = VerifyWritten(runner); status != kExitOk)
            return status;
    if (o.Eject && !burner.EjectMedium(false))
        return Fail("cannot eject: " + burner.ErrorString());
    return runner.CompletedStatus("on the disc");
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
