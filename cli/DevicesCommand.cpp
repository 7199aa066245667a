// devices: the drive table with display names, as the drive list of the application shows it.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

struct TDevicesOptions {
    std::string DebugLog;
};

int RunDevices(const TDevicesOptions& options)
{
    TDiscBurner burner(nullptr);
    if (!burner.InitializeASPI(false, "", options.DebugLog) || burner.DeviceCount() == 0) {
        std::fprintf(stderr, "kavrello-cli: no drive found (no optical drive and no usable drive library)\n");
        return kExitFailed;
    }
    for (std::uint16_t i = 0; i < burner.DeviceCount(); ++i)
        std::printf("%u  %s\n", unsigned(i), burner.GetDeviceName(std::uint8_t(i)).c_str());
    return kExitOk;
}

}  // namespace

void RegisterDevices(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TDevicesOptions>();
    CLI::App* sub = app.add_subcommand("devices", "List the drives: index and name (address, letter, identification)");
    sub->add_option("--debug-log", options->DebugLog, "Write a SCSI debug log to this file");
    sub->callback([options, &run] { run = [options] { return RunDevices(*options); }; });
}

}  // namespace kav::cli
