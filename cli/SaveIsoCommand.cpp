// save-iso: writes a folder into an ISO image file through TDiscBurner, the way the
// application's "Save as ISO" does: the folder loaded as for a burn (engine/job), then
// BuildISOImage and the wait for OnWriteDone.
//
// Where the image goes depends on what IMAGE names. A file (or a new name) is written under a
// temporary name in the same folder and renamed only when it is complete, so a failed or
// interrupted run never leaves a half image under the user's name and never destroys a file
// that was there. A character device or a FIFO (or a link to one) is written in place: renaming
// a file over /dev/null would replace the device. "-" is standard output, for a pipe; every
// message then goes to stderr. A block device is a disk or a USB stick and is written only with
// --to-device. A folder is refused.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Runner.h"
#include "engine/component/DiscBurner.h"
#include "platform/FileIO.h"
#include "platform/FileKind.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAV_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KAV_HAS_ADDRESS_SANITIZER
#define KAV_HAS_ADDRESS_SANITIZER 0
#endif

namespace kav::cli {

namespace {

struct TSaveIsoOptions {
    std::string Folder;
    std::string Image;
    bool ToDevice = false;
    TImageChoice Choice;
};

// Where the image goes: a file written under a temporary name and renamed, or an output written
// in place (a device, a FIFO, standard output).
enum class TTargetRoute { ReplaceFile, InPlace, StandardOutput };

struct TTarget {
    TTargetRoute Route = TTargetRoute::ReplaceFile;
    std::filesystem::path Path;  // the file to replace (links to an existing file resolved)
};

// A new, empty file next to the image, created exclusively: same folder, so the final rename
// stays on one file system, and nobody else's file (or link) can stand in for it. An invalid
// handle, with errno set, when none can be created.
TFileHandle CreateTemporaryImage(const std::filesystem::path& image, std::string& name)
{
    const std::filesystem::path folder = image.parent_path().empty() ? "." : image.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::filesystem::path candidate =
            folder / ("." + image.filename().string() + ".part-" + std::to_string((stamp + attempt) % 1000000007));
        TFileHandle file(CreateNewFile(candidate.string()));
        if (file) {
            name = candidate.string();
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    return TFileHandle();
}

// Decides the route for IMAGE; false after printing why it is refused.
bool ChooseTarget(const TSaveIsoOptions& o, TTarget& target)
{
    namespace fs = std::filesystem;
    if (o.Image == "-") {
        // An image drawn on a terminal helps nobody; a file opened with >> would be written
        // from its start, over what it held.
        if (IsTerminal(1)) {
            Fail("cannot write the image to standard output: it is a terminal (redirect it to a file or a pipe)");
            return false;
        }
        if (FileKindOfHandle(1) == TFileKind::Unknown) {
            Fail(std::string("cannot write the image to standard output: ") + std::strerror(EBADF));
            return false;
        }
        if (!WritesFromItsStart(1)) {
            Fail("cannot write the image to standard output: it is a file opened for appending or past its start "
                 "(give the file's name instead)");
            return false;
        }
        target.Route = TTargetRoute::StandardOutput;
        return true;
    }
    const TFileKind kind = FileKindOf(o.Image);
    switch (kind) {
    case TFileKind::Folder:
        Fail("cannot write " + o.Image + ": Is a directory");
        return false;
    case TFileKind::BlockDevice:
        if (!o.ToDevice) {
            Fail("cannot write " + o.Image + ": it is a block device (a disk or a USB stick); give --to-device to "
                 "write the image onto it, replacing everything it holds");
            return false;
        }
        target.Route = TTargetRoute::InPlace;
        return true;
    case TFileKind::CharDevice:
    case TFileKind::Fifo:
        target.Route = TTargetRoute::InPlace;
        return true;
    case TFileKind::Socket:
        Fail("cannot write " + o.Image + ": it is a socket, not a file or a device");
        return false;
    case TFileKind::Regular: {
        // A link to an image is kept: the file it leads to is replaced, beside itself.
        std::error_code ec;
        const fs::path resolved = fs::canonical(o.Image, ec);
        target.Path = ec ? fs::path(o.Image) : resolved;
        return true;
    }
    case TFileKind::Missing:
        target.Path = o.Image;
        return true;
    case TFileKind::Unknown:
        break;
    }
    Fail("cannot write " + o.Image + ": " + std::strerror(errno));
    return false;
}

// Opens a device or a FIFO where it is. A FIFO waits for its reader; Ctrl-C ends the wait as
// it ends the program (no file of ours exists yet).
TFileHandle OpenInPlace(const std::string& image)
{
    TFileHandle file(OpenForWriteInPlace(image, false));
    if (!file && errno == ENXIO && FileKindOf(image) == TFileKind::Fifo) {
        std::fprintf(stderr, "waiting for a reader of %s\n", image.c_str());
        file = TFileHandle(OpenForWriteInPlace(image, true));
    }
    return file;
}

int SaveIso(const TSaveIsoOptions& o)
{
    namespace fs = std::filesystem;
    TTarget target;
    if (!ChooseTarget(o, target))
        return kExitFailed;
    // With the image on standard output, the report goes where the messages go.
    std::FILE* report = target.Route == TTargetRoute::StandardOutput ? stderr : stdout;

    TRunner runner;
    runner.ReportTo(report);
    TDiscBurner& burner = runner.Burner();
    if (!runner.LoadFolder(o.Folder, o.Choice))
        return kExitFailed;

    std::string temporary;
    TFileHandle output;
    switch (target.Route) {
    case TTargetRoute::ReplaceFile:
        output = CreateTemporaryImage(target.Path, temporary);
        if (!output)
            return Fail("cannot create " + o.Image + ": " + std::strerror(errno));
        break;
    case TTargetRoute::InPlace: {
        output = OpenInPlace(o.Image);
        if (!output)
            return Fail("cannot write " + o.Image + ": " +
                        (errno == EBUSY ? std::string("the device is in use (mounted?)") : std::strerror(errno)));
        // What was opened must still be what was chosen: a block device only when asked for.
        const TFileKind opened = FileKindOfHandle(output.Get());
        if (opened == TFileKind::BlockDevice ? !o.ToDevice : (opened != TFileKind::CharDevice && opened != TFileKind::Fifo))
            return Fail("cannot write " + o.Image + ": it changed to " + FileKindText(opened) + " while being opened");
        break;
    }
    case TTargetRoute::StandardOutput:
        output = TFileHandle(DuplicateHandle(1));
        if (!output)
            return Fail(std::string("cannot write the image to standard output: ") + std::strerror(errno));
        break;
    }

    burner.OnWriteDone = [&runner](TObject*, std::uint8_t, bool WriteFailed) { runner.Done(WriteFailed); };
    const std::string shownName = target.Route == TTargetRoute::StandardOutput ? "standard output" : o.Image;
    const std::u16string wideName = WidePath(shownName);
    const auto start = std::chrono::steady_clock::now();
    const TRunner::TOutcome outcome = runner.Run(
        [&] { return burner.BuildISOImageToHandle(std::move(output), wideName.c_str()); }, [&] {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double done = double(burner.BlocksWritten()) * kSectorSize / 1e6;
            const std::uint32_t total = burner.ImageSize();
            char line[128];
            std::snprintf(line, sizeof line, "%.1f / %s MB  %3.0f%%  %.1f MB/s", done, Megabytes(total).c_str(),
                          total > 0 ? 100.0 * burner.BlocksWritten() / total : 0.0, seconds > 0 ? done / seconds : 0.0);
            return std::string(line);
        });

    std::error_code ec;
    if (outcome != TRunner::TOutcome::Succeeded) {
        runner.PrintFailure("cannot write " + shownName, shownName);
        if (!temporary.empty())
            fs::remove(temporary, ec);
        return TRunner::ExitStatus(outcome);
    }
    if (!temporary.empty()) {
        fs::rename(temporary, target.Path, ec);
        if (ec) {
            fs::remove(temporary, ec);
            return Fail("cannot create " + o.Image + ": " + ec.message());
        }
    }
    std::fprintf(report, "%s: %u sectors (%s MB), %u entries in %u folders\n", shownName.c_str(), burner.ImageSize(),
                 Megabytes(burner.ImageSize()).c_str(), burner.FileCount(), burner.DirCount());
    const int status = runner.CompletedStatus("in the image");
#if !defined(__SANITIZE_ADDRESS__) && !KAV_HAS_ADDRESS_SANITIZER
    // The image is complete and in place, the workers have ended: freeing the tree of a large
    // folder entry by entry only delays the exit, and the system takes the memory back at once.
    // Sanitizer builds take the long way, so that their leak check sees everything freed.
    std::fflush(nullptr);
    std::_Exit(status);
#else
    return status;
#endif
}

}  // namespace

void RegisterSaveIso(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TSaveIsoOptions>();
    CLI::App* cmd = app.add_subcommand("save-iso", "Write FOLDER into the ISO image file IMAGE");
    cmd->footer(kExitStatusHelp);
    cmd->add_option("FOLDER", options->Folder, "Folder whose contents become the image's root")->required();
    cmd->add_option("IMAGE", options->Image,
                    "Image file to write (replaced only when complete); a device or FIFO is written in place, "
                    "- is standard output")
        ->required();
    cmd->add_flag("--to-device", options->ToDevice,
                  "IMAGE may be a block device (a disk or a USB stick): write the image onto it");
    AddImageOptions(cmd, options->Choice);
    cmd->add_flag("--video", options->Choice.Video,
                  "FOLDER is a DVD-Video folder: AUDIO_TS and VIDEO_TS laid out for players, with UDF");
    cmd->callback([&run, options] { run = [options] { return SaveIso(*options); }; });
}

}  // namespace kav::cli
