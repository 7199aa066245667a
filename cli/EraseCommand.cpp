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
#include "engine/job/EraseJob.h"
#include "platform/Text.h"

namespace kav::cli {

namespace {

struct TEraseOptions {
    TDriveChoice Drive;
    bool Full = false;
};

// What an erase stopped by Ctrl-C left on the disc.
std::string StoppedEraseText(const TJobEnd& end)
{
    const std::uint32_t next = end.EraseNextBlock;
    const std::uint32_t last = end.EraseEndBlock;
    // An end block of 0 means no overwrite range was reached, so nothing is known to be cleared;
    // otherwise EraseNextBlock is the first block left untouched, e.g. next 100 and end 500 gives
    // "blocks 100..499".
    if (last == 0)
        return "Erase stopped before any block was overwritten: the disc may still hold old data";
    // Reaching or passing the end block means the whole range was overwritten before the stop.
    if (next >= last) return "Erase stopped: every block was overwritten";
    return "Erase stopped: blocks " + std::to_string(next) + ".." + std::to_string(last - 1) + " still hold old data";
}

// Prints what the erase reports: the live line, the result and why it ended otherwise.
class TErasePrinter : public TJobPrinter {
public:
    TErasePrinter(TRunner& runner, const TEraseOptions& o) : TJobPrinter(runner), o_(o) {}

    std::string Line() const
    {
        // Seconds since start_, which Information resets when the erase starts, shown as minutes
        // and seconds: 125 s prints "2:05".
        const auto s = static_cast<unsigned long>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
        // The share of a full erase's overwrite done, once it has begun.
        char share[16] = "";
        // A quick erase, or a full one before its overwrite begins, has Total 0 and shows no
        // share; Done is widened to 64 bits before the times 100 so the product cannot overflow,
        // e.g. 3000 of 12000 gives " 25 %".
        if (progress_.Total > 0)
            std::snprintf(share, sizeof share, " %3u %%", unsigned(std::uint64_t(progress_.Done) * 100 / progress_.Total));
        char line[112];
        std::snprintf(line, sizeof line, "%s %s%s  %lu:%02lu",
                      progress_.Status == csBackgroundFormat ? "formatting" : "erasing", MediumWord(medium_), share,
                      s / 60, s % 60);
        return line;
    }

    void Information(const TJobInformation& info) override
    {
        // Only the start of the erase matters here: it supplies the medium named in the line and
        // restarts the clock so the time counts the erase itself.
        if (info.Kind != TJobInfo::EraseStarting) return;
        medium_ = info.Medium;
        start_ = std::chrono::steady_clock::now();
    }

private:
    int Report(const TJobEnd& end) override
    {
        const std::string medium = MediumWord(end.Medium);
        switch (end.Outcome) {
        // Success is 0, a refusal prints its reason, an interruption prints what is left of the
        // old data with status 130, and a failure falls through to the error text below.
        case TJobOutcome::Succeeded:
            std::printf("Erased %s (%s)\n", medium.c_str(), o_.Full ? "full" : "quick");
            return kExitOk;
        case TJobOutcome::Refused: return Fail("cannot erase: " + ToUtf8(end.Reason));
        case TJobOutcome::Interrupted: return Fail(StoppedEraseText(end), kExitInterrupted);
        case TJobOutcome::Failed: break;
        }
        const TJobError& e = end.Error;
        return Fail("cannot erase the " + medium + " disc: " + e.NarrowText + (e.Detail.empty() ? "" : " \u2014 " + e.Detail));
    }

    const TEraseOptions& o_;
    // Unknown until the EraseStarting report sets it.
    TMedium medium_ = mtUNKNOWN;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int Erase(const TEraseOptions& o)
{
    TRunner runner;
    TDiscBurner& burner = runner.Burner();
    if (!runner.OpenDrive(o.Drive)) return kExitFailed;

    TErasePrinter printer(runner, o);
    runner.ListenWith(&printer);
    TEraseJob job(burner, runner);
    // The lambda holds the job by reference, so the handler is cleared once the run ends, before
    // the job goes out of scope.
    burner.OnEraseDone = [&job](TObject*, std::uint8_t, bool EraseFailed) { job.EraseDone(EraseFailed); };
    // Quick is the opposite of --full; when Start returns false no run happens and the printer's
    // status is returned as it stands.
    if (job.Start(!o.Full)) runner.RunJob(job, [&printer] { return printer.Line(); });
    burner.OnEraseDone = nullptr;
    return printer.Status();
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
