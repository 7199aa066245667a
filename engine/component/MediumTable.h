// The medium kinds in one table: the name the drive report shows (the window's drive dialog,
// `info`), the word the command line uses in its messages, the drive capability that writes the
// medium and its 1x data rate.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"

namespace kav {

struct TMediumRow {
    TMedium Medium;
    const char* ReportName;   // "DVDPLUSRW": the drive report's text
    const char* Word;         // "DVD+RW": the name in sentences
    std::uint8_t WriteCapability;  // the DeviceCan identifier of writing it; 0 when no drive writes it
    double OneXKilobytes;     // data rate of 1x in kB/s (1000 bytes)
};

// CD 176.4 kB/s (75 sectors of 2352 bytes), DVD 1385, BD 4495.5. Indexed by TMedium.
inline constexpr std::array<TMediumRow, mtDDCDRW + 1> kMediumTable{{
    {mtUNKNOWN, "UNKNOWN", "unknown medium", 0, 1385.0},
    {mtCDROM, "CDROM", "CD-ROM", 0, 176.4},
    {mtCDR, "CDR", "CD-R", dcWriteCDR, 176.4},
    {mtCDRW, "CDRW", "CD-RW", dcWriteCDRW, 176.4},
    {mtDVDROM, "DVDROM", "DVD-ROM", 0, 1385.0},
    {mtDVDR, "DVDR", "DVD-R", dcWriteDVDR, 1385.0},
    {mtDVDRAM, "DVDRAM", "DVD-RAM", dcWriteDVDRAM, 1385.0},
    {mtDVDRW, "DVDRW", "DVD-RW", dcWriteDVDRW, 1385.0},
    {mtDVDRWRO, "DVDRWRO", "DVD-RW (restricted overwrite)", dcWriteDVDRW, 1385.0},
    {mtDVDRWSR, "DVDRWSR", "DVD-RW (sequential)", dcWriteDVDRW, 1385.0},
    {mtDVDPLUSRW, "DVDPLUSRW", "DVD+RW", dcWriteDVDPLUSRW, 1385.0},
    {mtDVDPLUSR, "DVDPLUSR", "DVD+R", dcWriteDVDPLUSR, 1385.0},
    {mtDVDPLUSRDL, "DVDPLUSRDL", "DVD+R DL", dcWriteDVDPLUSRDL, 1385.0},
    {mtBDROM, "BDROM", "BD-ROM", 0, 4495.5},
    {mtBDRSR, "BDR", "BD-R", dcWriteBDR, 4495.5},
    {mtBDRRR, "BDRRR", "BD-R (random recording)", dcWriteBDR, 4495.5},
    {mtBDRE, "BDRE", "BD-RE", dcWriteBDRE, 4495.5},
    {mtHDDVDROM, "HDDVDROM", "HD DVD-ROM", 0, 1385.0},
    {mtHDDVDR, "HDDVDR", "HD DVD-R", dcWriteHDDVDR, 1385.0},
    {mtHDDVDRAM, "HDDVDRAM", "HD DVD-RAM", dcWriteHDDVDRAM, 1385.0},
    {mtDDCDROM, "DDCDROM", "DDCD-ROM", 0, 176.4},
    {mtDDCDR, "DDCDR", "DDCD-R", 0, 176.4},
    {mtDDCDRW, "DDCDRW", "DDCD-RW", 0, 176.4},
}};

constexpr bool CheckMediumTable()
{
    for (std::size_t i = 0; i < kMediumTable.size(); ++i)
        if (std::size_t(kMediumTable[i].Medium) != i) return false;
    return true;
}
static_assert(CheckMediumTable(), "the medium table is indexed by TMedium");

// The row of a medium kind; the unknown medium's row for a value the table does not know.
constexpr const TMediumRow& MediumRow(unsigned medium)
{
    return medium < kMediumTable.size() ? kMediumTable[medium] : kMediumTable[mtUNKNOWN];
}

// The drive report's name of a medium kind; empty for a value the table does not know, so that
// no caller reads past its end.
constexpr std::string_view MediumNameOf(unsigned medium)
{
    return medium < kMediumTable.size() ? std::string_view(kMediumTable[medium].ReportName) : std::string_view();
}

// The name of a medium in sentences: "DVD+RW", "unknown medium".
constexpr const char* MediumWord(TMedium m) { return MediumRow(m).Word; }
// The DeviceCan identifier of writing the medium; 0 for media no drive writes.
constexpr std::uint8_t WriteCapability(TMedium m) { return MediumRow(m).WriteCapability; }
// Data rate of 1x in kB/s.
constexpr double OneXKilobytes(TMedium m) { return MediumRow(m).OneXKilobytes; }

// Block counts in the units people read: megabytes of 10^6 bytes ("%.1f"), as the command line
// shows them, and MiB (2048-byte blocks / 512), as the window compares and shows them.
constexpr double BlocksToMegabytes(std::uint64_t blocks) { return double(blocks) * 2048 / 1e6; }
constexpr double BlocksToMiB(std::uint64_t blocks) { return double(blocks) / 512.0; }

}  // namespace kav
