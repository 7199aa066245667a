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

// The disc information when the drive gave it, else an empty record (last track 0).
const TDiscInformation& InfoOr(const TResult<TDiscInformation>& di)
{
    static constexpr TDiscInformation kNone{};
    return di ? di.Value() : kNone;
}

std::uint8_t SessionsOf(TMedium m, const TResult<TDiscInformation>& di)
{
    if (!di) return m == mtDVDRAM ? 1 : 0;
    // The empty session that waits for the next write is not a session on the disc.
    const std::uint8_t sessions = di.Value().Sessions;
    return LastSessionStateOf(di.Value()) == TSessionState::Empty && sessions > 0 ? std::uint8_t(sessions - 1) : sessions;
}

// Rewritable by their kind, whatever the disc information says.
constexpr bool RewritableMedium(TMedium m)
{
    return m == mtDVDRAM || m == mtDVDRW || m == mtDVDRWRO || m == mtDVDRWSR || m == mtDVDPLUSRW;
}

// Overwritable media: always writable.
constexpr bool OverwritableMedium(TMedium m) { return m == mtDVDRAM || m == mtDVDPLUSRW || m == mtDVDRWRO || m == mtBDRE; }

bool ErasableOf(TMedium m, const TResult<TDiscInformation>& di)
{
    return RewritableMedium(m) || (di && ErasableBitOf(di.Value()));
}

// For a medium that is not overwritable.
bool WritableOn(TSCSIDevice& device, TMedium m, const TResult<TDiscInformation>& di)
{
    if (di) {
        switch (DiscStatusOf(di.Value())) {
        case TDiscStatus::Empty:
        case TDiscStatus::Incomplete: return true;
        case TDiscStatus::Complete: return false;
        case TDiscStatus::Other: break;
        }
    }
    // Changes drive state: the free blocks of the invisible track depend on the write type. A
    // drive that refuses the page keeps its own.
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, m, false));
    if (const auto t = ReadTrackInformation(device, 0xFF)) return t.Value().FreeBlocks != 0;
    if (const auto t = ReadTrackInformation(device, std::uint8_t(InfoOr(di).LastTrackOfLastSession + 1)))
        return t.Value().FreeBlocks != 0;
    return false;
}

// Changes drive state: the room is read with the write parameters of a write without test
// write in place, which the caller sends before (SendPlainWriteParameters).
std::uint32_t FreeBlocksOn(TSCSIDevice& device, TMedium m, const TResult<TDiscInformation>& di)
{
    if (di) {
        if (const auto track = ReadTrackInformation(device, di.Value().LastTrackOfLastSession)) {
            const TTrackInformation& t = track.Value();
            if (t.TrackSize == kNoTrackSize) return 0;
            if (m == mtDVDRWRO) {
                // Drives that report the recorded part as the track leave the rest of the formatted
                // capacity free. Per MMC the one track of a restricted-overwrite disc spans the
                // whole formatted area; then the room is judged like the other overwritable media.
                const std::uint32_t capacity = ReadFormatCapacities(device);
                if (capacity > t.TrackSize) return capacity - t.TrackSize;
                return Less(t.TrackSize, ExistingVolumeSize(device));
            }
            if (m == mtDVDRAM || m == mtDVDPLUSRW || m == mtBDRE) return Less(t.TrackSize, ExistingVolumeSize(device));
            return std::max(t.TrackSize, t.FreeBlocks);
        }
    }
    if (m == mtDVDRAM || m == mtDVDPLUSRW) {
        const std::uint32_t capacity = ReadFormatCapacities(device);
        return Less(capacity, ExistingVolumeSize(device));
    }
    return 0;
}

// Changes drive state: MODE SELECT of the write parameters of a write without test write, which
// the track information of the room queries depends on. A drive that refuses keeps its own.
void SendPlainWriteParameters(TSCSIDevice& device, TMedium m)
{
    Ignore(SetWriteParameters(device, false, false, m, false));
}

struct TTotal {
    std::uint32_t Blocks = 0;
    std::int64_t NextWritable = -1;
};

// As FreeBlocksOn, after SendPlainWriteParameters.
TTotal TotalBlocksOn(TSCSIDevice& device, const TResult<TDiscInformation>& di)
{
    if (di) {
        if (const auto track = ReadTrackInformation(device, di.Value().LastTrackOfLastSession)) {
            const TTrackInformation& t = track.Value();
            TTotal total;
            if (t.Reserved2 & kNwaValid) total.NextWritable = t.NextWritableAddress;
            if (!(t.info2 & 0x10)) total.Blocks = t.TrackStartAddress + t.TrackSize;
            else total.Blocks = t.TrackSize == kNoTrackSize ? 0 : ReadFormatCapacities(device);
            return total;
        }
    }
    return {ReadFormatCapacities(device), -1};
}

}  // namespace

TError DeviceFailure(const TCommandResult& result)
{
    // A failure the drive gave no reason for (no sense: the command never reached it) has no
    // device error number of its own.
    TError e = TError::Of(result.Asc != 0 ? std::uint32_t(result.DeviceError()) : ERR_INTERNAL);
    e.SenseKey = result.SenseKey;
    e.Block = result.Block;
    return e;
}

TCommandResult ReadDiscInformation(TSCSIDevice& device, Byte* buffer, std::uint16_t length)
{
    return SendCommand(device, {mmc::READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, Byte(length >> 8), Byte(length), 0},
                       TDataDir::In, buffer, length);
}

TResult<TDiscInformation> ReadDiscInformation(TSCSIDevice& device)
{
    TDiscInformation di{};
    const TCommandResult r = ReadDiscInformation(device, RecordBytes(di).data(), sizeof di);
    if (!Completed(r)) return DeviceFailure(r);
    device.DiscInformation = di;
    return di;
}

// MMC READ TRACK INFORMATION, address type 1 (track number).
TResult<TTrackInformation> ReadTrackInformation(TSCSIDevice& device, std::uint8_t track)
{
    std::array<Byte, 38> reply{};
    const TCommandResult r = SendCommand(device, {mmc::READ_TRACK_INFORMATION, 0x01, 0, 0, 0, track, 0, 0, 0x26, 0},
                                         TDataDir::In, reply.data(), std::uint32_t(reply.size()));
    if (!Completed(r)) return DeviceFailure(r);
    TTrackInformation t{};
    const std::span<const Byte> b(reply);
    t.DataLength = GetBE16(AtC<2>(b, 0));
    t.TrackNumber = b[2];
    t.SessionNumber = b[3];
    t.Reserved1 = b[4];
    t.info1 = b[5];
    t.info2 = b[6];
    t.Reserved2 = b[7];
    t.TrackStartAddress = GetBE32(AtC<4>(b, 8));
    t.NextWritableAddress = GetBE32(AtC<4>(b, 12));
    t.FreeBlocks = GetBE32(AtC<4>(b, 16));
    t.FixedPacketSize = GetBE32(AtC<4>(b, 20));
    t.TrackSize = GetBE32(AtC<4>(b, 24));
    t.LastRecordedAddress = GetBE32(AtC<4>(b, 28));
    t.TrackNumber2 = b[32];
    t.SessionNumber2 = b[33];
    t.Res3 = b[34];
    t.Res4 = b[35];
    t.Res5 = b[36];
    t.Res6 = b[37];
    device.TrackInformation = t;
    return t;
}

std::uint8_t LastTrackNumber(TSCSIDevice& device)
{
    const auto di = ReadDiscInformation(device);
    return di ? di.Value().LastTrackOfLastSession : 0;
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
    // Changes drive state: the blocks are read with the burn's write parameters in place; a
    // drive that refuses the page keeps its own.
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, DiscIs(device), false));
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

TDiscState ReadDiscState(TSCSIDevice& device)
{
    TDiscState s;
    s.Medium = DiscIs(device);
    const auto di = ReadDiscInformation(device);
    s.HaveDiscInformation = di.Ok();
    if (di) {
        s.Status = DiscStatusOf(di.Value());
        s.LastSession = LastSessionStateOf(di.Value());
    }
    s.Sessions = SessionsOf(s.Medium, di);
    if (di) device.DiscInformation.Sessions = s.Sessions;  // the record counts sessions the same way
    s.Erasable = ErasableOf(s.Medium, di);
    s.Writable = OverwritableMedium(s.Medium) || WritableOn(device, s.Medium, di);
    SendPlainWriteParameters(device, s.Medium);
    if (s.Writable) s.FreeBlocks = FreeBlocksOn(device, s.Medium, di);
    const TTotal total = TotalBlocksOn(device, di);
    s.TotalBlocks = total.Blocks;
    s.NextWritable = total.NextWritable;
    return s;
}

std::uint8_t SessionsOnDisc(TSCSIDevice& device, std::optional<TDiscInformation>* info)
{
    const auto di = ReadDiscInformation(device);
    if (info) *info = di ? std::optional(di.Value()) : std::nullopt;
    const std::uint8_t sessions = SessionsOf(di ? mtUNKNOWN : DiscIs(device), di);
    if (di) device.DiscInformation.Sessions = sessions;  // the record counts sessions the same way
    return sessions;
}

bool Erasable(TSCSIDevice& device)
{
    const TMedium m = DiscIs(device);
    return RewritableMedium(m) || ErasableOf(m, ReadDiscInformation(device));
}

bool Writable(TSCSIDevice& device)
{
    const TMedium m = DiscIs(device);
    return OverwritableMedium(m) || WritableOn(device, m, ReadDiscInformation(device));
}

std::uint32_t FreeBlocksOnDisc(TSCSIDevice& device)
{
    if (!Writable(device)) return 0;
    const TMedium m = DiscIs(device);
    SendPlainWriteParameters(device, m);
    return FreeBlocksOn(device, m, ReadDiscInformation(device));
}

std::uint32_t TotalBlocksOnDisc(TSCSIDevice& device)
{
    SendPlainWriteParameters(device, DiscIs(device));
    return TotalBlocksOn(device, ReadDiscInformation(device)).Blocks;
}

}  // namespace kav
