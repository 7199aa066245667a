// The device side of TDiscBurner: every method forwards to the device layer on the embedded
// device record, unless an operation's worker is using the drive.
#include "engine/component/DeviceErrors.h"
#include "engine/component/DiscBurner.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Enumeration.h"
#include "engine/device/Transport.h"

namespace kav {

// Starting write options for the device record: burn-proof on, test write off, finalizing off.
// Notifications go to the component's notify window.
void TDiscBurner::DeviceCreate()
{
    Device.BurnProof = true;
    Device.TestWrite = false;
    Device.FinalizeDisc = false;
    Device.hWNDFE = NotifyWindow();
    // Until InitializeASPI clears it, every pass-through command closes its handle.
    Device.CloseFH = true;
}

// Closes the debug log first, then the drive handle, but only when one is open. Afterwards the
// record holds kNoDriveHandle and no window, so a second call has no handle to close.
void TDiscBurner::DeviceDestroy()
{
    CloseDebugLog(Device);
    if (Device.Handle != kNoDriveHandle) CloseDrive(*Device.System, Device.Handle);
    Device.Handle = kNoDriveHandle;
    Device.hWNDFE = nullptr;
}

// Forwards to the device layer's TakeDeviceError for the embedded record. Like the other const
// readers, it does not check whether a worker holds the drive.
std::uint32_t TDiscBurner::TakeDeviceError() { return kav::TakeDeviceError(Device); }

// Returns false when no operation's worker holds the drive, and the caller goes on to its command.
// Otherwise it records ERR_BUSY and returns true, and the caller returns its own failure value
// without calling the device layer.
bool TDiscBurner::RefuseWhileDriveBusy()
{
    // The device record has no lock: one command at a time, and while an operation's worker
    // talks to the drive, that is the worker's.
    if (!CDFiles.DriveInUse.load())
        return false;
    // ErrorNumber is where a caller learns why it got false, 0, meNoChange, mtUNKNOWN or no state
    // back.
    CDFiles.ErrorNumber.store(ERR_BUSY);
    return true;
}

// Initialising the pass-through layer passes the same Device record, so it is refused while busy
// like every command.
bool TDiscBurner::InitializeASPI(bool NoInternalASPI, const std::string& ASPIDLLPath, const std::string& Reserved1)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::InitializeASPI(Device, NoInternalASPI, ASPIDLLPath, Reserved1);
}

// DeviceCount and GetDeviceName skip the busy check and read the record even while a worker runs.
std::uint16_t TDiscBurner::DeviceCount() const { return kav::DeviceCount(Device); }
std::string TDiscBurner::GetDeviceName(std::uint8_t index) const { return kav::GetDeviceName(Device, index); }
bool TDiscBurner::SelectDevice(std::uint8_t index)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::SelectDevice(Device, index);
}
bool TDiscBurner::SelectDeviceByLetter(char letter)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::SelectDeviceByLetter(Device, letter);
}
// False comes back both when the drive is busy and when the device layer reports 0 for the id.
// ErrorNumber set to ERR_BUSY marks the first case.
bool TDiscBurner::DeviceCan(std::uint8_t id)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::DeviceCan(Device, id) != 0;
}
bool TDiscBurner::DeviceIsBurner() const { return kav::DeviceIsBurner(Device); }
bool TDiscBurner::LockMedium()
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::LockMedium(Device);
}
bool TDiscBurner::UnlockMedium()
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::UnlockMedium(Device);
}
bool TDiscBurner::UnlockDrive()
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::UnlockDrive(Device);
}
bool TDiscBurner::FlushCache()
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::FlushCache(Device);
}
bool TDiscBurner::LoadMedium(bool immediate)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::LoadMedium(Device, immediate);
}
bool TDiscBurner::EjectMedium(bool immediate)
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::EjectMedium(Device, immediate);
}
bool TDiscBurner::TestUnitReady()
{
    if (RefuseWhileDriveBusy())
        return false;
    return kav::TestUnitReady(Device);
}
// While busy the poll reports meNoChange, so a caller polling during an operation sees no media
// event at all.
TMediaEvent TDiscBurner::PollMediaEvent()
{
    if (RefuseWhileDriveBusy())
        return meNoChange;
    return kav::PollMediaEvent(Device);
}

// mtUNKNOWN here also stands for a refused call, not only for a disc the device layer cannot name.
TMedium TDiscBurner::DiscIs()
{
    if (RefuseWhileDriveBusy())
        return mtUNKNOWN;
    return kav::DiscIs(Device);
}

// This member does not call RefuseWhileDriveBusy, so ErrorNumber is left as it was. The busy case
// is told through the returned text instead.
std::string TDiscBurner::NoMediumReason()
{
    if (CDFiles.DriveInUse.load())
        return "the drive is busy with another operation";
    return NoMediumText(Device);
}
// The five accessors below each call this afresh, so each gets its own read. When busy, all of
// them see std::nullopt.
std::optional<TDiscState> TDiscBurner::DiscState()
{
    if (RefuseWhileDriveBusy())
        return std::nullopt;
    return ReadDiscState(Device);
}
// A refused or failed read gives false, the same answer as a disc that is not erasable.
bool TDiscBurner::Erasable()
{
    const auto state = DiscState();
    return state && state->Erasable;
}
bool TDiscBurner::Writable()
{
    const auto state = DiscState();
    return state && state->Writable;
}
// -1 means no state could be had, whether the drive was busy or the read failed.
std::int32_t TDiscBurner::SessionsOnDisc()
{
    const auto state = DiscState();
    return state ? state->Sessions : -1;
}
// 0 covers a busy drive, a missing state and a disc with no free blocks alike.
std::uint32_t TDiscBurner::FreeBlocksOnDisc()
{
    const auto state = DiscState();
    return state ? state->FreeBlocks : 0;
}
std::uint32_t TDiscBurner::TotalBlocksOnDisc()
{
    const auto state = DiscState();
    return state ? state->TotalBlocks : 0;
}

// The speed readers return 0 when busy. Callers must not take that 0 as a speed the drive
// reported.
std::uint16_t TDiscBurner::DeviceMaxReadSpeed()
{
    if (RefuseWhileDriveBusy())
        return 0;
    return kav::DeviceMaxReadSpeed(Device);
}
std::uint16_t TDiscBurner::DeviceMaxWriteSpeed()
{
    if (RefuseWhileDriveBusy())
        return 0;
    return kav::DeviceMaxWriteSpeed(Device);
}
std::uint16_t TDiscBurner::ReadSpeed()
{
    if (RefuseWhileDriveBusy())
        return 0;
    return kav::ReadSpeed(Device);
}
std::uint16_t TDiscBurner::WriteSpeed()
{
    if (RefuseWhileDriveBusy())
        return 0;
    return kav::WriteSpeed(Device);
}
std::uint16_t TDiscBurner::MaxWriteSpeed()
{
    if (RefuseWhileDriveBusy())
        return 0;
    return kav::MaxWriteSpeed(Device);
}
// There is no result here. A refused call shows only as ERR_BUSY in ErrorNumber, and the speeds
// stay as they were.
void TDiscBurner::SetDeviceSpeed(std::uint16_t read, std::uint16_t write)
{
    if (!RefuseWhileDriveBusy())
        kav::SetDeviceSpeed(Device, read, write);
}
// These readers, and the BM speed readers below, call the device layer without the busy check, so
// they run even while a worker holds the drive.
std::uint32_t TDiscBurner::DeviceBufferSize() const { return kav::DeviceBufferSize(Device); }
std::uint32_t TDiscBurner::DeviceBufferPosition() const { return kav::DeviceBufferPosition(Device); }

std::uint16_t TDiscBurner::BMAvgWriteSpeed() const { return kav::BMAvgWriteSpeed(Device); }
std::uint16_t TDiscBurner::BMAvgReadSpeed() const { return kav::BMAvgReadSpeed(Device); }
std::uint16_t TDiscBurner::BMWriteSpeed() { return kav::BMWriteSpeed(Device); }
std::uint16_t TDiscBurner::BMReadSpeed() { return kav::BMReadSpeed(Device); }

// The three option pairs only touch fields of the record and send nothing to the drive, so they
// are never refused while busy.
bool TDiscBurner::BurnProof() const { return Device.BurnProof; }
void TDiscBurner::SetBurnProof(bool value) { Device.BurnProof = value; }
bool TDiscBurner::TestWrite() const { return Device.TestWrite; }
void TDiscBurner::SetTestWrite(bool value) { Device.TestWrite = value; }
bool TDiscBurner::FinalizeDisc() const { return Device.FinalizeDisc; }
void TDiscBurner::SetFinalizeDisc(bool value) { Device.FinalizeDisc = value; }

}  // namespace kav
