// The burn command's work, shared by burn and burn-video.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "cli/Runner.h"

namespace kav::cli {

struct TBurnOptions {
    std::string Folder;
    TDriveChoice Drive;
    TImageChoice Image;
    std::string Speed = "max";
    bool TestWrite = false;
    bool Finalize = false;
    bool Eject = false;
    bool Verify = false;
    bool Append = false;  // import the last session first: the new one keeps its files
    bool Overwrite = false;  // a rewritable disc's files may be replaced by the new volume
    std::string Into;     // where the folder goes in the disc's tree ("/" by default)
};

// The drive, image, speed, test-write, finalize, eject and verify options.
void AddBurnOptions(CLI::App* cmd, TBurnOptions& options);
// Checks the medium, loads the folder, writes it and waits for the end; the exit status.
int Burn(const TBurnOptions& o);

}  // namespace kav::cli
