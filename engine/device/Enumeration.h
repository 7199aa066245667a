// Finding the drives, choosing the route to them (SG_IO pass-through on the optical drives
// of the machine, else an ASPI library loaded at run time), and selecting one.
// Main thread only, never while a write, erase or verify runs.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/ScsiDevice.h"

namespace kav {

// Path of the default ASPI library: the virtual drive library beside the running program.
std::string DefaultAspiLibraryPath();

// Rebuilds the device table. NoInternalASPI skips the pass-through scan; ASPIDLLPath names
// the ASPI library (empty: the default); Reserved1 names a debug log to create (empty: none).
// True when at least one route is usable.
bool InitializeASPI(TSCSIDevice& device, bool NoInternalASPI, const std::string& ASPIDLLPath,
                    const std::string& Reserved1);

std::uint8_t DeviceCount(const TSCSIDevice& device);
// Display name of an entry, empty beyond the table.
std::string GetDeviceName(const TSCSIDevice& device, std::uint8_t DeviceIndex);
// Selects an entry, reads its identification and capabilities; true when INQUIRY completed.
bool SelectDevice(TSCSIDevice& device, std::uint8_t DeviceIndex);
// Selects every entry with this letter (exact byte), returns the last result.
bool SelectDeviceByLetter(TSCSIDevice& device, char DriveLetter);

// Letter of the pass-through drive with the entry's SCSI address, '?' when none.
char FindDriveLetter(TSCSIDevice& device, const TDeviceEntry& entry);

// "H:T:L,X: vendor product revision " from a 36-byte INQUIRY reply (null: empty strings).
std::string DisplayName(int haId, int target, int lun, char letter, const Byte* inquiry);

}  // namespace kav
