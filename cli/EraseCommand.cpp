// erase: erases the rewritable disc in a drive through TDiscBurner (EraseDisc, then the wait
// for OnEraseDone). Quick by default; --full erases the whole disc, which takes much longer.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "engine/component/MediumTable.h"
#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"

namespace kav::cli {

namespace {

struct TEraseOptions {
    TDriveChoice Drive;
    bool Full = false;
};

// What an erase stopped by Ctrl-C left on the disc.
std::string StoppedEraseText(const TDiscBurner& burner)
{
    const std::uint32_t next = burner.EraseNextBlock();
    const std::uint32_t end = burner.EraseEndBlock();
    if (end == 0)
        return "Erase stopped before any block was overwritten: the disc may still hold old data";
    if (next >= end) return "Erase stopped: every block was overwritten";
    return "Erase stopped: blocks " + std::to_string(next) + ".." + std::to_string(end - 1) + " still hold old data";
}

int Erase(const TEraseOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;
    const TMedium medium = burner.DiscIs();
    if (medium == mtUNKNOWN) return Fail("cannot erase: " + burner.NoMediumReason());
    if (!burner.Erasable()) return Fail(std::string("cannot erase: a ") + MediumWord(medium) + " disc is not rewritable");

    burner.OnEraseDone = [&runner](TObject*, std::uint8_t, bool EraseFailed) { runner.Done(EraseFailed); };
    const auto start = std::chrono::steady_clock::now();
    const TRunner::TOutcome outcome = runner.Run([&] { return burner.EraseDisc(!o.Full); }, [&] {
        const auto s = static_cast<unsigned long>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The share of a full erase's overwrite done, once it has begun.
        const std::uint32_t end = burner.EraseEndBlock();
        char share[16] = "";
        if (end > 0) std::snprintf(share, sizeof share, " %3u %%", unsigned(std::uint64_t(burner.EraseNextBlock()) * 100 / end));
        char line[112];
        std::snprintf(line, sizeof line, "%s %s%s  %lu:%02lu",
                      burner.ComponentStatus() == csBackgroundFormat ? "formatting" : "erasing", MediumWord(medium),
                      share, s / 60, s % 60);
        return std::string(line);
    });
    if (outcome == TRunner::TOutcome::Interrupted) {
        burner.ErrorNumber();  // "Aborted by user": the message below says more
        return Fail(StoppedEraseText(burner), kExitInterrupted);
    }
    if (outcome != TRunner::TOutcome::Succeeded) {
        runner.PrintFailure("cannot erase the " + std::string(MediumWord(medium)) + " disc");
        return TRunner::ExitStatus(outcome);
    }
    std::printf("Erased %s (%s)\n", MediumWord(medium), o.Full ? "full" : "quick");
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
