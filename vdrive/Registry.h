// The process-wide set of virtual drives, loaded from the home folder on first use and shared
// by the ASPI entry points and the in-process interface.
#pragma once

#include "vdrive/Drive.h"

#include <memory>

namespace kav::vdrive {

// Number of host adapters (highest adapter number + 1); 0 when no drive can be offered.
int AdapterCount();
// The drive at an address, or null. `targetExists` tells whether some drive answers on the
// target at another logical unit.
std::shared_ptr<Drive> DriveAt(std::uint8_t ha, std::uint8_t target, std::uint8_t lun, bool& targetExists);
std::shared_ptr<Drive> DriveNamed(const std::string& name);

// drives.conf.
Status ParseConfig(const std::string& text, std::vector<DriveConfig>& drives);
std::string FormatConfig(const std::vector<DriveConfig>& drives);
bool ValidDriveName(const std::string& name);

}  // namespace kav::vdrive
