// The commands for recorded sessions and ISO image files:
//   burn-iso IMAGE   writes an image file unchanged to the disc (BurnISOImage);
//   ls [IMAGE]       lists the tree of an image file (MountISOImage) or of a disc's session
//                    (ImportSession) with sizes and the byte offsets of the files' data, and
//                    what it could not read (then the exit status is 1);
//   label            prints the volume label of a disc's session (ReadVolumeLabelOfDisc).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/BurnProgress.h"
#include "cli/Commands.h"
#include "engine/component/MediumTable.h"
#include "cli/Runner.h"
#include "cli/TerminalText.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"
#include "platform/FileKind.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

struct TBurnIsoOptions {
    std::string Image;
    TDriveChoice Drive;
    bool Eject = false;
};

// Why IMAGE cannot be an image to burn, or empty when it may be one. An image is a regular
// file with something in it: a FIFO or a device would be read without end or block the burn.
std::string NotAnImage(const std::string& image)
{
    const TFileKind kind = FileKindOf(image);
    if (kind == TFileKind::Missing || kind == TFileKind::Unknown) {
        const int reason = errno;
        return std::strerror(kind == TFileKind::Missing ? ENOENT : reason);
    }
    if (kind == TFileKind::Folder) return std::strerror(EISDIR);
    if (kind != TFileKind::Regular)
        return std::string("it is ") + FileKindText(kind) + ", not an image file (an image is a regular file of 2048-byte sectors)";
    std::error_code ec;
    if (std::filesystem::file_size(image, ec) == 0 && !ec) return "the file is empty, not an image";
    return {};
}

// Prints what the image burn reports: the live line, the result and why it ended otherwise.
class TBurnIsoPrinter : public TJobPrinter {
public:
    TBurnIsoPrinter(TRunner& runner, const TBurnIsoOptions& o) : TJobPrinter(runner), o_(o) {}

    std::string Line() const { return WriteProgressLine(progress_); }

    void Information(const TJobInformation& info) override
    {
        if (info.Kind != TJobInfo::Written) return;
        runner_.CloseProgressLine();
        const std::uint32_t sectors = runner_.Burner().ImageSize();
        std::printf("Burnt %s to %s: %u sectors (%s MB)\n", o_.Image.c_str(), MediumWord(info.Medium), sectors,
                    Megabytes(sectors).c_str());
    }

private:
    int Report(const TJobEnd& end) override
    {
        const bool interrupted = end.Outcome == TJobOutcome::Interrupted;
        switch (end.Outcome) {
        case TJobOutcome::Succeeded: return kExitOk;
        case TJobOutcome::Refused:
            if (end.Refusal == TJobRefusal::NoMedium) return Fail("cannot burn " + o_.Image + ": " + ToUtf8(end.Reason));
            return Fail("cannot burn: " + ToUtf8(end.Reason));
        case TJobOutcome::Failed:
        case TJobOutcome::Interrupted: break;
        }
        if (end.Step == TJobStep::Ejecting) return Fail("cannot eject: " + ErrorLine(end.Error));
        if (end.Step != TJobStep::Writing) return interrupted ? kExitInterrupted : kExitFailed;
        if (end.Error.Number == ERR_NOT_AN_IMAGE) {
            const std::string why = NotAnImage(o_.Image);
            return Fail("cannot burn " + o_.Image + ": " + (why.empty() ? "not an image file" : why));
        }
        PrintFailure(end.FailedBlock >= 0 ? "cannot burn " + o_.Image + ": the write at block " +
                                                std::to_string(end.FailedBlock) + " failed"
                                          : "cannot burn " + o_.Image,
                     end.Error);
        return interrupted ? kExitInterrupted : kExitFailed;
    }

    static std::string ErrorLine(const TJobError& e)
    {
        return e.NarrowText + (e.Detail.empty() ? "" : " \u2014 " + e.Detail);
    }

    static void PrintFailure(const std::string& what, const TJobError& e)
    {
        const std::string why = e.SystemError != 0 ? std::strerror(e.SystemError) : "";
        switch (e.Number) {
        case ERR_CREATING_FILE: Fail("cannot write " + NativePath(e.File) + (why.empty() ? "" : ": " + why)); return;
        case ERR_OPENING_FILE: Fail("cannot read " + NativePath(e.File) + (why.empty() ? "" : ": " + why)); return;
        default: Fail(what + ": " + ErrorLine(e)); return;
        }
    }

    const TBurnIsoOptions& o_;
};

int BurnIso(const TBurnIsoOptions& o)
{
    if (const std::string why = NotAnImage(o.Image); !why.empty()) return Fail("cannot burn " + o.Image + ": " + why);
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;

    TBurnRequest request;
    request.Image = WidePath(o.Image);
    request.Eject = o.Eject;
    TBurnIsoPrinter printer(runner, o);
    runner.ListenWith(&printer);
    TBurnJob job(burner, runner);
    burner.OnWriteDone = [&job](TObject*, std::uint8_t, bool WriteFailed) { job.WriteDone(WriteFailed); };
    if (job.Start(std::move(request))) runner.RunJob(job, [&printer] { return printer.Line(); });
    burner.OnWriteDone = nullptr;
    return printer.Status();
}

struct TListOptions {
    std::string Image;
    TDriveChoice Drive;
    int Session = 0;
};

// Prints the tree depth first, in each folder's order, without recursion: one path that grows
// and shrinks with the walk and the entry to go on with at each level, so memory stays linear
// in the depth whatever the tree (the import caps it at the image's directory table).
void ListTree(const TDiscBurner& burner, const TDirEntry* root)
{
    struct TLevel {
        pFileEntry Next;
        std::size_t PathLength;
    };
    std::vector<TLevel> levels{{root->Files, 1}};
    std::string path = "/";
    while (!levels.empty()) {
        TLevel& level = levels.back();
        const pFileEntry e = level.Next;
        if (e == nullptr) {
            levels.pop_back();
            continue;
        }
        level.Next = e->NextFile;
        path.resize(level.PathLength);
        path += TerminalText(e->LongName);
        if (e->DirRecord != nullptr) {
            std::printf("%12s  %14s  %s/\n", "-", "-", path.c_str());
            path += '/';
            levels.push_back({e->DirRecord->Files, path.size()});
        } else {
            std::printf("%12" PRId64 "  %14" PRId64 "  %s\n", e->FileSize,
                        e->FileSize > 0 ? burner.FileAddress(e->Slot) : std::int64_t(0), path.c_str());
        }
    }
}

int List(const TListOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    burner.ClearAll();
    if (!o.Image.empty()) {
        const std::u16string name = WidePath(o.Image);
        if (!burner.MountISOImageW(name.c_str())) {
            runner.PrintFailure("cannot read " + o.Image);
            return kExitFailed;
        }
    } else {
        if (!runner.OpenDrive(o.Drive)) return kExitFailed;
        if (burner.DiscIs() == mtUNKNOWN) return Fail("cannot list: " + burner.NoMediumReason());
        const std::int32_t sessions = burner.SessionsOnDisc();
        if (o.Session < 0 || o.Session > sessions)
            return Fail("cannot list session " + std::to_string(o.Session) + ": the disc has " +
                        std::to_string(sessions) + " session(s)", kExitUsage);
        if (burner.ImportSessionW(std::uint8_t(o.Session), u"\\") < 0) {
            runner.PrintWarnings();
            runner.PrintFailure("cannot list the disc");
            return kExitFailed;
        }
    }
    // What could not be read is said, and the exit status says it too.
    const bool complete = runner.PrintWarnings() == 0;
    std::printf("%12s  %14s  %s\n", "size", "offset", "path");
    ListTree(burner, burner.RootDir());
    return complete ? kExitOk : kExitFailed;
}

struct TLabelOptions {
    TDriveChoice Drive;
    int Session = 0;
};

int Label(const TLabelOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;
    if (burner.DiscIs() == mtUNKNOWN) return Fail("cannot read the label: " + burner.NoMediumReason());
    if (o.Session < 0 || o.Session > 255) return Fail("bad --session " + std::to_string(o.Session), kExitUsage);
    std::u16string label = burner.ReadVolumeLabelOfDisc(std::uint8_t(o.Session));
    // The field is padded with blanks.
    while (!label.empty() && label.back() == u' ') label.pop_back();
    if (label.empty()) return Fail("no volume label: the session holds no ISO 9660 volume");
    std::printf("%s\n", TerminalText(label).c_str());
    return kExitOk;
}

}  // namespace

void RegisterImageCommands(CLI::App& app, TCommandRun& run)
{
    auto burnIso = std::make_shared<TBurnIsoOptions>();
    CLI::App* cmd = app.add_subcommand("burn-iso", "Write an ISO image file unchanged to the disc in a drive");
    cmd->add_option("IMAGE", burnIso->Image, "The image file")->required();
    AddDriveOptions(cmd, burnIso->Drive);
    cmd->add_flag("--eject", burnIso->Eject, "Eject the disc when done");
    cmd->callback([&run, burnIso] { run = [burnIso] { return BurnIso(*burnIso); }; });

    auto list = std::make_shared<TListOptions>();
    cmd = app.add_subcommand("ls", "List the files of an ISO image file, or of a session of the disc in a drive");
    cmd->add_option("IMAGE", list->Image, "The image file (without it: the disc in the drive)");
    AddDriveOptions(cmd, list->Drive);
    cmd->add_option("--session", list->Session, "Session of the disc (default: the last)");
    cmd->callback([&run, list] { run = [list] { return List(*list); }; });

    auto label = std::make_shared<TLabelOptions>();
    cmd = app.add_subcommand("label", "Print the volume label of a session of the disc in a drive");
    AddDriveOptions(cmd, label->Drive);
    cmd->add_option("--session", label->Session, "Session of the disc (default: the last)");
    cmd->callback([&run, label] { run = [label] { return Label(*label); }; });
}

}  // namespace kav::cli
