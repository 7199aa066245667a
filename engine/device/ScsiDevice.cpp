#include "engine/device/ScsiDevice.h"

#include <utility>

#include "platform/DynamicLibrary.h"

namespace kav {

TSCSIDevice::TSCSIDevice() : System(&SystemScsiCalls()) {}

TSCSIDevice::~TSCSIDevice()
{
    fdbg.reset();
    if (Handle != kNoDriveHandle) CloseDrive(*System, Handle);
}

void TSCSIDevice::Reset()
{
    fdbg.reset();
    // A handle left open would leak; and on this platform 0 is a valid descriptor, so the
    // reset record says "none open" rather than 0.
    if (Handle != kNoDriveHandle) CloseDrive(*System, Handle);
    const bool burnProof = BurnProof;
    TNotifyQueue* const window = hWNDFE;
    // The record holds 64 KiB of buffer: build the fresh one on the heap.
    auto fresh = std::make_unique<TSCSIDeviceFields>();
    static_cast<TSCSIDeviceFields&>(*this) = std::move(*fresh);
    BurnProof = burnProof;
    hWNDFE = window;
}

}  // namespace kav
