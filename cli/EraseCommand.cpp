// erase: erases the rewritable disc in a drive through TDiscBurner (EraseDisc, then the wait
// for OnEraseDone). Quick by default; --full erases the whole disc, which takes much longer.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Media.h"
#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

struct TEraseOptions {
    TDriveChoice Drive;
    bool Full = false;
};

int Erase(const TEraseOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;
    const TMedium medium = burner.DiscIs();
    if (medium == mtUNKNOWN) return Fail("cannot erase: no medium in the drive");
    if (!burner.Erasable()) return Fail(std::string("cannot erase: a ") + MediumName(medium) + " disc is not rewritable");

    burner.OnEraseDone = [&runner](TObject*, std::uint8_t, bool EraseFailed) { runner.Done(EraseFailed); };
    const auto start = std::chrono::steady_clock::now();
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.EraseDisc(!o.Full); }, [&] {
        const auto s = static_cast<unsigned long>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        char line[96];
        std::snprintf(line, sizeof line, "%s %s  %lu:%02lu",
                      burner.ComponentStatus() == csBackgroundFormat ? "formatting" : "erasing", MediumName(medium),
                      s / 60, s % 60);
        return std::string(line);
    });
    if (outcome != TRunner::TOutcome::Succeeded) {
        runner.PrintFailure("cannot erase the " + std::string(MediumName(medium)) + " disc");
        return TRunner::ExitStatus(outcome);
    }
    std::printf("Erased %s (%s)\n", MediumName(medium), o.Full ? "full" : "quick");
    return kExitOk;
}

}  // namespace

void RegisterErase(CLI::App& app, TCommandRun& run)
{
    auto options = std::make_shared<TEraseOptions>();
    CLI::App* cmd = app.add_subcommand("erase", "Erase the rewritable disc in a drive (quick unless --full)");
    AddDriveOptions(cmd, options->Drive);
    cmd->add_flag("--full", options->Full, "Erase the whole disc instead of its start (much slower)");
    cmd->callback([&run, options] { run = [options] { return Erase(*options); }; });
}

}  // namespace kav::cli
