// kavrello-cli: the command-line front end over TDiscBurner.
#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "engine/Version.h"

namespace {

using kav::cli::TRegisterCommand;

// One line per command family.
constexpr TRegisterCommand kCommands[] = {
    kav::cli::RegisterSaveIso,
    kav::cli::RegisterDevices,
    kav::cli::RegisterInfo,
    kav::cli::RegisterBurn,
    kav::cli::RegisterBurnVideo,
    kav::cli::RegisterErase,
    kav::cli::RegisterDriveCommands,
    kav::cli::RegisterImageCommands,
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Kavrello: writes a folder to disc or to an ISO image file"};
    // Parsing fails without exactly one subcommand.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kavrello-cli ") + kav::EngineVersion());

    kav::cli::TCommandRun run;
    // The callback of whichever subcommand is parsed sets run to that command's function, so run
    // is filled only after a successful parse.
    for (TRegisterCommand registerCommand : kCommands)
        registerCommand(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the parse error and returns its code; 0 (help,
        // version) stays 0, any other becomes kExitUsage.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kav::cli::kExitUsage;
    }
    // An empty run means no callback set it, which is a usage error.
    return run ? run() : kav::cli::kExitUsage;
}
