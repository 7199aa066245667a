// What is on the disc and how much room is left (MMC READ DISC INFORMATION, READ TRACK
// INFORMATION, READ FORMAT CAPACITIES, and the ISO 9660 volume descriptors). Counts are
// 2048-byte blocks. Failures are absorbed into the results (0, false or a fallback); the
// details stay in the device's sense fields.
#pragma once

#include <cstdint>

#include "engine/device/ScsiDevice.h"

namespace kav {

// READ DISC INFORMATION of length bytes into buffer; true when completed.
bool ReadDiscInformation(TSCSIDevice& device, Byte* buffer, std::uint16_t length);

// READ TRACK INFORMATION of a track number (FFh: the incomplete or invisible track) into
// TrackInformation; true when completed.
bool ReadTrackInformation(TSCSIDevice& device, std::uint8_t track);

// Number of the last track of the last session, 0 when the disc information cannot be read.
std::uint8_t LastTrackNumber(TSCSIDevice& device);

// Formatted capacity: the 2048-byte full-format descriptor among the first four, else the
// first descriptor. 0 when the command fails.
std::uint32_t ReadFormatCapacities(TSCSIDevice& device);

// Volume space size of the ISO 9660 volume on an overwritable disc (supplementary descriptor
// preferred), 0 when none. Sends the write parameters first.
std::uint32_t ExistingVolumeSize(TSCSIDevice& device);

std::uint8_t SessionsOnDisc(TSCSIDevice& device);
bool Erasable(TSCSIDevice& device);
bool Writable(TSCSIDevice& device);
std::uint32_t FreeBlocksOnDisc(TSCSIDevice& device);
std::uint32_t TotalBlocksOnDisc(TSCSIDevice& device);

}  // namespace kav
