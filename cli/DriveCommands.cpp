// eject and load: open and close a drive's tray.
#include <string>

#include "cli/Commands.h"
#include "cli/Runner.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

// One function serves both commands: eject opens the tray after unlocking the medium, otherwise
// the tray is closed.
int Tray(const TDriveChoice& drive, bool eject)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(drive)) return kExitFailed;
    if (eject) burner.UnlockMedium();  // a lock left by another program would keep the tray shut
    const bool done = eject ? burner.EjectMedium(false) : burner.LoadMedium(false);
    // The message names the direction that failed and adds the burner's error text; Fail's result
    // becomes the exit status.
    if (!done) return Fail(std::string(eject ? "cannot eject: " : "cannot load: ") + ErrorText(burner));
    return kExitOk;
}

}  // namespace

void RegisterDriveCommands(CLI::App& app, TCommandRun& run)
{
    // Eject and load each get their own TDriveChoice, so options given to one never reach the
    // other; the shared pointer keeps it alive for the deferred run.
    auto eject = std::make_shared<TDriveChoice>();
    CLI::App* ejectCmd = app.add_subcommand("eject", "Open the tray of a drive");
    AddDriveOptions(ejectCmd, *eject);
    ejectCmd->callback([&run, eject] { run = [eject] { return Tray(*eject, true); }; });

    auto load = std::make_shared<TDriveChoice>();
    CLI::App* loadCmd = app.add_subcommand("load", "Close the tray of a drive (load the disc on it)");
    AddDriveOptions(loadCmd, *load);
    loadCmd->callback([&run, load] { run = [load] { return Tray(*load, false); }; });
}

}  // namespace kav::cli
