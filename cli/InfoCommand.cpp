// info: what the drive-information dialog of the application shows (identity, letter,
// readiness, underrun protection, speeds, medium, the read/write table per medium kind),
// followed by the medium status lines of the main window.
#include <cctype>
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

struct TInfoOptions {
    std::string Drive = "0";
    std::string DebugLog;
};

constexpr const char* kMediumNames[] = {
    "UNKNOWN", "CDROM",     "CDR",      "CDRW",       "DVDROM", "DVDR", "DVDRAM", "DVDRW",
    "DVDRWRO", "DVDRWSR",   "DVDPLUSRW", "DVDPLUSR",  "DVDPLUSRDL", "BDROM", "BDR", "BDRRR",
    "BDRE",    "HDDVDROM",  "HDDVDR",   "HDDVDRAM",   "DDCDROM", "DDCDR", "DDCDRW",
};
static_assert(std::size(kMediumNames) == mtDDCDRW + 1);

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

// "#,##0" and "#,##0.00".
std::string Grouped(unsigned long long value)
{
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
    return digits;
}

std::string Grouped2(double value)
{
    const auto hundredths = static_cast<unsigned long long>(value * 100 + 0.5);
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, "%02llu", hundredths % 100);
    return Grouped(hundredths / 100) + "." + fraction;
}

// The capability table: row caption, read identifier, write identifier (0: no box).
struct TCapabilityRow {
    const char* Caption;
    std::uint8_t Read, Write;
};
constexpr TCapabilityRow kRows[] = {
    {"CR-R", 1, 21},    {"CD-RW", 2, 22},   {"DVD-R", 4, 24},   {"DVD-RW", 5, 25},  {"DVD+R", 6, 26},
    {"DVD+RW", 7, 27},  {"DVD-RAM", 3, 23}, {"DVD+DL", 8, 28},  {"BD-R", 13, 31},   {"BD-RE", 14, 32},
    {"HDDVDR", 10, 29}, {"HDDVDAM", 0, 30}, {"HDDVDROM", 9, 0}, {"BDROM", 12, 0},
};

bool Select(TDiscBurner& burner, const std::string& drive)
{
    if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0])))
        return burner.SelectDeviceByLetter(char(std::toupper(static_cast<unsigned char>(drive[0]))));
    if (drive.empty() || drive.find_first_not_of("0123456789") != std::string::npos || drive.size() > 3) return false;
    const unsigned long index = std::stoul(drive);
    if (index >= burner.DeviceCount()) return false;
    return burner.SelectDevice(std::uint8_t(index));
}

std::uint8_t SelectedIndex(const TDiscBurner& burner) { return burner.Device.SelectedDevice; }

int RunInfo(const TInfoOptions& options)
{
    TDiscBurner burner(nullptr);
    if (!burner.InitializeASPI(false, "", options.DebugLog) || burner.DeviceCount() == 0) {
        std::fprintf(stderr, "kavrello-cli: no drive found (no optical drive and no usable drive library)\n");
        return kExitFailed;
    }
    if (!Select(burner, options.Drive)) {
        std::fprintf(stderr, "kavrello-cli: no drive %s (see: kavrello-cli devices)\n", options.Drive.c_str());
        return kExitFailed;
    }

    // Name layout: "H:T:L,X: description".
    const std::string name = burner.GetDeviceName(SelectedIndex(burner));
    const std::size_t comma = name.find(',');
    const std::size_t c = comma == std::string::npos ? 0 : comma + 1;  // 1-based position, 0 when none
    std::printf("Device: %s\n", name.size() > c + 3 ? name.substr(c + 3).c_str() : "");
    const char letter = c < name.size() ? name[c] : '?';

    if (!burner.TestUnitReady()) std::printf("Drive not ready, insert a medium\n");
    std::printf(" Drive-Letter: %c:\n", letter);
    std::printf("Burn-Proof: %s\n", burner.DeviceCan(42) ? "supported" : "not supported");
    std::printf("Drive Ready? %s\n", YesNo(burner.TestUnitReady()));
    std::printf("Max Read speed:  %s KB/s\n", Grouped(burner.ReadSpeed()).c_str());
    std::printf("Max Write speed:  %s KB/s\n", Grouped(burner.MaxWriteSpeed()).c_str());
    std::printf("Disc in drive: %s\n", kMediumNames[burner.DiscIs()]);
    std::printf("READ / WRITE\n");
    for (const auto& row : kRows) {
        const std::string read = row.Read ? (burner.DeviceCan(row.Read) ? "[x]" : "[ ]") : "   ";
        const std::string write = row.Write ? (burner.DeviceCan(row.Write) ? "[x]" : "[ ]") : "   ";
        std::printf("  %-9s %s %s\n", row.Caption, read.c_str(), write.c_str());
    }

    std::printf("DISC IN DRIVE IS %s\n", kMediumNames[burner.DiscIs()]);
    std::printf("IS DISC Erasable? %s\n", YesNo(burner.Erasable()));
    std::printf("IS DISC Writable? %s\n", YesNo(burner.Writable()));
    std::printf("SessionsOnDisc: %d\n", int(burner.SessionsOnDisc()));
    const double total = burner.TotalBlocksOnDisc() / 512.0;
    const double free = burner.FreeBlocksOnDisc() / 512.0;
    std::printf("Medium: %s MB free %s MB\n", Grouped2(total).c_str(), Grouped2(free).c_str());
    return kExitOk;
}

}  // namespace

void RegisterInfo(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TInfoOptions>();
    CLI::App* sub = app.add_subcommand("info", "Show what a drive can read and write and the medium in it");
    sub->add_option("--drive", options->Drive, "Drive index (see devices) or drive letter; default 0");
    sub->add_option("--debug-log", options->DebugLog, "Write a SCSI debug log to this file");
    sub->callback([options, &run] { run = [options] { return RunInfo(*options); }; });
}

}  // namespace kav::cli
