// save-iso: writes a folder into an ISO image file through TDiscBurner, the way the
// application's "Save as ISO" does: ClearAll, file-system flags, label, boot image, InsertDir,
// Prepare, BuildISOImage, then the wait for OnWriteDone.
//
// The image is written under a temporary name in the target folder and renamed only when it
// is complete, so a failed or interrupted run never leaves a half image under the user's name
// and never destroys a file that was there.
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
    TImageChoice Choice;
};

// A new, empty file next to the image: same folder, so the final rename stays on one file
// system. Empty, with errno set, when none can be created.
std::string CreateTemporaryImage(const std::filesystem::path& image)
{
    const std::filesystem::path folder = image.parent_path().empty() ? "." : image.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::filesystem::path candidate =
            folder / ("." + image.filename().string() + ".part-" + std::to_string((stamp + attempt) % 1000000007));
        TFileHandle file(CreateNewFile(candidate.string()));
        if (file)
            return candidate.string();
        if (errno != EEXIST)
            break;
    }
    return {};
}

int SaveIso(const TSaveIsoOptions& o)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path image = fs::path(o.Image);
    if (fs::is_directory(image, ec))
        return Fail("cannot write " + o.Image + ": Is a directory");

    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.LoadFolder(o.Folder, o.Choice))
        return kExitFailed;

    const std::string temporary = CreateTemporaryImage(image);
    if (temporary.empty())
        return Fail("cannot create " + o.Image + ": " + std::strerror(errno));

    burner.OnWriteDone = [&runner](TObject*, std::uint8_t, bool WriteFailed) { runner.Done(WriteFailed); };
    const std::u16string wideTemporary = WidePath(temporary);
    const auto start = std::chrono::steady_clock::now();
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.BuildISOImageW(wideTemporary.c_str()); }, [&] {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double done = double(burner.BlocksWritten()) * kSectorSize / 1e6;
        const std::uint32_t total = burner.ImageSize();
        char line[128];
        std::snprintf(line, sizeof line, "%.1f / %s MB  %3.0f%%  %.1f MB/s", done, Megabytes(total).c_str(),
                      total > 0 ? 100.0 * burner.BlocksWritten() / total : 0.0, seconds > 0 ? done / seconds : 0.0);
        return std::string(line);
    });

    if (outcome != TRunner::TOutcome::Succeeded) {
        runner.PrintFailure("cannot write " + o.Image, o.Image);
        fs::remove(temporary, ec);
        return TRunner::ExitStatus(outcome);
    }
    fs::rename(temporary, image, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Fail("cannot create " + o.Image + ": " + ec.message());
    }
    std::printf("%s: %u sectors (%s MB), %u entries in %u folders\n", o.Image.c_str(), burner.ImageSize(),
                Megabytes(burner.ImageSize()).c_str(), burner.FileCount(), burner.DirCount());
#if !defined(__SANITIZE_ADDRESS__) && !KAV_HAS_ADDRESS_SANITIZER
    // The image is complete and in place, the workers have ended: freeing the tree of a large
    // folder entry by entry only delays the exit, and the system takes the memory back at once.
    // Sanitizer builds take the long way, so that their leak check sees everything freed.
    std::fflush(nullptr);
    std::_Exit(kExitOk);
#else
    return kExitOk;
#endif
}

}  // namespace

void RegisterSaveIso(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TSaveIsoOptions>();
    CLI::App* cmd = app.add_subcommand("save-iso", "Write FOLDER into the ISO image file IMAGE");
    cmd->add_option("FOLDER", options->Folder, "Folder whose contents become the image's root")->required();
    cmd->add_option("IMAGE", options->Image, "Image file to write (replaced only when complete)")->required();
    AddImageOptions(cmd, options->Choice);
    cmd->add_flag("--video", options->Choice.Video,
                  "FOLDER is a DVD-Video folder: AUDIO_TS and VIDEO_TS laid out for players, with UDF");
    cmd->callback([&run, options] { run = [options] { return SaveIso(*options); }; });
}

}  // namespace kav::cli
