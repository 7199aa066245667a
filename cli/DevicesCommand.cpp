// devices: the drive table with display names, as the drive list of the application shows it.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Runner.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

// The table is printed only after the runner opens a drive as the choice asks; if it cannot,
// nothing is listed and the status is 1.
int RunDevices(const TDriveChoice& choice)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(choice))
        return kExitFailed;
    // Indices run from 0 to DeviceCount() minus one, narrowed to the 8-bit index GetDeviceName
    // takes; with no devices nothing is printed and the status is still 0.
    for (std::uint16_t i = 0; i < burner.DeviceCount(); ++i)
        std::printf("%u  %s\n", unsigned(i), burner.GetDeviceName(std::uint8_t(i)).c_str());
    return kExitOk;
}

}  // namespace

void RegisterDevices(CLI::App& app, TCommandRun& run)
{
    // Shared so the parsed options outlive this function: the callback only stores run, and the
    // listing happens when the caller invokes it.
    auto choice = std::make_shared<TDriveChoice>();
    CLI::App* sub = app.add_subcommand("devices", "List the drives: index and name (address, letter, identification)");
    sub->add_flag("--virtual", choice->VirtualOnly, "List the virtual drives only, never a real one");
    sub->add_option("--debug-log", choice->DebugLog, "Write a SCSI debug log to this file");
    sub->callback([choice, &run] { run = [choice] { return RunDevices(*choice); }; });
}

}  // namespace kav::cli
