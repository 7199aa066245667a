// What the disc commands say about a medium: its name for people, whether the selected drive
// writes it, and its 1x speed.
#pragma once

#include <cstdint>

#include "engine/component/DiscBurner.h"

namespace kav::cli {

constexpr const char* MediumName(TMedium m)
{
    switch (m) {
    case mtCDROM: return "CD-ROM";
    case mtCDR: return "CD-R";
    case mtCDRW: return "CD-RW";
    case mtDVDROM: return "DVD-ROM";
    case mtDVDR: return "DVD-R";
    case mtDVDRAM: return "DVD-RAM";
    case mtDVDRW: return "DVD-RW";
    case mtDVDRWRO: return "DVD-RW (restricted overwrite)";
    case mtDVDRWSR: return "DVD-RW (sequential)";
    case mtDVDPLUSRW: return "DVD+RW";
    case mtDVDPLUSR: return "DVD+R";
    case mtDVDPLUSRDL: return "DVD+R DL";
    case mtBDROM: return "BD-ROM";
    case mtBDRSR: return "BD-R";
    case mtBDRRR: return "BD-R (random recording)";
    case mtBDRE: return "BD-RE";
    case mtHDDVDROM: return "HD DVD-ROM";
    case mtHDDVDR: return "HD DVD-R";
    case mtHDDVDRAM: return "HD DVD-RAM";
    case mtDDCDROM: return "DDCD-ROM";
    case mtDDCDR: return "DDCD-R";
    case mtDDCDRW: return "DDCD-RW";
    default: return "unknown medium";
    }
}

// The DeviceCan identifier of writing the medium; 0 for media no drive writes.
constexpr std::uint8_t WriteCapability(TMedium m)
{
    switch (m) {
    case mtCDR: return dcWriteCDR;
    case mtCDRW: return dcWriteCDRW;
    case mtDVDR: return dcWriteDVDR;
    case mtDVDRAM: return dcWriteDVDRAM;
    case mtDVDRW:
    case mtDVDRWRO:
    case mtDVDRWSR: return dcWriteDVDRW;
    case mtDVDPLUSRW: return dcWriteDVDPLUSRW;
    case mtDVDPLUSR: return dcWriteDVDPLUSR;
    case mtDVDPLUSRDL: return dcWriteDVDPLUSRDL;
    case mtBDRSR:
    case mtBDRRR: return dcWriteBDR;
    case mtBDRE: return dcWriteBDRE;
    case mtHDDVDR: return dcWriteHDDVDR;
    case mtHDDVDRAM: return dcWriteHDDVDRAM;
    default: return 0;
    }
}

// Data rate of 1x in kB/s (1000 bytes): CD 176.4 (75 sectors of 2352 bytes), DVD 1385, BD 4495.5.
constexpr double OneXKilobytes(TMedium m)
{
    switch (m) {
    case mtCDROM:
    case mtCDR:
    case mtCDRW:
    case mtDDCDROM:
    case mtDDCDR:
    case mtDDCDRW: return 176.4;
    case mtBDROM:
    case mtBDRSR:
    case mtBDRRR:
    case mtBDRE: return 4495.5;
    default: return 1385.0;
    }
}

}  // namespace kav::cli
