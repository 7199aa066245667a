// save-iso: writes a folder into an ISO image file through TDiscBurner, the way the
// application's "Save as ISO" does: ClearAll, file-system flags, label, boot image, InsertDir,
// Prepare, BuildISOImage, then the wait for OnWriteDone.
//
// The image is written under a temporary name in the target folder and renamed only when it
// is complete, so a failed or interrupted run never leaves a half image under the user's name
// and never destroys a file that was there.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/Commands.h"
#include "engine/component/DiscBurner.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

struct TSaveIsoOptions {
    std::string Folder;
    std::string Image;
    std::string FileSystem = "joliet";
    std::string Label;
    bool LabelGiven = false;
    std::string Boot;
    std::uint32_t CacheMiB = 32;
};

void PrintWarnings(TDiscBurner& burner)
{
    for (const std::u16string& w : burner.TakeWarnings())
        std::fprintf(stderr, "warning: %s\n", ToUtf8(w).c_str());
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; !from.empty() && (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// A new, empty file next to the image: same folder, so the final rename stays on one file system.
std::string CreateTemporaryImage(const std::filesystem::path& image)
{
    const std::filesystem::path folder = image.parent_path().empty() ? "." : image.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::filesystem::path candidate =
            folder / ("." + image.filename().string() + ".part-" + std::to_string((stamp + attempt) % 1000000007));
        int handle = CreateNewFile(candidate.string());
        if (handle != kInvalidHandle) {
            CloseFile(handle);
            return candidate.string();
        }
        if (!std::filesystem::exists(folder))
            break;
    }
    return {};
}

class TProgressLine {
public:
    explicit TProgressLine(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

    void Update(TDiscBurner& burner, bool force = false)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        const double done = double(burner.BlocksWritten()) * kSectorSize / 1e6;
        const double total = double(burner.ImageSize()) * kSectorSize / 1e6;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double percent = total > 0 ? 100.0 * done / total : 0.0;
        std::fprintf(stderr, "\r%.1f / %.1f MB  %3.0f%%  %.1f MB/s   ", done, total, percent,
                     seconds > 0 ? done / seconds : 0.0);
        std::fflush(stderr);
        drawn_ = true;
    }
    void End()
    {
        if (drawn_)
            std::fputc('\n', stderr);
    }

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
};

int SaveIso(const TSaveIsoOptions& o)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(o.Folder, ec)) {
        std::fprintf(stderr, "kavrello-cli: %s is not a folder\n", o.Folder.c_str());
        return kExitFailed;
    }
    const fs::path image = fs::path(o.Image);
    if (fs::is_directory(image, ec)) {
        std::fprintf(stderr, "kavrello-cli: %s is a folder, not an image file name\n", o.Image.c_str());
        return kExitFailed;
    }

    TComponent owner;
    TDiscBurner burner(&owner);
    burner.ClearAll();
    burner.SetCacheSize(o.CacheMiB);
    // The application's file-system list: ISO 9660 (with ISO 9660:1999 names), Joliet, UDF
    // bridge, or Joliet with UDF (all three).
    const bool joliet = o.FileSystem == "joliet" || o.FileSystem == "joliet-udf";
    const bool udf = o.FileSystem == "udf" || o.FileSystem == "joliet-udf";
    const bool iso1999 = o.FileSystem == "iso9660" || o.FileSystem == "joliet-udf";
    burner.SetJolietFileSystem(joliet);
    burner.SetUDFBridge(udf);
    burner.SetISO9660v1999FS(iso1999);

    const fs::path folder = fs::absolute(fs::path(o.Folder), ec).lexically_normal();
    std::string label = o.Label;
    if (!o.LabelGiven) {
        label = folder.filename().string();
        if (label.empty())
            label = folder.parent_path().filename().string();
    }
    burner.SetVolumeIDW(WidePath(label));

    if (!o.Boot.empty()) {
        burner.SetBootImage(o.Boot);
        if (burner.BootImage() != o.Boot) {
            std::fprintf(stderr,
                         "kavrello-cli: boot image %s refused: it must be a readable file of 2048 (no emulation), "
                         "1228800, 1474560 or 2949120 bytes (diskette)\n",
                         o.Boot.c_str());
            return kExitFailed;
        }
    }

    const std::u16string source = WidePath(folder.string());
    if (burner.InsertDirW(u"\\", source.c_str(), u"*", true, false) == nullptr) {
        PrintWarnings(burner);
        std::fprintf(stderr, "kavrello-cli: cannot add the folder %s\n", o.Folder.c_str());
        return kExitFailed;
    }
    PrintWarnings(burner);
    burner.Prepare();

    const std::string temporary = CreateTemporaryImage(image);
    if (temporary.empty()) {
        std::fprintf(stderr, "kavrello-cli: Error creating file \\%s\\\n", o.Image.c_str());
        return kExitFailed;
    }

    bool done = false, failed = false;
    burner.OnWriteDone = [&](TObject*, std::uint8_t, bool WriteFailed) {
        done = true;
        failed = WriteFailed;
    };

    gInterrupted = 0;
    auto previousInt = std::signal(SIGINT, OnInterrupt);
    auto previousTerm = std::signal(SIGTERM, OnInterrupt);
    TProgressLine progress(IsTerminal(2));

    const std::u16string wideTemporary = WidePath(temporary);
    bool started = burner.BuildISOImageW(wideTemporary.c_str());
    bool aborted = false;
    if (started || burner.OperationRunning()) {
        // Wait for OnWriteDone, dispatching the component's queue; Ctrl-C asks for an abort.
        while (!done) {
            if (gInterrupted && !aborted) {
                burner.AbortOperation();
                aborted = true;
            }
            burner.NotifyWindow()->DispatchFor(std::chrono::milliseconds(50));
            progress.Update(burner);
        }
        if (!failed)
            progress.Update(burner, true);
    }
    // The producer may still be releasing the ring after an early failure.
    burner.NotifyWindow()->WaitUntil([&] { return !burner.OperationRunning(); });
    progress.End();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    aborted = aborted || gInterrupted;

    PrintWarnings(burner);
    if (!started || failed) {
        const std::string text = Replace(burner.ErrorString(), temporary, o.Image);
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kavrello-cli: %s\n", text.c_str());
        return aborted ? kExitInterrupted : kExitFailed;
    }
    fs::rename(temporary, image, ec);
    if (ec) {
        fs::remove(temporary, ec);
        std::fprintf(stderr, "kavrello-cli: Error creating file \\%s\\\n", o.Image.c_str());
        return kExitFailed;
    }
    std::printf("%s: %u sectors (%.1f MB), %u entries in %u folders\n", o.Image.c_str(), burner.ImageSize(),
                double(burner.ImageSize()) * kSectorSize / 1e6, burner.FileCount(), burner.DirCount());
    return kExitOk;
}

}  // namespace

void RegisterSaveIso(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TSaveIsoOptions>();
    CLI::App* cmd = app.add_subcommand("save-iso", "Write FOLDER into the ISO image file IMAGE");
    cmd->add_option("FOLDER", options->Folder, "Folder whose contents become the image's root")->required();
    cmd->add_option("IMAGE", options->Image, "Image file to write (replaced only when complete)")->required();
    cmd->add_option("--fs", options->FileSystem, "File systems: iso9660, joliet (default), udf, joliet-udf")
        ->check(CLI::IsMember({"iso9660", "joliet", "udf", "joliet-udf"}));
    cmd->add_option("--label", options->Label, "Volume label (default: the folder's name)")
        ->each([options](const std::string&) { options->LabelGiven = true; });
    cmd->add_option("--boot", options->Boot,
                    "El Torito boot image: a 2048-byte boot sector or a 1.2/1.44/2.88 MB diskette image");
    cmd->add_option("--cache", options->CacheMiB, "Packet ring size in MiB (default 32, at least 2)")
        ->check(CLI::Range(1u, 4095u));
    cmd->callback([&run, options] { run = [options] { return SaveIso(*options); }; });
}

}  // namespace kav::cli
