// Device error numbers and their texts. A device error is the additional sense code and
// qualifier of the last failed SCSI command, ASC * 256 + ASCQ, so it is always 256 or more and
// never collides with the engine's own numbers 1 to 4.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/ScsiDevice.h"

namespace kav {

inline constexpr std::uint32_t kFirstDeviceError = 256;

constexpr bool IsDeviceError(std::uint32_t number) { return number >= kFirstDeviceError; }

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
