// The disc operations of TDiscBurner: writing the prepared image to a disc and erasing a
// rewritable disc. Both run on worker threads and report through the component's events.
#include <memory>

#include "engine/component/DiscBurner.h"
#include "engine/device/Capabilities.h"
#include "engine/device/Erase.h"
#include "engine/ops/DiscWriter.h"
#include "engine/stream/Launcher.h"

namespace kav {

namespace {

// A drive is selected: commands reach it. Without one every command fails without sense, and a
// write would be retried as if the drive were busy.
bool DriveSelected(const TSCSIDevice& device)
{
    return device.ASPIInitialized && device.HaID != kNoAddress && device.Target != kNoAddress;
}

}  // namespace

bool TDiscBurner::Burn()
{
    if (RefuseWhileBusy())
        return false;
    // Checked before the drive is prepared: a refused burn sends nothing (the preparation may
    // format a DVD-RW).
    if (!CDFiles.Prepared) {
        CDFiles.ErrorNumber.store(ERR_NOT_PREPARED);
        return false;
    }
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return false;
    }
    CDFiles.ISOFileName[0] = u'\0';
    CDFiles.SaveToISOImage = false;
    CDFiles.BurnISOImage = false;
    CDFiles.DriveInUse.store(true);
    Device.FailedBlockAddress = -1;
    Device.Medium = kav::DiscIs(Device);
    const TLaunchDrive drive = DiscWriteLaunch(&Device);
    const bool started = LaunchOperation(CDFiles, this, OnWriteDone, &drive);
    if (!started)
        CDFiles.DriveInUse.store(false);
    return started;
}

bool TDiscBurner::EraseDisc(bool Quick)
{
    if (RefuseWhileBusy())
        return false;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return false;
    }
    CDFiles.DoneReported.store(false);
    CDFiles.ComponentStatus.store(csErasing);
    Device.cbEraseDone = OnEraseDone;
    Device.QuickErase = Quick;
    TEraseThread::Start(std::make_unique<TEraseThread>(&CDFiles, &Device));
    return true;
}

}  // namespace kav
