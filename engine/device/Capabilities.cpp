/*
 * Asks an MMC drive what it can read and write and which medium it holds, and keeps the answers in
 * the device record. QueryCapabilities reads mode page 2Ah twice (default values, then current
 * values) through the shared tmpBuffer and copies it into ModePage2A. It turns that page's bits
 * into dc flags, then runs GET CONFIGURATION feature probes into ConfigHeader to add DVD+, DVD-RW,
 * BD and HD DVD flags. DiscIs maps the current profile to a TMedium and also writes into
 * ConfigHeader. DeviceCan and DeviceIsBurner only read what the last QueryCapabilities left.
 */
#include "engine/device/Capabilities.h"

#include <algorithm>
#include <cstring>

#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/MmcTerms.h"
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
    // Masking with 0x3F drops bits 7 and 6, so a page code byte of 0xAA at offset 8 still matches
    // 2Ah; both offsets stay inside the 128-byte reply.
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
    // Speeds and buffer size arrive big-endian: bytes 0x06 0xE4 give 1764.
    p.MaxReadSpeed = GetBE16(b.subspan<8, 2>());
    p.NumVolLevels[0] = b[10];
    p.NumVolLevels[1] = b[11];
    p.BufferSize = GetBE16(b.subspan<12, 2>());
    p.CurReadSpeed = GetBE16(b.subspan<14, 2>());
    p.Reserved16 = b[16];
    p.BCK = b[17];
    p.MaxWriteSpeed = GetBE16(b.subspan<18, 2>());
    p.CurWriteSpeed = GetBE16(b.subspan<20, 2>());
    // Others is cleared before bytes 22-63 (42 bytes) are copied into it.
    std::fill(std::begin(p.Others), std::end(p.Others), 0);
    std::copy(b.begin() + 22, b.end(), p.Others);
}

// Reads tmpBuffer as the last MODE SENSE left it; when neither offset holds page 2Ah, returns
// false and ModePage2A keeps its previous contents.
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
    // Header bytes 6-7 of the reply are the current profile and bytes 8-9 the feature code of the
    // first descriptor. A failed command is "absent", whatever the buffer holds.
    auto bytes = RecordBytes(device.ConfigHeader);
    if (!GetConfiguration(device, bytes.data(), kProbeLength, feature)) return false;
    const bool sameFeature = GetBE16(AtC<2>(bytes, 8)) == feature;
    const bool noProfile = bytes[6] == 0 && bytes[7] == 0;
    return sameFeature || (!exactOnly && noProfile);
}

}  // namespace

// The 0x80 sets the page control field to default values; 0x00 asks for current values. A 128-byte
// length goes out as 0x00 0x80 in bytes 7-8. A pending command counts as success, not only a
// completed one.
bool ModeSense10(TSCSIDevice& device, Byte page, bool defaults, Byte* buffer, std::uint16_t length)
{
    const Byte pc = Byte(page | (defaults ? 0x80 : 0x00));
    return Accepted(SendCommand(device, {mmc::MODE_SENSE_10, 0x00, pc, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                                TDataDir::In, buffer, length));
}

// Byte 1 = 0x02 asks for the descriptor of the starting feature only; the feature number goes in
// bytes 2-3 and the length in bytes 7-8, both big-endian.
bool GetConfiguration(TSCSIDevice& device, Byte* buffer, std::uint16_t length, std::uint16_t feature)
{
    return Completed(SendCommand(
        device, {mmc::GET_CONFIGURATION, 0x02, Byte(feature >> 8), Byte(feature), 0, 0, 0, Byte(length >> 8), Byte(length), 0},
        TDataDir::In, buffer, length));
}

bool QueryCapabilities(TSCSIDevice& device)
{
    // Both records are cleared first, so a failed first MODE SENSE leaves every flag and speed at
    // zero.
    device.ModePage2A = {};
    device.dc = {};
    if (!ModeSense10(device, kPageCapabilities, true, device.tmpBuffer.data(), kModeSenseLength)) return false;
    CopyPageFromReply(device);
    // The maximum speeds of the default-value reply are kept here, before the current-value read
    // below overwrites MaxReadSpeed and MaxWriteSpeed.
    device.ModePage2A.DeviceMaxReadSpeed = device.ModePage2A.MaxReadSpeed;
    device.ModePage2A.DeviceMaxWriteSpeed = device.ModePage2A.MaxWriteSpeed;

    // A drive that answers only the default values leaves those in place (the reply buffer
    // still holds them).
    Ignore(ModeSense10(device, kPageCapabilities, false, device.tmpBuffer.data(), kModeSenseLength));
    CopyPageFromReply(device);

    TModePage2A& page = device.ModePage2A;
    device.MaxReadSpeed = page.MaxReadSpeed;
    device.CurReadSpeed = page.CurReadSpeed;
    device.MaxWriteSpeed = page.MaxWriteSpeed;
    device.CurWriteSpeed = page.CurWriteSpeed;

    TDC& dc = device.dc;
    // Each flag is one bit of page byte 2 (read), byte 3 (write) or byte 4 bit 7 (underrun
    // protection). Example: WriteInfo 0x13 sets Write_CDR, Write_CDRW and Write_DVDR.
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

    // Any drive that accepts MODE SENSE of page 30h is taken to protect against underrun; the
    // reply's content is not examined.
    if (ModeSense10(device, kPageVendor30, true, device.tmpBuffer.data(), kModeSenseLength))
        dc.UnderRunProtection = true;

    // The write bits of the feature data (byte 4 of the descriptor) are read from
    // ConfigHeader as the probe left it.
    const TConfigHeader& ch = device.ConfigHeader;
    // Each probe overwrites ConfigHeader, so ch.info must be read right after its own probe,
    // before the next one replaces it.
    if (FeaturePresent(device, mmc::FEATURE_DVD_PLUS_RW)) {  // DVD+RW
        dc.Read_DVDPLUSR = dc.Read_DVDPLUSRW = true;
        if (ch.info & 0x01) dc.Write_DVDPLUSR = dc.Write_DVDPLUSRW = true;
    }
    // exactOnly: a drive reporting no current profile counts only if it returns the DVD+R DL
    // descriptor itself.
    if (FeaturePresent(device, mmc::FEATURE_DVD_PLUS_R_DL, true)) {  // DVD+R DL
        dc.Read_DVDPLUSRDL = true;
        if (ch.info & 0x01) dc.Write_DVDPLUSRDL = true;
    }
    // Both the feature and bit 1 of its data are required; the feature alone sets nothing.
    if (FeaturePresent(device, mmc::FEATURE_DVD_R_RW_WRITE) && (ch.info & 0x02)) {  // DVD-R/-RW write, DVD-RW bit
        dc.Read_DVDRW = dc.Write_DVDRW = true;
    }
    // These probes only set flags, never clear them. The function returns true even when every
    // probe fails.
    if (FeaturePresent(device, mmc::FEATURE_BD_READ)) dc.Read_BDROM = dc.Read_BDR = dc.Read_BDRE = true;
    if (FeaturePresent(device, mmc::FEATURE_BD_WRITE)) dc.Write_BDR = dc.Write_BDRE = true;
    if (FeaturePresent(device, mmc::FEATURE_HD_DVD_READ)) dc.Read_HDDVDROM = dc.Read_HDDVDR = dc.Read_HDDVDRAM = true;
    if (FeaturePresent(device, mmc::FEATURE_HD_DVD_WRITE)) dc.Write_HDDVDR = dc.Write_HDDVDRAM = true;
    return true;
}

TMedium DiscIs(TSCSIDevice& device)
{
    auto bytes = RecordBytes(device.ConfigHeader);
    if (GetConfiguration(device, bytes.data(), sizeof(TConfigHeader), 0)) {
        // Bytes 6-7 of the header hold the current profile; a drive with no disc reports 0, which
        // falls to mtUNKNOWN.
        const std::uint16_t profile = GetBE16(AtC<2>(bytes, 6));
        device.ConfigHeader.CurrentProfile = profile;
        switch (profile) {
        case mmc::PROFILE_CD_ROM: return mtCDROM;
        case mmc::PROFILE_CD_R: return mtCDR;
        case mmc::PROFILE_CD_RW: return mtCDRW;
        case mmc::PROFILE_DVD_ROM: return mtDVDROM;
        case mmc::PROFILE_DVD_R_SEQUENTIAL: return mtDVDR;
        case mmc::PROFILE_DVD_RAM: return mtDVDRAM;
        case mmc::PROFILE_DVD_RW_RESTRICTED_OVERWRITE: return mtDVDRWRO;
        case mmc::PROFILE_DVD_RW_SEQUENTIAL: return mtDVDRWSR;
        case mmc::PROFILE_DVD_PLUS_RW: return mtDVDPLUSRW;
        case mmc::PROFILE_DVD_PLUS_R: return mtDVDPLUSR;
        case mmc::PROFILE_DDCD_ROM: return mtDDCDROM;
        case mmc::PROFILE_DDCD_R: return mtDDCDR;
        case mmc::PROFILE_DDCD_RW: return mtDDCDRW;
        case mmc::PROFILE_DVD_PLUS_R_DL: return mtDVDPLUSRDL;
        case mmc::PROFILE_BD_ROM: return mtBDROM;
        case mmc::PROFILE_BD_R_SRM: return mtBDRSR;
        case mmc::PROFILE_BD_R_RRM: return mtBDRRR;
        case mmc::PROFILE_BD_RE: return mtBDRE;
        case mmc::PROFILE_HD_DVD_ROM: return mtHDDVDROM;
        case mmc::PROFILE_HD_DVD_R: return mtHDDVDR;
        case mmc::PROFILE_HD_DVD_RAM: return mtHDDVDRAM;
        default: return mtUNKNOWN;
        }
    }

    // A drive without GET CONFIGURATION: tell CDs apart by the ATIP, then by the erasable bit.
    if (Completed(SendCommand(device, {mmc::READ_TOC_PMA_ATIP, 0x02, 0x04, 0, 0, 0, 0, 0, 0x1E, 0}, TDataDir::In,
                              device.tmpBuffer.data(), 0x1E))) {
        // Byte 6 is the third byte of the first ATIP descriptor: 0xC0 gives CD-RW, 0x80 CD-R, and
        // a value without bit 7 gives CD-ROM.
        const Byte atip2 = device.tmpBuffer[6];
        if (atip2 & 0x80) return (atip2 & 0x40) ? mtCDRW : mtCDR;
        return mtCDROM;
    }
    // Without ATIP, readable disc information decides by its erasable bit. Otherwise a ready drive
    // is taken to hold a CD-ROM, and a drive that is not ready yields mtUNKNOWN.
    if (const auto di = ReadDiscInformation(device)) return ErasableBitOf(di.Value()) ? mtCDRW : mtCDR;
    return TestUnitReady(device) ? mtCDROM : mtUNKNOWN;
}

std::uint8_t DeviceCan(TSCSIDevice& device, std::uint8_t id)
{
    const TDC& dc = device.dc;
    switch (id) {
    // The flags hold whatever the last QueryCapabilities set; nothing is sent to the drive for
    // these identifiers.
    case dcReadCDR: return dc.Read_CDR;
    case dcReadCDRW: return dc.Read_CDRW;
    case dcReadDVDRAM: return dc.Read_DVDRAM;
    case dcReadDVDR: return dc.Read_DVDR;
    case dcReadDVDRW: return dc.Read_DVDRW;
    case dcReadDVDPLUSR: return dc.Read_DVDPLUSR;
    case dcReadDVDPLUSRW: return dc.Read_DVDPLUSRW;
    case dcReadDVDPLUSRDL: return dc.Read_DVDPLUSRDL;
    case dcReadHDDVDROM: return dc.Read_HDDVDROM;
    case dcReadHDDVDR: return dc.Read_HDDVDR;
    case dcReadHDDVDRAM: return dc.Read_HDDVDRAM;
    case dcReadBDROM: return dc.Read_BDROM;
    case dcReadBDR: return dc.Read_BDR;
    case dcReadBDRE: return dc.Read_BDRE;
    case dcWriteCDR: return dc.Write_CDR;
    case dcWriteCDRW: return dc.Write_CDRW;
    case dcWriteDVDRAM: return dc.Write_DVDRAM;
    case dcWriteDVDR: return dc.Write_DVDR;
    case dcWriteDVDRW: return dc.Write_DVDRW;
    case dcWriteDVDPLUSR: return dc.Write_DVDPLUSR;
    case dcWriteDVDPLUSRW: return dc.Write_DVDPLUSRW;
    case dcWriteDVDPLUSRDL: return dc.Write_DVDPLUSRDL;
    case dcWriteHDDVDR: return dc.Write_HDDVDR;
    case dcWriteHDDVDRAM: return dc.Write_HDDVDRAM;
    case dcWriteBDR: return dc.Write_BDR;
    case dcWriteBDRE: return dc.Write_BDRE;
    case dcTestWrite: return dc.TestWrite;
    case dcUnderRunProtection: return dc.UnderRunProtection;
    // The last three identifiers change state instead of reading dc. Truncation always answers 0,
    // so its caller cannot tell it from an unknown identifier.
    case dcOpenDebugLog: return OpenDebugLog(device, DefaultDebugLogPath()) ? 1 : 0;
    case dcCloseDebugLog: return CloseDebugLog(device) ? 1 : 0;
    case dcTruncateWriteAddress: device.TV = true; return 0;
    default: return 0;
    }
}

// After a failed QueryCapabilities, ModePage2A is zero, so this returns false.
bool DeviceIsBurner(const TSCSIDevice& device) { return device.ModePage2A.WriteInfo != 0; }

}  // namespace kav
