// The erase of the rewritable disc in the selected drive, the burn job's sibling: the refusals
// (no medium, busy drive, a disc that is not rewritable), EraseDisc, the progress of the
// overwrite, and the end with success or the error; after a stop, which blocks still hold old
// data. It reports through the burn job's listener and is driven the same way: the front end
// hands over OnEraseDone (EraseDone) and calls Tick a few times a second.
#pragma once

#include "engine/job/BurnJob.h"

namespace kav {

class TEraseJob {
public:
    TEraseJob(TDiscBurner& burner, IBurnJobListener& listener) : burner_(burner), listener_(listener) {}
    TEraseJob(const TEraseJob&) = delete;
    TEraseJob& operator=(const TEraseJob&) = delete;

    // Checks the disc and starts the erase (quick: the start of the disc; else all of it).
    // False when it ended already (Finished has come). Not while the job runs.
    bool Start(bool Quick);
    bool Running() const { return running_; }
    bool Quick() const { return quick_; }
    // The user's stop: the erase ends between two commands to the drive.
    void Abort();
    bool Aborted() const { return aborted_; }
    // The medium being erased (mtUNKNOWN before the first look at the disc).
    TMedium Medium() const { return medium_; }

    void EraseDone(bool failed);
    void Tick();

private:
    void Refuse(TJobRefusal why, std::u16string reason);
    void End(bool failed, bool started);

    TDiscBurner& burner_;
    IBurnJobListener& listener_;
    TMedium medium_ = mtUNKNOWN;
    bool quick_ = true;
    bool running_ = false;
    bool aborted_ = false;
    bool winding_ = false;  // the erase reported its end; its thread still unwinds
    bool failed_ = false;
};

}  // namespace kav
