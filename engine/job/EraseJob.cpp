/*
 * Runs the erase of a rewritable disc as a job that reports through the burn job's listener. Start
 * checks the medium, the drive and the disc, and each failed check goes through Refuse, which
 * clears running_ and sends Finished. A started erase is followed by Tick's progress reports.
 * After EraseDone, Tick waits for the burner's operation to stop before End sends the outcome.
 */
#include "engine/job/EraseJob.h"

#include "engine/component/MediumTable.h"
#include "platform/Text.h"

namespace kav {

bool TEraseJob::Start(bool Quick)
{
    quick_ = Quick;
    running_ = true;
    aborted_ = false;
    winding_ = false;
    failed_ = false;
    medium_ = burner_.DiscIs();
    if (medium_ == mtUNKNOWN) {
        Refuse(TJobRefusal::NoMedium, ToWide(burner_.NoMediumReason()));
        return false;
    }
    const std::optional<TDiscState> state = burner_.DiscState();
    if (!state) {
        burner_.ErrorNumber();  // the busy drive is the refusal's reason
        Refuse(TJobRefusal::DriveBusy, u"the drive is busy with another operation");
        return false;
    }
    if (!state->Erasable) {
        Refuse(TJobRefusal::NotErasable, ToWide(std::string("a ") + MediumWord(medium_) + " disc is not rewritable"));
        return false;
    }
    listener_.Information({TJobInfo::EraseStarting, medium_});
    // A false EraseDisc with no operation running means nothing started: End reports a failure
    // with StepStarted false.
    if (!burner_.EraseDisc(Quick) && !burner_.OperationRunning()) {
        End(true, false);
        return false;
    }
    // A job that has already ended, for example through EraseDone and Tick, makes this return
    // false.
    return running_;
}

void TEraseJob::Abort()
{
    if (!running_) return;
    aborted_ = true;
    burner_.AbortOperation();
}

void TEraseJob::EraseDone(bool failed)
{
    // A second end report, or one after the job has finished, is ignored.
    if (!running_ || winding_) return;
    failed_ = failed;
    winding_ = true;
    Tick();
}

void TEraseJob::Tick()
{
    if (!running_) return;
    if (winding_) {
        // Finished waits until the burner's thread stops, so the drive is free when the listener
        // hears of it.
        if (burner_.OperationRunning()) return;
        End(failed_, true);
        return;
    }
    TJobProgress p;
    p.Step = TJobStep::Erasing;
    p.Status = burner_.ComponentStatus();
    p.Done = burner_.EraseNextBlock();
    p.Total = burner_.EraseEndBlock();
    listener_.Progress(p);
}

void TEraseJob::Refuse(TJobRefusal why, std::u16string reason)
{
    TJobEnd end;
    end.Outcome = TJobOutcome::Refused;
    end.Step = TJobStep::Erasing;
    end.Refusal = why;
    end.Reason = std::move(reason);
    end.Medium = medium_;
    running_ = false;
    listener_.Finished(end);
}

void TEraseJob::End(bool failed, bool started)
{
    TJobEnd end;
    // A failure after Abort reports Interrupted, a failure without Abort reports Failed, and no
    // failure reports Succeeded.
    end.Outcome = !failed ? TJobOutcome::Succeeded : aborted_ ? TJobOutcome::Interrupted : TJobOutcome::Failed;
    end.Step = TJobStep::Erasing;
    end.StepStarted = started;
    end.Medium = medium_;
    // These block numbers let the listener tell, after a stop, which blocks still hold old data.
    end.EraseNextBlock = burner_.EraseNextBlock();
    end.EraseEndBlock = burner_.EraseEndBlock();
    if (failed) end.Error = TakeError(burner_);
    for (std::u16string& text : burner_.TakeWarnings()) listener_.Warning({std::move(text), true});
    running_ = false;
    winding_ = false;
    listener_.Finished(end);
}

}  // namespace kav
