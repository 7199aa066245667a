#include "engine/device/Capabilities.h"

#include <algorithm>
#include <cstring>

#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Transport.h"

namespace kav {

namespace {

constexpr Byte kPageCapabilities = 0x2A;
constexpr Byte kPageVendor30 = 0x30;
constexpr std::uint16_t kModeSenseLength = 128;
constexpr std::uint16_t kProbeLength = 112;

// The page behind the mode parameter header (8 bytes), or behind an 8-byte block
// descriptor as well. The PS bit (bit 7) of the page code byte is not part of the code.
const Byte* LocatePage(std::span<const Byte> reply, Byte page)
{
    if ((reply[8] & 0x3F) == page) return &reply[8];
    if ((reply[16] & 0x3F) == page) return &reply[16];
    return nullptr;
}

// MMC mode page 2Ah: the first 64 bytes, speeds and buffer size in host order.
void CopyCapabilitiesPage(TModePage2A& p, std::span<const Byte, 64> b)
{
    p.PageCode = b[0];
    p.PageLen = b[1];
    p.ReadInfo = b[2];
    p.WriteInfo = b[3];
    p.OtherInfo = b[4];
    p.CDDASupported = b[5];
    p.Lock = b[6];
    p.SepChanVol = b[7];
    p.MaxReadSpeed = GetBE16(b.subspan<8, 2>());
    p.NumVolLevels[0] = b[10];
    p.NumVolLevels[1] = b[11];
    p.BufferSize = GetBE16(b.subspan<12, 2>());
    p.CurReadSpeed = GetBE16(b.subspan<14, 2>());
    p.Reserved16 = b[16];
    p.BCK = b[17];
    p.MaxWriteSpeed = GetBE16(b.subspan<18, 2>());
    p.CurWriteSpeed = GetBE16(b.subspan<20, 2>());
    std::fill(std::begin(p.Others), std::end(p.Others), 0);
    std::copy(b.begin() + 22, b.end(), p.Others);
}

bool CopyPageFromReply(TSCSIDevice& device)
{
    const Byte* page = LocatePage(device.tmpBuffer, kPageCapabilities);
    if (!page) return false;
    CopyCapabilitiesPage(device.ModePage2A, std::span<const Byte, 64>(page, 64));
    return true;
}

// One feature probe into ConfigHeader. Present: completed, and either no current profile or
// the descriptor returned is the one asked for (only the latter when exactOnly).
bool FeaturePresent(TSCSIDevice& device, std::uint16_t feature, bool exactOnly = false)
{
    auto bytes = RecordBytes(device.ConfigHeader);
    if (!GetConfiguration(device, bytes.data(), kProbeLength, feature)) return false;
    const bool sameFeature = GetBE16(AtC<2>(bytes, 8)) == feature;
    const bool noProfile = bytes[6] == 0 && bytes[7] == 0;
    return sameFeature || (!exactOnly && noProfile);
}

}  // namespace

bool ModeSense10(TSCSIDevice& device, Byte page, bool defaults, Byte* buffer, std::uint16_t length)
{
    const Byte pc = Byte(page | (defaults ? 0x80 : 0x00));
    return Accepted(SendCommand(device, {0x5A, 0x00, pc, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                                TDataDir::In, buffer, length));
}

bool GetConfiguration(TSCSIDevice& device, Byte* buffer, std::uint16_t length, std::uint16_t feature)
{
    return Completed(SendCommand(
        device, {0x46, 0x02, Byte(feature >> 8), Byte(feature), 0, 0, 0, Byte(length >> 8), Byte(length), 0},
        TDataDir::In, buffer, length));
}

bool QueryCapabilities(TSCSIDevice& device)
{
    device.ModePage2A = {};
    device.dc = {};
    if (!ModeSense10(device, kPageCapabilities, true, device.tmpBuffer.data(), kModeSenseLength)) return false;
    CopyPageFromReply(device);
    device.ModePage2A.DeviceMaxReadSpeed = device.ModePage2A.MaxReadSpeed;
    device.ModePage2A.DeviceMaxWriteSpeed = device.ModePage2A.MaxWriteSpeed;

    ModeSense10(device, kPageCapabilities, false, device.tmpBuffer.data(), kModeSenseLength);
    CopyPageFromReply(device);

    TModePage2A& page = device.ModePage2A;
    device.MaxReadSpeed = page.MaxReadSpeed;
    device.CurReadSpeed = page.CurReadSpeed;
    device.MaxWriteSpeed = page.MaxWriteSpeed;
    device.CurWriteSpeed = page.CurWriteSpeed;

    TDC& dc = device.dc;
    dc.Read_CDR = page.ReadInfo & 0x01;
    dc.Read_CDRW = page.ReadInfo & 0x02;
    dc.Read_Method2 = page.ReadInfo & 0x04;
    dc.Read_DVDROM = page.ReadInfo & 0x08;
    dc.Read_DVDR = page.ReadInfo & 0x10;
    dc.Read_DVDRAM = page.ReadInfo & 0x20;
    dc.Write_CDR = page.WriteInfo & 0x01;
    dc.Write_CDRW = page.WriteInfo & 0x02;
    dc.TestWrite = page.WriteInfo & 0x04;
    dc.Write_DVDR = page.WriteInfo & 0x10;
    dc.Write_DVDRAM = page.WriteInfo & 0x20;
    dc.UnderRunProtection = page.OtherInfo & 0x80;

    if (ModeSense10(device, kPageVendor30, true, device.tmpBuffer.data(), kModeSenseLength))
        dc.UnderRunProtection = true;

    // The write bits of the feature data (byte 4 of the descriptor) are read from
    // ConfigHeader as the probe left it.
    const TConfigHeader& ch = device.ConfigHeader;
    if (FeaturePresent(device, 0x002A)) {  // DVD+RW
        dc.Read_DVDPLUSR = dc.Read_DVDPLUSRW = true;
        if (ch.info & 0x01) dc.Write_DVDPLUSR = dc.Write_DVDPLUSRW = true;
    }
    if (FeaturePresent(device, 0x003B, true)) {  // DVD+R DL
        dc.Read_DVDPLUSRDL = true;
        if (ch.info & 0x01) dc.Write_DVDPLUSRDL = true;
    }
    if (FeaturePresent(device, 0x002F) && (ch.info & 0x02)) {  // DVD-R/-RW write, DVD-RW bit
        dc.Read_DVDRW = dc.Write_DVDRW = true;
    }
    if (FeaturePresent(device, 0x0040)) dc.Read_BDROM = dc.Read_BDR = dc.Read_BDRE = true;
    if (FeaturePresent(device, 0x0041)) dc.Write_BDR = dc.Write_BDRE = true;
    if (FeaturePresent(device, 0x0050)) dc.Read_HDDVDROM = dc.Read_HDDVDR = dc.Read_HDDVDRAM = true;
    if (FeaturePresent(device, 0x0051)) dc.Write_HDDVDR = dc.Write_HDDVDRAM = true;
    return true;
}

TMedium DiscIs(TSCSIDevice& device)
{
    auto bytes = RecordBytes(device.ConfigHeader);
    if (GetConfiguration(device, bytes.data(), sizeof(TConfigHeader), 0)) {
        const std::uint16_t profile = GetBE16(AtC<2>(bytes, 6));
        device.ConfigHeader.CurrentProfile = profile;
        switch (profile) {
        case 0x0008: return mtCDROM;
        case 0x0009: return mtCDR;
        case 0x000A: return mtCDRW;
        case 0x0010: return mtDVDROM;
        case 0x0011: return mtDVDR;
        case 0x0012: return mtDVDRAM;
        case 0x0013: return mtDVDRWRO;
        case 0x0014: return mtDVDRWSR;
        case 0x001A: return mtDVDPLUSRW;
        case 0x001B: return mtDVDPLUSR;
        case 0x0020: return mtDDCDROM;
        case 0x0021: return mtDDCDR;
        case 0x0022: return mtDDCDRW;
        case 0x002B: return mtDVDPLUSRDL;
        case 0x0040: return mtBDROM;
        case 0x0041: return mtBDRSR;
        case 0x0042: return mtBDRRR;
        case 0x0043: return mtBDRE;
        case 0x0050: return mtHDDVDROM;
        case 0x0051: return mtHDDVDR;
        case 0x0052: return mtHDDVDRAM;
        default: return mtUNKNOWN;
        }
    }

    // A drive without GET CONFIGURATION: tell CDs apart by the ATIP, then by the erasable bit.
    if (Completed(SendCommand(device, {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 0x1E, 0}, TDataDir::In,
                              device.tmpBuffer.data(), 0x1E))) {
        const Byte atip2 = device.tmpBuffer[6];
        if (atip2 & 0x80) return (atip2 & 0x40) ? mtCDRW : mtCDR;
        return mtCDROM;
    }
    if (ReadDiscInformation(device, RecordBytes(device.DiscInformation).data(), sizeof(TDiscInformation)))
        return (device.DiscInformation.info & 0x10) ? mtCDRW : mtCDR;
    return TestUnitReady(device) ? mtCDROM : mtUNKNOWN;
}

std::uint8_t DeviceCan(TSCSIDevice& device, std::uint8_t id)
{
    const TDC& dc = device.dc;
    switch (id) {
    case 1: return dc.Read_CDR;
    case 2: return dc.Read_CDRW;
    case 3: return dc.Read_DVDRAM;
    case 4: return dc.Read_DVDR;
    case 5: return dc.Read_DVDRW;
    case 6: return dc.Read_DVDPLUSR;
    case 7: return dc.Read_DVDPLUSRW;
    case 8: return dc.Read_DVDPLUSRDL;
    case 9: return dc.Read_HDDVDROM;
    case 10: return dc.Read_HDDVDR;
    case 11: return dc.Read_HDDVDRAM;
    case 12: return dc.Read_BDROM;
    case 13: return dc.Read_BDR;
    case 14: return dc.Read_BDRE;
    case 21: return dc.Write_CDR;
    case 22: return dc.Write_CDRW;
    case 23: return dc.Write_DVDRAM;
    case 24: return dc.Write_DVDR;
    case 25: return dc.Write_DVDRW;
    case 26: return dc.Write_DVDPLUSR;
    case 27: return dc.Write_DVDPLUSRW;
    case 28: return dc.Write_DVDPLUSRDL;
    case 29: return dc.Write_HDDVDR;
    case 30: return dc.Write_HDDVDRAM;
    case 31: return dc.Write_BDR;
    case 32: return dc.Write_BDRE;
    case 41: return dc.TestWrite;
    case 42: return dc.UnderRunProtection;
    case 72: return OpenDebugLog(device, DefaultDebugLogPath()) ? 1 : 0;
    case 73: return CloseDebugLog(device) ? 1 : 0;
    case 77: device.TV = true; return 0;
    default: return 0;
    }
}

bool DeviceIsBurner(const TSCSIDevice& device) { return device.ModePage2A.WriteInfo != 0; }

}  // namespace kav
