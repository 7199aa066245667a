// The commands of kavrello-cli. Each command family lives in its own file and registers its
// subcommand; main.cpp lists them in one table.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace kav::cli {

// Set by a command's registration: runs the command once the options are parsed and returns
// the process exit status.
using TCommandRun = std::function<int()>;
using TRegisterCommand = void (*)(CLI::App& app, TCommandRun& run);

// Exit statuses shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// The image or disc was written, but sources that could not be read (each named in a warning)
// are not on it. Sources left out by rule (special files, links) do not count.
inline constexpr int kExitIncomplete = 3;
inline constexpr int kExitInterrupted = 130;
// The exit statuses in words, for the help of the commands that write a folder.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 success, 1 failure, 2 bad usage, 3 written but some files or folders of FOLDER could not "
    "be read and are left out (each named in a warning; fifos, devices and links left out by rule do not "
    "count), 130 interrupted.";

void RegisterSaveIso(CLI::App& app, TCommandRun& run);
void RegisterDevices(CLI::App& app, TCommandRun& run);
void RegisterInfo(CLI::App& app, TCommandRun& run);
void RegisterBurn(CLI::App& app, TCommandRun& run);
void RegisterBurnVideo(CLI::App& app, TCommandRun& run);
void RegisterErase(CLI::App& app, TCommandRun& run);
void RegisterDriveCommands(CLI::App& app, TCommandRun& run);
void RegisterImageCommands(CLI::App& app, TCommandRun& run);

}  // namespace kav::cli
