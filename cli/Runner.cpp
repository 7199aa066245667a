#include "cli/Runner.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/TerminalText.h"
#include "engine/component/Errors.h"
#include "engine/device/Waits.h"
#include "engine/image/UdfNames.h"
#include "engine/image/VideoDvd.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

// Units of the Joliet volume identifier (32 bytes of UTF-16).
constexpr std::size_t kJolietVolumeIdentifierUnits = 16;

// Characters of a text, a surrogate pair counting once.
std::size_t CharacterCount(std::u16string_view text)
{
    std::size_t n = 0;
    for (char16_t c : text) n += (c & 0xFC00) == 0xDC00 ? 0 : 1;
    return n;
}
// A label longer than a file system's volume identifier is cut there: says how many of its
// characters each file system of the image keeps.
void WarnLabelCut(std::u16string_view label, std::string_view isoLabel, std::u16string_view stored, bool joliet,
                  bool udf)
{
    const std::size_t whole = CharacterCount(label);
    const std::size_t iso = CharacterCount(ToWide(isoLabel));
    const std::size_t jolietKept = CharacterCount(CutText(stored, kJolietVolumeIdentifierUnits));
    const std::size_t udfKept = CharacterCount(UDFVolumeIdentifier(stored));
    if (iso >= whole && (!joliet || jolietKept >= whole) && (!udf || udfKept >= whole))
        return;
    std::string kept = "ISO 9660 keeps " + std::to_string(iso) + " characters";
    if (joliet)
        kept += ", Joliet " + std::to_string(jolietKept);
    if (udf)
        kept += ", UDF " + std::to_string(udfKept);
    std::fprintf(stderr, "warning: the volume label \"%s\" is cut: %s\n", ToUtf8(label).c_str(), kept.c_str());
}

constexpr auto kRedraw = std::chrono::milliseconds(250);
constexpr auto kPoll = std::chrono::milliseconds(50);

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

// Ctrl-C and SIGTERM set a flag for the owner loop while an operation runs; the previous
// handlers come back afterwards.
class TInterruptScope {
public:
    TInterruptScope()
    {
        gInterrupted = 0;
        previousInt_ = std::signal(SIGINT, OnInterrupt);
        previousTerm_ = std::signal(SIGTERM, OnInterrupt);
    }
    ~TInterruptScope()
    {
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
    }
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;
    bool Interrupted() const { return gInterrupted != 0; }

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

// One line on a terminal, redrawn in place; nothing when stderr is not a terminal.
class TProgressLine {
public:
    explicit TProgressLine(std::function<std::string()> text) : text_(std::move(text)), enabled_(text_ && IsTerminal(2)) {}
    ~TProgressLine()
    {
        if (drawn_)
            std::fputc('\n', stderr);
    }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    void Update(bool force = false)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < kRedraw)
            return;
        last_ = now;
        std::string line = text_();
        const std::size_t width = line.size();
        if (width < width_)
            line.append(width_ - width, ' ');  // wipe what a longer line left
        width_ = width;
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    std::function<std::string()> text_;
    bool enabled_;
    bool drawn_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

bool SelectDrive(TDiscBurner& burner, const std::string& drive)
{
    if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0])))
        return burner.SelectDeviceByLetter(char(std::toupper(static_cast<unsigned char>(drive[0]))));
    if (drive.empty() || drive.size() > 3 || drive.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long index = std::stoul(drive);
    return index < burner.DeviceCount() && burner.SelectDevice(std::uint8_t(index));
}

}  // namespace

void AddDriveOptions(CLI::App* command, TDriveChoice& choice)
{
    command->add_option("--drive", choice.Drive, "Drive index (see devices) or drive letter; default 0");
    command->add_flag("--virtual", choice.VirtualOnly, "Use the virtual drive only, never a real one");
    command->add_option("--debug-log", choice.DebugLog, "Write a SCSI debug log to this file");
}

void AddImageOptions(CLI::App* command, TImageChoice& choice)
{
    command->add_option("--fs", choice.FileSystem, "File systems: iso9660, joliet (default), udf, joliet-udf")
        ->check(CLI::IsMember({"iso9660", "joliet", "udf", "joliet-udf"}));
    command->add_option("--label", choice.Label, "Volume label (default: the folder's name)")
        ->each([&choice](const std::string&) { choice.LabelGiven = true; });
    command->add_option("--boot", choice.Boot,
                        "El Torito boot image: a 2048-byte boot sector or a 1.2/1.44/2.88 MB diskette image");
    command->add_option("--cache", choice.CacheMiB, "Packet ring size in MiB for a disc (default 32, at least 2); an image file takes 2")
        ->check(CLI::Range(1u, 4095u));
    command->add_flag("--dedup", choice.Dedup, "Store files with identical content once");
    command->add_flag("--follow-links", choice.FollowLinks,
                      "Burn the content of symbolic links that lead outside the folder (default: left out)");
}

int Fail(const std::string& text, int status)
{
    std::fprintf(stderr, "kavrello-cli: %s\n", text.c_str());
    return status;
}

std::string Megabytes(std::uint64_t sectors)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(sectors) * kSectorSize / 1e6);
    return text;
}

TRunner::TRunner() : burner_(&owner_) {}

bool TRunner::OpenDrive(const TDriveChoice& choice)
{
    if (!burner_.InitializeASPI(choice.VirtualOnly, "", choice.DebugLog) || burner_.DeviceCount() == 0) {
        Fail(choice.VirtualOnly ? "no virtual drive (is the drive library beside the program?)"
                                : "no drive found (no optical drive and no usable drive library)");
        return false;
    }
    if (!SelectDrive(burner_, choice.Drive)) {
        Fail("no drive " + choice.Drive + " (see: kavrello-cli devices" + (choice.VirtualOnly ? " --virtual)" : ")"));
        return false;
    }
    // Tests on the virtual drive may run the drive's pauses (the 5-second polls of a closing
    // disc) faster; a real drive always gets its full time.
    if (const char* scale = std::getenv("KAVRELLO_VDRIVE_TIME_SCALE"); scale != nullptr && !burner_.UsingPassThrough())
        SetDriveTimeScale(std::strtod(scale, nullptr));
    return true;
}

bool TRunner::LoadFolder(const std::string& folderName, const TImageChoice& choice)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folderName, ec)) {
        Fail("cannot read " + folderName + ": " + (fs::exists(folderName, ec) ? "Not a directory" : "No such file or directory"));
        return false;
    }

    burner_.ClearAll();
    burner_.SetCacheSize(choice.CacheMiB);
    burner_.SetFollowLinks(choice.FollowLinks);
    // ISO 9660 (with ISO 9660:1999 names), Joliet, UDF bridge, or Joliet with UDF (all three).
    const bool joliet = choice.FileSystem == "joliet" || choice.FileSystem == "joliet-udf";
    const bool udf = choice.Video || choice.FileSystem == "udf" || choice.FileSystem == "joliet-udf";
    const bool iso1999 = choice.FileSystem == "iso9660" || choice.FileSystem == "joliet-udf";
    burner_.SetJolietFileSystem(joliet);
    burner_.SetUDFBridge(udf);
    burner_.SetISO9660v1999FS(iso1999);

    const fs::path folder = fs::absolute(fs::path(folderName), ec).lexically_normal();
    std::string label = choice.Label;
    if (!choice.LabelGiven) {
        label = folder.filename().string();
        if (label.empty())
            label = folder.parent_path().filename().string();
    }
    const std::u16string wideLabel = WidePath(label);
    burner_.SetVolumeIDW(wideLabel);
    WarnLabelCut(wideLabel, burner_.VolumeID(), burner_.VolumeIDW(), joliet, udf);

    if (!choice.Boot.empty()) {
        burner_.SetBootImage(choice.Boot);
        if (burner_.BootImage() != choice.Boot) {
            Fail("boot image " + choice.Boot +
                 " refused: it must be a readable file of 2048 bytes (no emulation) or a 1.2, 1.44 or 2.88 MB "
                 "diskette image");
            return false;
        }
    }

    if (choice.Video) {
        // Storing copies once would move files away from the sectors the IFOs record.
        if (choice.Dedup) {
            Fail("--dedup cannot be used for a DVD-Video folder");
            return false;
        }
        const fs::path videoTs = folder / "VIDEO_TS";
        if (!fs::is_directory(videoTs, ec)) {
            Fail("not a DVD-Video folder: " + folderName + " holds no VIDEO_TS folder");
            return false;
        }
        const TVideoDvdResult placed = InsertVideoDvd(burner_.CDFiles, WidePath(videoTs.string()));
        PrintWarnings();
        if (!placed.Ok) {
            Fail("not a DVD-Video folder: " + ToUtf8(placed.Problem));
            return false;
        }
        burner_.Prepare();
        return true;
    }

    if (choice.BeforeInsert && !choice.BeforeInsert()) return false;
    // The destination is created level by level; an existing folder of that name is reused.
    std::u16string dest = u"\\";
    for (const auto& part : fs::path(choice.Into)) {
        const std::string name = part.string();
        if (name.empty() || name == "/" || name == ".") continue;
        const std::u16string wide = WidePath(name);
        if (name == ".." || burner_.CreateDirW(dest.c_str(), wide.c_str()) == nullptr) {
            Fail("cannot create the folder " + choice.Into + " in the image");
            return false;
        }
        dest += wide + u"\\";
    }
    const std::u16string source = WidePath(folder.string());
    const bool inserted = burner_.InsertDirW(dest.c_str(), source.c_str(), u"*", true, false) != nullptr;
    PrintWarnings();
    if (!inserted) {
        Fail("cannot add the folder " + folderName);
        return false;
    }
    burner_.Prepare();
    return !choice.Dedup || StoreIdenticalFilesOnce();
}

bool TRunner::StoreIdenticalFilesOnce()
{
    burner_.OnGenerateSmartReferencesDone = [this](TObject*, bool failed, std::int32_t) { Done(failed); };
    const TOutcome outcome = Run([this] { return burner_.GenerateSmartReferences(); }, [this] {
        const std::uint32_t size = burner_.SmartReferencesSize();
        char line[96];
        std::snprintf(line, sizeof line, "finding identical files  %3.0f%%",
                      size > 0 ? 100.0 * burner_.SmartReferencesProgress() / size : 100.0);
        return std::string(line);
    });
    burner_.OnGenerateSmartReferencesDone = nullptr;
    if (outcome != TOutcome::Succeeded) {
        PrintFailure("cannot find identical files");
        return false;
    }
    burner_.Prepare();
    std::fprintf(report_, "identical files stored once: %lld bytes saved\n",
                static_cast<long long>(burner_.SmartReferencesSavedBytes()));
    return true;
}

std::string SenseSuffix(const TDiscBurner& burner)
{
    const std::string detail = burner.ErrorDetail();
    return detail.empty() ? detail : " \u2014 " + detail;
}

std::string ErrorText(TDiscBurner& burner)
{
    std::string text = burner.ErrorString();
    return text + SenseSuffix(burner);
}

TRunner::TOutcome TRunner::Run(const std::function<bool()>& start, const std::function<std::string()>& progress)
{
    done_ = false;
    failed_ = false;
    TInterruptScope interrupt;
    bool aborted = false;
    {
        TProgressLine line(progress);
        const bool started = start();
        if (started || burner_.OperationRunning()) {
            while (!done_) {
                if (interrupt.Interrupted() && !aborted) {
                    burner_.AbortOperation();
                    aborted = true;
                }
                burner_.NotifyWindow()->DispatchFor(kPoll);
                line.Update();
            }
            if (!failed_)
                line.Update(true);
        }
        if (!started)
            failed_ = true;
        // Threads that have reported may still be unwinding (the producer after an early end).
        burner_.NotifyWindow()->WaitUntil([this] { return !burner_.OperationRunning(); });
    }
    PrintWarnings();
    if (!failed_)
        return TOutcome::Succeeded;
    return aborted || interrupt.Interrupted() ? TOutcome::Interrupted : TOutcome::Failed;
}

bool TRunner::InterruptRequested() { return gInterrupted != 0; }

int TRunner::CompletedStatus(const std::string& where)
{
    const std::size_t unread = burner_.UnreadSources().size();
    if (unread == 0) return kExitOk;
    Fail(std::to_string(unread) + (unread == 1 ? " file or folder" : " files or folders") +
         " could not be read and " + (unread == 1 ? "is" : "are") + " not " + where +
         " (named in the warnings above)");
    return kExitIncomplete;
}

std::size_t TRunner::PrintWarnings()
{
    // Warnings quote names from discs and folders: shown escaped, never as terminal commands.
    const std::vector<std::u16string> warnings = burner_.TakeWarnings();
    for (const std::u16string& w : warnings) std::fprintf(stderr, "warning: %s\n", TerminalText(w).c_str());
    return warnings.size();
}

void TRunner::PrintFailure(const std::string& what, const std::string& imageName)
{
    const std::uint32_t number = burner_.ErrorNumber();
    const std::u16string file = burner_.ErrorFileW();
    const int reason = burner_.SystemErrorCode();
    const std::string why = reason != 0 ? std::strerror(reason) : "";
    switch (number) {
    case ERR_CREATING_FILE:
        Fail("cannot write " + (imageName.empty() ? NativePath(file) : imageName) + (why.empty() ? "" : ": " + why));
        return;
    case ERR_OPENING_FILE:
        Fail("cannot read " + NativePath(file) + (why.empty() ? "" : ": " + why));
        return;
    default:
        Fail(what + ": " + ErrorMessage(number, file.c_str()) + SenseSuffix(burner_));
        return;
    }
}

}  // namespace kav::cli
