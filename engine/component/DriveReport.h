// What the drive report shows, in the window's drive dialog and in `kavrello-cli info` alike:
// the medium kinds by name (MediumTable.h) and the read/write table per medium kind.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "engine/component/MediumTable.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"

namespace kav {

// One row of the read/write table: caption and the capability each box shows (0: no box).
struct TCapabilityRow {
    const char* Caption;
    std::uint8_t Read;
    std::uint8_t Write;
};

// The HD DVD-ROM row shows the HD DVD-ROM read capability and the BD-ROM row the BD-ROM one.
inline constexpr std::array<TCapabilityRow, 14> kCapabilityRows{{
    {"CR-R", dcReadCDR, dcWriteCDR},
    {"CD-RW", dcReadCDRW, dcWriteCDRW},
    {"DVD-R", dcReadDVDR, dcWriteDVDR},
    {"DVD-RW", dcReadDVDRW, dcWriteDVDRW},
    {"DVD+R", dcReadDVDPLUSR, dcWriteDVDPLUSR},
    {"DVD+RW", dcReadDVDPLUSRW, dcWriteDVDPLUSRW},
    {"DVD-RAM", dcReadDVDRAM, dcWriteDVDRAM},
    {"DVD+DL", dcReadDVDPLUSRDL, dcWriteDVDPLUSRDL},
    {"BD-R", dcReadBDR, dcWriteBDR},
    {"BD-RE", dcReadBDRE, dcWriteBDRE},
    {"HDDVDR", dcReadHDDVDR, dcWriteHDDVDR},
    {"HDDVDAM", 0, dcWriteHDDVDRAM},
    {"HDDVDROM", dcReadHDDVDROM, 0},
    {"BDROM", dcReadBDROM, 0},
}};

}  // namespace kav
