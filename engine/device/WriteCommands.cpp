#include "engine/device/WriteCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/device/Capabilities.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"

namespace kav {

namespace {

constexpr Byte kPageWriteParameters = 0x05;
constexpr std::uint16_t kModeSenseLength = 512;

// Write type byte (page byte 2).
constexpr Byte kBUFE = 0x40;
constexpr Byte kLSV = 0x20;
constexpr Byte kTestWrite = 0x10;
// Track mode byte (page byte 3).
constexpr Byte kMultiSession = 0xC0;
constexpr Byte kFP = 0x20;

// The page the builder starts from: track at once, next session allowed, data track mode 4,
// mode 1 blocks, audio pause 150.
constexpr Byte kPage05Template[16] = {0x05, 0x32, 0x42, 0xC4, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x96};

void SetWriteType(TModePage05& p, TWriteType type) { p.WriteType = Byte((p.WriteType & 0xF0) | type); }
void SetTrackMode(TModePage05& p, TTrackMode mode) { p.TrackMode = Byte((p.TrackMode & 0xF0) | mode); }
void SetMultiSession(TModePage05& p, bool next) { p.TrackMode = Byte((p.TrackMode & ~kMultiSession) | (next ? kMultiSession : 0)); }
void SetFP(TModePage05& p, bool on) { p.TrackMode = Byte(on ? (p.TrackMode | kFP) : (p.TrackMode & ~kFP)); }
void SetPacketSize(TModePage05& p, std::uint32_t size) { PutBE32(Field<4>(p.PacketSize), size); }

}  // namespace

bool ModeSelect10(TSCSIDevice& device, Byte* buffer, std::uint16_t length)
{
    return Accepted(SendCommand(device, {mmc::MODE_SELECT_10, 0x10, 0, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                                TDataDir::Out, buffer, length));
}

// MMC mode page 05h, built on the drive's own page length for the medium.
bool SetWriteParameters(TSCSIDevice& device, bool testWrite, bool burnProof, TMedium medium, bool multisession)
{
    TModePage05& p = device.ModePage05;
    p = {};
    auto& reply = device.tmpBuffer;
    if (!ModeSense10(device, kPageWriteParameters, false, reply.data(), kModeSenseLength)) return false;
    // Behind the 8-byte header, or behind an 8-byte block descriptor as well. The PS bit
    // (bit 7) of the page code byte is not part of the code.
    const std::size_t h = (reply[8] & 0x3F) == kPageWriteParameters ? 8 : 16;

    std::memcpy(&p, kPage05Template, sizeof kPage05Template);
    p.PageCode = kPageWriteParameters;
    p.PageLen = reply[h + 1];
    p.WriteType = wtTrackAtOnce;
    p.DBType = 0x08;
    p.SessionFormat = 0;

    switch (medium) {
    case mtDDCDR:
    case mtDDCDRW:
        SetWriteType(p, wtSessionAtOnce);
        SetTrackMode(p, tmDataIncremental);
        break;
    case mtDVDR:
    case mtDVDRW:
    case mtDVDRWRO:
    case mtDVDRWSR:
        SetWriteType(p, wtPacketIncremental);
        SetTrackMode(p, tmDataIncremental);
        break;
    default: break;
    }

    if (!testWrite) SetMultiSession(p, multisession);

    if (medium == mtDVDR || medium == mtDVDRWSR || medium == mtDVDRWRO) {
        SetMultiSession(p, true);
        SetFP(p, medium == mtDVDR);
        SetPacketSize(p, 16);
        p.LinkSize = 16;
        p.WriteType |= kLSV;
    }
    p.DBType = 0x08;

    if (medium == mtDVDPLUSR || medium == mtDVDPLUSRW) {
        SetWriteType(p, wtSessionAtOnce);
        SetTrackMode(p, tmDataUninterrupted);
        p.Res6 = 0;
        p.WriteType |= kLSV;
        p.LinkSize = 16;
        if (medium == mtDVDPLUSRW) {
            SetFP(p, false);
            SetPacketSize(p, 0);
        } else {
            SetFP(p, true);
            SetPacketSize(p, 16);
            if (!multisession) {
                SetFP(p, false);
                SetPacketSize(p, 0);
                p.LinkSize = 0;
            }
        }
    }

    if (medium == mtDVDPLUSRDL) {
        SetWriteType(p, wtSessionAtOnce);
        SetTrackMode(p, tmDataUninterrupted);
        p.Res6 = 0;
        p.WriteType |= kLSV;
        p.LinkSize = 0;
        SetFP(p, false);
        SetPacketSize(p, 0);
        SetMultiSession(p, multisession);
    } else if (burnProof && (device.ModePage2A.OtherInfo & 0x80)) {
        p.WriteType |= kBUFE;
    }

    PutBE16(Field<2>(p.PauseLength), 150);
    if (testWrite) p.WriteType |= kTestWrite;

    // The page goes back behind the header (and block descriptor) the drive sent; its last
    // two bytes stay as the drive sent them. MODE SELECT takes the mode data length as
    // reserved (SPC), so it is sent as zero.
    const std::size_t copy = std::min<std::size_t>(p.PageLen, sizeof(TModePage05));
    std::memcpy(&reply[h], &p, copy);
    reply[0] = reply[1] = 0;
    return ModeSelect10(device, reply.data(), std::uint16_t(p.PageLen + h + 2));
}

TCommandResult CloseTrackSessionResult(TSCSIDevice& device, TCloseFunction function, std::uint8_t number,
                                       TCompletion completion)
{
    return SendCommand(device, {mmc::CLOSE_TRACK_SESSION, Byte(completion), Byte(function), 0, 0, number, 0, 0, 0, 0});
}

bool CloseTrackSession(TSCSIDevice& device, TCloseFunction function, std::uint8_t number, TCompletion completion)
{
    return Accepted(CloseTrackSessionResult(device, function, number, completion));
}

bool CloseTrackOrSession(TSCSIDevice& device, TCloseFunction function, TCompletion completion, std::uint8_t number)
{
    return Completed(
        SendCommand(device, {mmc::CLOSE_TRACK_SESSION, Byte(completion), Byte(function), 0, 0, number, 0, 0, 0, 0}));
}

bool ReserveTrack(TSCSIDevice& device, std::uint32_t blocks)
{
    return Completed(SendCommand(
        device, {mmc::RESERVE_TRACK, 0, 0, 0, 0, Byte(blocks >> 24), Byte(blocks >> 16), Byte(blocks >> 8), Byte(blocks), 0}));
}

bool SendDVDStructure(TSCSIDevice& device, std::uint8_t format, Byte* buffer, std::uint16_t length)
{
    return Completed(SendCommand(device, {mmc::SEND_DISC_STRUCTURE, 0, 0, 0, 0, 0, 0, format, Byte(length >> 8), Byte(length), 0, 0},
                                 TDataDir::Out, buffer, length));
}

// MMC SEND DISC STRUCTURE format 0Fh: time stamp, 4-byte header and 18 bytes of data whose
// last 14 are the time as YYYYMMDDHHMMSS.
bool SendTimeStamp(TSCSIDevice& device, const std::tm& time)
{
    Byte* d = device.tmpBuffer.data();
    std::fill_n(d, 22, 0);
    d[1] = 0x14;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", (time.tm_year + 1900) % 10000,
                  (time.tm_mon + 1) % 100, time.tm_mday % 100, time.tm_hour % 100, time.tm_min % 100,
                  time.tm_sec % 100);
    std::memcpy(d + 8, digits, 14);
    return SendDVDStructure(device, 0x0F, d, 22);
}

bool SetStreaming(TSCSIDevice& device, Byte* buffer, std::uint16_t length)
{
    return Completed(SendCommand(device, {mmc::SET_STREAMING, 0, 0, 0, 0, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                                 TDataDir::Out, buffer, length));
}

// MMC SET STREAMING performance descriptor (28 bytes).
bool SetStreamingPerformance(TSCSIDevice& device, std::uint32_t endLBA, std::uint32_t readSize,
                             std::uint32_t readTime, std::uint32_t writeSize, std::uint32_t writeTime)
{
    std::span<Byte> d(device.tmpBuffer.data(), 28);
    std::fill(d.begin(), d.end(), 0);
    PutBE32(At<4>(d, 8), endLBA);
    PutBE32(At<4>(d, 12), readSize);
    PutBE32(At<4>(d, 16), readTime);
    PutBE32(At<4>(d, 20), writeSize);
    PutBE32(At<4>(d, 24), writeTime);
    return SetStreaming(device, d.data(), 28);
}

TCommandResult FormatUnitResult(TSCSIDevice& device, Byte byte1, Byte* list, std::uint16_t length)
{
    return SendCommand(device, {mmc::FORMAT_UNIT, byte1, 0, 0, 0, 0}, TDataDir::Out, list, length);
}

bool FormatUnit(TSCSIDevice& device, Byte byte1, Byte* list, std::uint16_t length)
{
    return Accepted(FormatUnitResult(device, byte1, list, length));
}

}  // namespace kav

namespace kav {

bool SetNextSessionAllowed(TSCSIDevice& device, bool nextSession)
{
    auto& reply = device.tmpBuffer;
    if (!ModeSense10(device, kPageWriteParameters, false, reply.data(), kModeSenseLength)) return false;
    const std::size_t h = (reply[8] & 0x3F) == kPageWriteParameters ? 8 : 16;
    const std::size_t pageLength = reply[h + 1];
    reply[h] &= 0x3F;  // the PS bit is not sent back
    reply[h + 3] = Byte((reply[h + 3] & ~kMultiSession) | (nextSession ? kMultiSession : 0));
    reply[0] = reply[1] = 0;
    return ModeSelect10(device, reply.data(), std::uint16_t(pageLength + h + 2));
}

}  // namespace kav
