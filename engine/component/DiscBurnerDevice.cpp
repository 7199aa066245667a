// The device side of TDiscBurner: every method forwards to the device layer on the embedded
// device record.
#include "engine/component/DeviceErrors.h"
#include "engine/component/DiscBurner.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Enumeration.h"
#include "engine/device/Transport.h"

namespace kav {

void TDiscBurner::DeviceCreate()
{
    Device.BurnProof = true;
    Device.TestWrite = false;
    Device.FinalizeDisc = false;
    Device.hWNDFE = NotifyWindow();
    // Until InitializeASPI clears it, every pass-through command closes its handle.
    Device.CloseFH = true;
}

void TDiscBurner::DeviceDestroy()
{
    CloseDebugLog(Device);
    if (Device.Handle != kNoDriveHandle) CloseDrive(*Device.System, Device.Handle);
    Device.Handle = kNoDriveHandle;
    Device.hWNDFE = nullptr;
}

std::uint32_t TDiscBurner::TakeDeviceError() { return kav::TakeDeviceError(Device); }

bool TDiscBurner::InitializeASPI(bool NoInternalASPI, const std::string& ASPIDLLPath, const std::string& Reserved1)
{
    return kav::InitializeASPI(Device, NoInternalASPI, ASPIDLLPath, Reserved1);
}

std::uint16_t TDiscBurner::DeviceCount() const { return kav::DeviceCount(Device); }
std::string TDiscBurner::GetDeviceName(std::uint8_t index) const { return kav::GetDeviceName(Device, index); }
bool TDiscBurner::SelectDevice(std::uint8_t index) { return kav::SelectDevice(Device, index); }
bool TDiscBurner::SelectDeviceByLetter(char letter) { return kav::SelectDeviceByLetter(Device, letter); }
bool TDiscBurner::DeviceCan(std::uint8_t id) { return kav::DeviceCan(Device, id) != 0; }
bool TDiscBurner::DeviceIsBurner() const { return kav::DeviceIsBurner(Device); }
bool TDiscBurner::LockMedium() { return kav::LockMedium(Device); }
bool TDiscBurner::UnlockMedium() { return kav::UnlockMedium(Device); }
bool TDiscBurner::UnlockDrive() { return kav::UnlockDrive(Device); }
bool TDiscBurner::FlushCache() { return kav::FlushCache(Device); }
bool TDiscBurner::LoadMedium(bool immediate) { return kav::LoadMedium(Device, immediate); }
bool TDiscBurner::EjectMedium(bool immediate) { return kav::EjectMedium(Device, immediate); }
bool TDiscBurner::TestUnitReady() { return kav::TestUnitReady(Device); }
TMediaEvent TDiscBurner::PollMediaEvent()
{
    if (OperationRunning()) return meNoChange;
    return kav::PollMediaEvent(Device);
}

TMedium TDiscBurner::DiscIs() { return kav::DiscIs(Device); }
bool TDiscBurner::Erasable() { return kav::Erasable(Device); }
bool TDiscBurner::Writable() { return kav::Writable(Device); }
std::int32_t TDiscBurner::SessionsOnDisc() { return kav::SessionsOnDisc(Device); }
std::uint32_t TDiscBurner::FreeBlocksOnDisc() { return kav::FreeBlocksOnDisc(Device); }
std::uint32_t TDiscBurner::TotalBlocksOnDisc() { return kav::TotalBlocksOnDisc(Device); }

std::uint16_t TDiscBurner::DeviceMaxReadSpeed() { return kav::DeviceMaxReadSpeed(Device); }
std::uint16_t TDiscBurner::DeviceMaxWriteSpeed() { return kav::DeviceMaxWriteSpeed(Device); }
std::uint16_t TDiscBurner::ReadSpeed() { return kav::ReadSpeed(Device); }
std::uint16_t TDiscBurner::WriteSpeed() { return kav::WriteSpeed(Device); }
std::uint16_t TDiscBurner::MaxWriteSpeed() { return kav::MaxWriteSpeed(Device); }
void TDiscBurner::SetDeviceSpeed(std::uint16_t read, std::uint16_t write) { kav::SetDeviceSpeed(Device, read, write); }
std::uint32_t TDiscBurner::DeviceBufferSize() const { return kav::DeviceBufferSize(Device); }
std::uint32_t TDiscBurner::DeviceBufferPosition() const { return kav::DeviceBufferPosition(Device); }

std::uint16_t TDiscBurner::BMAvgWriteSpeed() const { return kav::BMAvgWriteSpeed(Device); }
std::uint16_t TDiscBurner::BMAvgReadSpeed() const { return kav::BMAvgReadSpeed(Device); }
std::uint16_t TDiscBurner::BMWriteSpeed() { return kav::BMWriteSpeed(Device); }
std::uint16_t TDiscBurner::BMReadSpeed() { return kav::BMReadSpeed(Device); }

bool TDiscBurner::BurnProof() const { return Device.BurnProof; }
void TDiscBurner::SetBurnProof(bool value) { Device.BurnProof = value; }
bool TDiscBurner::TestWrite() const { return Device.TestWrite; }
void TDiscBurner::SetTestWrite(bool value) { Device.TestWrite = value; }
bool TDiscBurner::FinalizeDisc() const { return Device.FinalizeDisc; }
void TDiscBurner::SetFinalizeDisc(bool value) { Device.FinalizeDisc = value; }

}  // namespace kav
