// burn-video: writes a DVD-Video folder (one holding VIDEO_TS) to the disc in a drive, the
// way the application's "Burn VideoDVD" does: an empty AUDIO_TS, the IFO, VOB and BUP files of
// VIDEO_TS placed where their IFOs record them, and the UDF bridge that players read.
#include <memory>

#include "cli/BurnCommand.h"
#include "cli/Commands.h"

namespace kav::cli {

void RegisterBurnVideo(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TBurnOptions>();
    CLI::App* cmd = app.add_subcommand("burn-video", "Write the DVD-Video folder DVDFOLDER (holding VIDEO_TS) to a disc");
    cmd->add_option("DVDFOLDER", options->Folder, "Folder that holds VIDEO_TS")->required();
    AddBurnOptions(cmd, *options);
    cmd->callback([&run, options] {
        options->Image.Video = true;
        run = [options] { return Burn(*options); };
    });
}

}  // namespace kav::cli
