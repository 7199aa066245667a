// What the selected drive can read and write, and what medium it holds (MMC MODE SENSE page
// 2Ah, GET CONFIGURATION), plus the capability switches of DeviceCan.
#pragma once

#include <cstdint>

#include "engine/device/ScsiDevice.h"

namespace kav {

// MODE SENSE (10) of one page, current or default values, into buffer (length bytes).
// True when the command was accepted (SS_PENDING or SS_COMP).
[[nodiscard]] bool ModeSense10(TSCSIDevice& device, Byte page, bool defaults, Byte* buffer, std::uint16_t length);

// GET CONFIGURATION, requested type 2: the header and the one descriptor of feature.
// True when the command completed.
[[nodiscard]] bool GetConfiguration(TSCSIDevice& device, Byte* buffer, std::uint16_t length, std::uint16_t feature);

// Re-reads page 2Ah (default and current values) and probes the features; fills ModePage2A,
// dc and the speed fields. False only when the first MODE SENSE fails (all left zero).
bool QueryCapabilities(TSCSIDevice& device);

// The medium in the drive, from the current profile (CD fallback for drives without
// GET CONFIGURATION). Never mtDVDRW.
TMedium DiscIs(TSCSIDevice& device);

// A flag of dc by identifier (1-14 read, 21-32 write, 41 test write, 42 underrun protection),
// or a switch: 72 opens the debug log, 73 closes it, 77 sets write-address truncation.
std::uint8_t DeviceCan(TSCSIDevice& device, std::uint8_t DeviceCapabilityID);

// True when the drive reports any write capability (page 2Ah byte 3); sends nothing.
bool DeviceIsBurner(const TSCSIDevice& device);

}  // namespace kav
