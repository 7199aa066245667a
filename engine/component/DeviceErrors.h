// Device error numbers and their texts. A device error is the additional sense code and
// qualifier of the last failed SCSI command, ASC * 256 + ASCQ, so it is always 256 or more and
// never collides with the engine's own numbers (engine/Status.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/Status.h"
#include "engine/device/ScsiDevice.h"

namespace kav {

// Reads and clears the device's error number (0 when none).
std::uint32_t TakeDeviceError(TSCSIDevice& device);

// "Hardware Error 9216".
std::string DeviceErrorString(std::uint32_t number);
// "Hardware Error \'9216" (no closing mark).
std::u16string DeviceErrorStringW(std::uint32_t number);

// Copies a message into the device's text buffers, cut to their capacity (256 narrow, 258
// wide characters), NUL-terminated.
void StoreErrorText(TSCSIDevice& device, const std::string& text);
void StoreErrorTextW(TSCSIDevice& device, const std::u16string& text);

}  // namespace kav
