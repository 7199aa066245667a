// The disc operations of TDiscBurner: writing the prepared image to a disc and erasing a
// rewritable disc. Both run on worker threads and report through the component's events.
#include <memory>

#include "engine/component/DiscBurner.h"
#include "engine/component/ResultBoundary.h"
#include "engine/stream/Run.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscGuard.h"
#include "engine/device/Erase.h"
#include "engine/ops/DiscVolume.h"
#include "engine/ops/DiscWriter.h"
#include "engine/ops/ImageFiles.h"
#include "engine/ops/SessionReader.h"
#include "platform/Text.h"
#include "engine/stream/Launcher.h"

namespace kav {

namespace {

// A drive is selected: commands reach it. Without one every command fails without sense, and a
// write would be retried as if the drive were busy.
bool DriveSelected(const TSCSIDevice& device)
{
    return device.ASPIInitialized && device.HaID != kNoAddress && device.Target != kNoAddress;
}

// Refuses a test write that the drive would carry out for real; nothing is sent but queries.
bool RefuseRealTestWrite(TCDFiles& cd, const TSCSIDevice& device, TMedium m)
{
    if (!device.TestWrite || TestWritePossible(device, m)) return false;
    cd.ErrorNumber.store(ERR_TEST_WRITE_UNSUPPORTED);
    return true;
}

}  // namespace

bool TDiscBurner::HoldDisc()
{
    if (RefuseWhileBusy())
        return false;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return false;
    }
    return kav::HoldDisc(Device);
}

void TDiscBurner::ReleaseDisc()
{
    if (!RefuseWhileBusy() && DriveSelected(Device))
        ReleaseHeldDisc(Device);
}

std::u16string TDiscBurner::FilesNotWrittenText() const
{
    return DescribeFilesNotWritten(FilesNotWritten(CDFiles, Device));
}

bool TDiscBurner::TestWritePossible(TMedium m) const { return kav::TestWritePossible(Device, m); }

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
    const TMedium medium = kav::DiscIs(Device);
    if (RefuseRealTestWrite(CDFiles, Device, medium))
        return false;
    // A hold the caller took stays the caller's when the burn does not start.
    const bool holding = !Device.HeldDisc.Held;
    // A drive that refuses the lock still has its disc checked before the write.
    if (holding)
        Ignore(kav::HoldDisc(Device));
    CDFiles.ISOFileName[0] = u'\0';
    CDFiles.SaveToISOImage = false;
    CDFiles.BurnISOImage = false;
    CDFiles.DriveInUse.store(true);
    Device.FailedBlockAddress = -1;
    Device.Medium = medium;
    const TLaunchDrive drive = DiscWriteLaunch(&Device);
    const bool started = Succeeded(CDFiles, LaunchOperation(NewRun(), this, OnWriteDone, &drive));
    if (!started) {
        CDFiles.DriveInUse.store(false);
        if (holding)  // no writer started: only the producer may still end, and it sends nothing
            ReleaseHeldDisc(Device);
    }
    return started;
}

bool TDiscBurner::BurnISOImage(const char* FileName)
{
    const std::u16string wide = ToWide(FileName != nullptr ? FileName : "");
    return BurnISOImageW(wide.c_str());
}

bool TDiscBurner::BurnISOImageW(const char16_t* FileName)
{
    if (RefuseWhileBusy())
        return false;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return false;
    }
    if (RefuseRealTestWrite(CDFiles, Device, kav::DiscIs(Device)))
        return false;
    const bool holding = !Device.HeldDisc.Held;
    // A drive that refuses the lock still has its disc checked before the write.
    if (holding)
        Ignore(kav::HoldDisc(Device));
    CDFiles.DriveInUse.store(true);
    Device.FailedBlockAddress = -1;
    const std::u16string_view name = FileName != nullptr ? FileName : u"";
    const bool started = Succeeded(CDFiles, StartImageBurn(NewRun(), Device, name, this, OnWriteDone));
    if (!started) {
        CDFiles.DriveInUse.store(false);
        if (holding)  // no writer started: only the producer may still end, and it sends nothing
            ReleaseHeldDisc(Device);
    }
    return started;
}

std::int32_t TDiscBurner::ImportSession(std::uint8_t SessionNo, const char* DestPath)
{
    const std::u16string wide = ToWide(DestPath != nullptr ? DestPath : "");
    return ImportSessionW(SessionNo, wide.c_str());
}

std::int32_t TDiscBurner::ImportSessionW(std::uint8_t SessionNo, const char16_t* DestPath)
{
    if (RefuseWhileBusy())
        return -1;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return -1;
    }
    Device.Medium = kav::DiscIs(Device);
    const auto imported = ImportSessionFromDisc(CDFiles, Device, SessionNo, DestPath != nullptr ? DestPath : u"");
    return Succeeded(CDFiles, imported) ? imported.Value() : -1;
}

std::u16string TDiscBurner::ReadVolumeLabelOfDisc(std::uint8_t SessionNo)
{
    if (RefuseWhileBusy() || !DriveSelected(Device))
        return {};
    Device.Medium = kav::DiscIs(Device);
    return ReadSessionLabel(Device, SessionNo);
}

std::optional<TDiscVolume> TDiscBurner::VolumeOnRewritableDisc()
{
    if (RefuseWhileBusy())
        return std::nullopt;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return std::nullopt;
    }
    return kav::VolumeOnRewritableDisc(Device);
}

bool TDiscBurner::MountISOImage(const char* ISOFileName)
{
    const std::u16string wide = ToWide(ISOFileName != nullptr ? ISOFileName : "");
    return MountISOImageW(wide.c_str());
}

bool TDiscBurner::MountISOImageW(const char16_t* ISOFileName)
{
    if (RefuseWhileBusy())
        return false;
    return Succeeded(CDFiles, MountImageFile(CDFiles, ISOFileName != nullptr ? ISOFileName : u""));
}

bool TDiscBurner::EraseDisc(bool Quick)
{
    if (RefuseWhileBusy())
        return false;
    if (!DriveSelected(Device)) {
        CDFiles.ErrorNumber.store(ERR_NO_DRIVE);
        return false;
    }
    TOperationRun& run = NewRun();
    CDFiles.ComponentStatus.store(csErasing);
    Device.cbEraseDone = OnEraseDone;
    Device.QuickErase = Quick;
    TEraseThread::Start(run, std::make_unique<TEraseThread>(run, &Device));
    return true;
}

}  // namespace kav
