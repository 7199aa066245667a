// info: what the drive-information dialog of the application shows (identity, letter,
// readiness, underrun protection, speeds, medium, the read/write table per medium kind),
// followed by the medium status lines of the main window.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Runner.h"
#include "engine/component/DiscBurner.h"
#include "engine/component/DriveReport.h"

namespace kav::cli {

namespace {

// A medium kind the table does not know is shown by its number.
std::string MediumText(unsigned medium)
{
    const std::string_view name = MediumNameOf(medium);
    return name.empty() ? "MEDIUM " + std::to_string(medium) : std::string(name);
}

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

int RunInfo(const TDriveChoice& choice)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(choice))
        return kExitFailed;

    // Name layout: "H:T:L,X: description".
    const std::string name = burner.GetDeviceName(burner.SelectedDeviceIndex());
    const std::size_t comma = name.find(',');
    const std::size_t c = comma == std::string::npos ? 0 : comma + 1;
    std::printf("Device: %s\n", name.size() > c + 3 ? name.substr(c + 3).c_str() : "");
    const char letter = burner.SelectedDriveLetter();

    if (!burner.TestUnitReady()) std::printf("Drive not ready, insert a medium\n");
    std::printf(" Drive-Letter: %c:\n", letter);
    std::printf("Burn-Proof: %s\n", burner.DeviceCan(dcUnderRunProtection) ? "supported" : "not supported");
    std::printf("Drive Ready? %s\n", YesNo(burner.TestUnitReady()));
    std::printf("Max Read speed:  %s KB/s\n", Grouped(burner.ReadSpeed()).c_str());
    std::printf("Max Write speed:  %s KB/s\n", Grouped(burner.MaxWriteSpeed()).c_str());
    std::printf("Disc in drive: %s\n", MediumText(burner.DiscIs()).c_str());
    std::printf("READ / WRITE\n");
    for (const auto& row : kCapabilityRows) {
        const std::string read = row.Read ? (burner.DeviceCan(row.Read) ? "[x]" : "[ ]") : "   ";
        const std::string write = row.Write ? (burner.DeviceCan(row.Write) ? "[x]" : "[ ]") : "   ";
        std::printf("  %-9s %s %s\n", row.Caption, read.c_str(), write.c_str());
    }

    std::printf("DISC IN DRIVE IS %s\n", MediumText(burner.DiscIs()).c_str());
    // One look at the disc for the lines below (none while an operation uses the drive).
    const std::optional<TDiscState> state = burner.DiscState();
    std::printf("IS DISC Erasable? %s\n", YesNo(state && state->Erasable));
    std::printf("IS DISC Writable? %s\n", YesNo(state && state->Writable));
    std::printf("SessionsOnDisc: %d\n", state ? int(state->Sessions) : -1);
    const double total = BlocksToMiB(state ? state->TotalBlocks : 0);
    const double free = BlocksToMiB(state ? state->FreeBlocks : 0);
    std::printf("Medium: %s MB free %s MB\n", Grouped2(total).c_str(), Grouped2(free).c_str());
    return kExitOk;
}

}  // namespace

void RegisterInfo(CLI::App& app, TCommandRun& run)
{
    auto choice = std::make_shared<TDriveChoice>();
    CLI::App* sub = app.add_subcommand("info", "Show what a drive can read and write and the medium in it");
    AddDriveOptions(sub, *choice);
    sub->callback([choice, &run] { run = [choice] { return RunInfo(*choice); }; });
}

}  // namespace kav::cli
