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

// Device error `number` in words when it is the one the device's last failed command left:
// "medium error: write error (3/0C/00) at block 1234" (the block when the drive or the command
// named one). Empty for any other number. Front ends put it after the error text.
std::string DeviceErrorDetail(const TSCSIDevice& device, std::uint32_t number);

// Why the drive shows no medium, asked of the drive itself (TEST UNIT READY) for a message:
// "no medium in the drive", "the drive is in use by another program", "the disc's description
// is damaged: medium format corrupted (3/31/00)", ... Leaves the device's error number as it was.
std::string NoMediumText(TSCSIDevice& device);

}  // namespace kav
