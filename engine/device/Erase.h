// Erasing the rewritable disc in the selected drive, on a worker thread of its own. What
// "erase" means depends on the medium: CD-RW and DVD-RW are blanked (BLANK, minimal for a
// quick erase, the whole disc for a full one); DVD+RW and BD-RE are formatted and then
// overwritten with zeros, their first blocks (quick) or every block a reader can reach (full);
// DVD-RAM is formatted (full) or has its first blocks overwritten (quick).
//
// AbortOperation stops an erase between two
// commands: the overwrite keeps Device->EraseNext (the first block not yet overwritten) and
// EraseEnd, so that the caller can say which blocks still hold old data; the wait after a
// BLANK or FORMAT UNIT stops polling (the drive finishes that command by itself). A stopped
// erase ends as failed with ERR_ABORTED.
//
// The end is reported once: WM_ERASEDONE (wParam 0, lParam 1 when failed) posted to the
// device's notification queue, or without a queue cbEraseDone called on the erase thread with
// the thread as Sender. ComponentStatus: 2 (erasing) while it runs, 3 (background format)
// during the long overwrite after a full DVD+RW format, 0 (idle) before the report.
#pragma once

#include <functional>
#include <memory>

#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"
#include "platform/Thread.h"

namespace kav {

class TEraseThread : public TThread {
public:
    // Owner thread. The thread is created suspended; Start runs it.
    TEraseThread(TOperationRun& run, TSCSIDevice* Device_);

    // Marks the drive in use and starts the thread as a worker of `run`. Uses
    // Device->QuickErase and Device->cbEraseDone as they are.
    static void Start(TOperationRun& run, std::unique_ptr<TEraseThread> thread);

    TOperationRun& Run;
    TCDFiles* const CDFiles;
    TSCSIDevice* const Device;

protected:
    void Execute() override;
    // An exception in the erase: it ends as failed (ERR_INTERNAL) and is reported once.
    void ExecuteFailed() noexcept override;

private:
    // The erase proper; true when it failed (or stopped on an abort).
    bool Erase();
    // Writes zeros over blocks 0 .. end - 1, keeping Device->EraseNext / EraseEnd; stops
    // between two writes on an abort. True when every block was written.
    bool Overwrite(std::uint32_t end);
    // The polls after BLANK and FORMAT UNIT while the drive is not ready; true when it became
    // ready. An abort ends the wait (false).
    bool WaitAfterLongCommand(const std::function<TCommandResult()>& probe);
    void Notify(bool failed);

    bool notified_ = false;
};

}  // namespace kav
