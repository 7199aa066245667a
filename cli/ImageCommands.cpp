// The commands for recorded sessions and ISO image files:
//   burn-iso IMAGE   writes an image file unchanged to the disc (BurnISOImage);
//   ls [IMAGE]       lists the tree of an image file (MountISOImage) or of a disc's session
//                    (ImportSession) with sizes and the byte offsets of the files' data;
//   label            prints the volume label of a disc's session (ReadVolumeLabelOfDisc).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/BurnProgress.h"
#include "cli/Commands.h"
#include "cli/Media.h"
#include "cli/Runner.h"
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

int BurnIso(const TBurnIsoOptions& o)
{
    if (const std::string why = NotAnImage(o.Image); !why.empty()) return Fail("cannot burn " + o.Image + ": " + why);
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;
    const TMedium medium = burner.DiscIs();
    if (medium == mtUNKNOWN) return Fail("cannot burn " + o.Image + ": no medium in the drive");
    const std::uint8_t capability = WriteCapability(medium);
    if (capability == 0 || !burner.DeviceCan(capability))
        return Fail(std::string("cannot burn: this drive does not write ") + MediumName(medium) + " discs");

    burner.OnWriteDone = [&runner](TObject*, std::uint8_t, bool WriteFailed) { runner.Done(WriteFailed); };
    TBurnProgress progress(burner, medium);
    const std::u16string name = WidePath(o.Image);
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.BurnISOImageW(name.c_str()); }, std::ref(progress));
    if (outcome != TRunner::TOutcome::Succeeded) {
        if (burner.CDFiles.ErrorNumber.load() == ERR_NOT_AN_IMAGE) {
            const std::string why = NotAnImage(o.Image);
            return Fail("cannot burn " + o.Image + ": " + (why.empty() ? "not an image file" : why));
        }
        const std::int64_t block = burner.FailedBlockAddress();
        runner.PrintFailure(block >= 0 ? "cannot burn " + o.Image + ": the write at block " + std::to_string(block) + " failed"
                                       : "cannot burn " + o.Image);
        return TRunner::ExitStatus(outcome);
    }
    std::printf("Burnt %s to %s: %u sectors (%s MB)\n", o.Image.c_str(), MediumName(medium), burner.ImageSize(),
                Megabytes(burner.ImageSize()).c_str());
    if (o.Eject && !burner.EjectMedium(false)) return Fail("cannot eject: " + burner.ErrorString());
    return kExitOk;
}

struct TListOptions {
    std::string Image;
    TDriveChoice Drive;
    int Session = 0;
};

void ListDir(const TDiscBurner& burner, pDirEntry dir, const std::string& path)
{
    for (pFileEntry e = dir->Files; e != nullptr; e = e->NextFile) {
        const std::string name = path + ToUtf8(e->LongName);
        if (e->DirRecord != nullptr) {
            std::printf("%12s  %14s  %s/\n", "-", "-", name.c_str());
            ListDir(burner, e->DirRecord, name + "/");
        } else {
            std::printf("%12" PRId64 "  %14" PRId64 "  %s\n", e->FileSize,
                        e->FileSize > 0 ? burner.FileAddress(e->Slot) : std::int64_t(0), name.c_str());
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
        if (burner.DiscIs() == mtUNKNOWN) return Fail("cannot list: no medium in the drive");
        const std::int32_t sessions = burner.SessionsOnDisc();
        if (o.Session < 0 || o.Session > sessions)
            return Fail("cannot list session " + std::to_string(o.Session) + ": the disc has " +
                        std::to_string(sessions) + " session(s)", kExitUsage);
        if (burner.ImportSessionW(std::uint8_t(o.Session), u"\\") < 0) {
            runner.PrintFailure("cannot list the disc");
            return kExitFailed;
        }
    }
    runner.PrintWarnings();
    std::printf("%12s  %14s  %s\n", "size", "offset", "path");
    ListDir(burner, burner.CDFiles.RootDir, "/");
    return kExitOk;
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
    if (burner.DiscIs() == mtUNKNOWN) return Fail("cannot read the label: no medium in the drive");
    if (o.Session < 0 || o.Session > 255) return Fail("bad --session " + std::to_string(o.Session), kExitUsage);
    std::u16string label = burner.ReadVolumeLabelOfDisc(std::uint8_t(o.Session));
    // The field is padded with blanks.
    while (!label.empty() && label.back() == u' ') label.pop_back();
    if (label.empty()) return Fail("no volume label: the session holds no ISO 9660 volume");
    std::printf("%s\n", ToUtf8(label).c_str());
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
