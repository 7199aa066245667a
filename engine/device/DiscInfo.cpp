#include "engine/device/DiscInfo.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/device/Capabilities.h"
#include "engine/device/DriveControl.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"
#include "engine/device/WriteCommands.h"

namespace kav {

namespace {

constexpr std::uint32_t kNoTrackSize = 0xFFFFFFFFu;

// Counts below zero mean "no room", not four thousand million blocks.
constexpr std::uint32_t Less(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

bool ReadDiscInformation64(TSCSIDevice& device)
{
    return ReadDiscInformation(device, RecordBytes(device.DiscInformation).data(), sizeof(TDiscInformation));
}

}  // namespace

bool ReadDiscInformation(TSCSIDevice& device, Byte* buffer, std::uint16_t length)
{
    return Completed(SendCommand(device, {mmc::READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                                 TDataDir::In, buffer, length));
}

// MMC READ TRACK INFORMATION, address type 1 (track number).
bool ReadTrackInformation(TSCSIDevice& device, std::uint8_t track)
{
    std::array<Byte, 38> reply{};
    if (!Completed(SendCommand(device, {mmc::READ_TRACK_INFORMATION, 0x01, 0, 0, 0, track, 0, 0, 0x26, 0}, TDataDir::In, reply.data(),
                               std::uint32_t(reply.size()))))
        return false;
    TTrackInformation& t = device.TrackInformation;
    const std::span<const Byte> r(reply);
    t.DataLength = GetBE16(AtC<2>(r, 0));
    t.TrackNumber = r[2];
    t.SessionNumber = r[3];
    t.Reserved1 = r[4];
    t.info1 = r[5];
    t.info2 = r[6];
    t.Reserved2 = r[7];
    t.TrackStartAddress = GetBE32(AtC<4>(r, 8));
    t.NextWritableAddress = GetBE32(AtC<4>(r, 12));
    t.FreeBlocks = GetBE32(AtC<4>(r, 16));
    t.FixedPacketSize = GetBE32(AtC<4>(r, 20));
    t.TrackSize = GetBE32(AtC<4>(r, 24));
    t.LastRecordedAddress = GetBE32(AtC<4>(r, 28));
    t.TrackNumber2 = r[32];
    t.SessionNumber2 = r[33];
    t.Res3 = r[34];
    t.Res4 = r[35];
    t.Res5 = r[36];
    t.Res6 = r[37];
    return true;
}

std::uint8_t LastTrackNumber(TSCSIDevice& device)
{
    return ReadDiscInformation64(device) ? device.DiscInformation.LastTrackOfLastSession : 0;
}

// MMC READ FORMAT CAPACITIES: 4-byte header, then 8-byte descriptors (blocks, type in bits 1-0
// of byte 4, 3-byte block length or type parameter).
std::uint32_t ReadFormatCapacities(TSCSIDevice& device)
{
    std::array<Byte, 124> reply{};
    if (!Completed(SendCommand(device, {mmc::READ_FORMAT_CAPACITIES, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0}, TDataDir::In, reply.data(),
                               std::uint32_t(reply.size()))))
        return 0;
    const std::span<const Byte> r(reply);
    constexpr Byte kFullFormat2048[4] = {0x00, 0x00, 0x08, 0x00};
    for (std::size_t at = 4; at <= 28; at += 8)
        if (std::memcmp(&r[at + 4], kFullFormat2048, 4) == 0) return GetBE32(AtC<4>(r, at));
    return GetBE32(AtC<4>(r, 4));
}

std::uint32_t ExistingVolumeSize(TSCSIDevice& device)
{
    std::array<Byte, 2048> block;
    block.fill(0xFF);
    SetWriteParameters(device, device.TestWrite, device.BurnProof, DiscIs(device), false);
    // ECMA-119 8.1: volume descriptors from block 16; type 2 supplementary, 1 primary;
    // 8.4.8: volume space size, both-byte-order at byte 80.
    for (const Byte type : {Byte(2), Byte(1)}) {
        for (std::uint32_t lba = 16; lba <= 31; ++lba) {
            if (!Read10(device, lba, 1, block.data())) continue;
            if (block[0] == type && std::memcmp(&block[1], "CD001", 5) == 0)
                return GetLE32(AtC<4>(std::span<const Byte>(block), 80));
        }
    }
    return 0;
}

std::uint8_t SessionsOnDisc(TSCSIDevice& device)
{
    if (ReadDiscInformation64(device)) {
        TDiscInformation& di = device.DiscInformation;
        // The empty session that waits for the next write is not a session on the disc.
        if (((di.info >> 2) & 0x03) == 0 && di.Sessions > 0) --di.Sessions;
        return di.Sessions;
    }
    return DiscIs(device) == mtDVDRAM ? 1 : 0;
}

bool Erasable(TSCSIDevice& device)
{
    switch (DiscIs(device)) {
    case mtDVDRAM:
    case mtDVDRW:
    case mtDVDRWRO:
    case mtDVDRWSR:
    case mtDVDPLUSRW: return true;
    default: break;
    }
    return ReadDiscInformation64(device) && (device.DiscInformation.info & 0x10);
}

bool Writable(TSCSIDevice& device)
{
    const TMedium m = DiscIs(device);
    if (m == mtDVDRAM || m == mtDVDPLUSRW || m == mtDVDRWRO || m == mtBDRE) return true;
    if (ReadDiscInformation64(device)) {
        switch (device.DiscInformation.info & 0x03) {
        case 0:
        case 1: return true;
        case 2: return false;
        default: break;
        }
    }
    SetWriteParameters(device, device.TestWrite, device.BurnProof, m, false);
    if (ReadTrackInformation(device, 0xFF)) return device.TrackInformation.FreeBlocks != 0;
    if (ReadTrackInformation(device, std::uint8_t(device.DiscInformation.LastTrackOfLastSession + 1)))
        return device.TrackInformation.FreeBlocks != 0;
    return false;
}

std::uint32_t FreeBlocksOnDisc(TSCSIDevice& device)
{
    if (!Writable(device)) return 0;
    const TMedium m = DiscIs(device);
    SetWriteParameters(device, false, false, m, false);
    if (ReadDiscInformation64(device) && ReadTrackInformation(device, device.DiscInformation.LastTrackOfLastSession)) {
        const TTrackInformation& t = device.TrackInformation;
        if (t.TrackSize == kNoTrackSize) return 0;
        if (m == mtDVDRWRO) {
            // Drives that report the recorded part as the track leave the rest of the formatted
            // capacity free. Per MMC the one track of a restricted-overwrite disc spans the
            // whole formatted area; then the room is judged like the other overwritable media.
            const std::uint32_t capacity = ReadFormatCapacities(device);
            if (capacity > t.TrackSize) return capacity - t.TrackSize;
            const std::uint32_t size = t.TrackSize;
            return Less(size, ExistingVolumeSize(device));
        }
        if (m == mtDVDRAM || m == mtDVDPLUSRW || m == mtBDRE) {
            const std::uint32_t size = t.TrackSize;
            return Less(size, ExistingVolumeSize(device));
        }
        return std::max(t.TrackSize, t.FreeBlocks);
    }
    if (m == mtDVDRAM || m == mtDVDPLUSRW) {
        const std::uint32_t capacity = ReadFormatCapacities(device);
        return Less(capacity, ExistingVolumeSize(device));
    }
    return 0;
}

std::uint32_t TotalBlocksOnDisc(TSCSIDevice& device)
{
    SetWriteParameters(device, false, false, DiscIs(device), false);
    if (ReadDiscInformation64(device) && ReadTrackInformation(device, device.DiscInformation.LastTrackOfLastSession)) {
        const TTrackInformation& t = device.TrackInformation;
        if (!(t.info2 & 0x10)) return t.TrackStartAddress + t.TrackSize;
        return t.TrackSize == kNoTrackSize ? 0 : ReadFormatCapacities(device);
    }
    return ReadFormatCapacities(device);
}

}  // namespace kav
