// What is on the disc and how much room is left (MMC READ DISC INFORMATION, READ TRACK
// INFORMATION, READ FORMAT CAPACITIES, and the ISO 9660 volume descriptors). Counts are
// 2048-byte blocks. The reads return what the drive answered; the room queries absorb failures
// into their results (0, false or a fallback). The device record keeps the last disc and track
// information as well, for its readers; the engine's own logic reads the returned values.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/Result.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav {

// Disc status, disc information byte 2 bits 1-0 (MMC-5 6.22.3.1.4).
enum class TDiscStatus : std::uint8_t { Empty = 0, Incomplete = 1, Complete = 2, Other = 3 };
// State of the last session, byte 2 bits 3-2.
enum class TSessionState : std::uint8_t { Empty = 0, Incomplete = 1, Damaged = 2, Complete = 3 };

constexpr TDiscStatus DiscStatusOf(const TDiscInformation& di) { return TDiscStatus(di.info & 0x03); }
constexpr TSessionState LastSessionStateOf(const TDiscInformation& di) { return TSessionState((di.info >> 2) & 0x03); }
constexpr bool ErasableBitOf(const TDiscInformation& di) { return (di.info & 0x10) != 0; }

// Track information byte 7: the next writable address field is valid.
inline constexpr std::uint8_t kNwaValid = 0x01;

// A failed command as an engine error: its device error number, sense key and block.
TError DeviceFailure(const TCommandResult& result);

// READ DISC INFORMATION of length bytes into buffer.
[[nodiscard]] TCommandResult ReadDiscInformation(TSCSIDevice& device, Byte* buffer, std::uint16_t length);
// The standard disc information (64 bytes); kept in the record's DiscInformation too.
[[nodiscard]] TResult<TDiscInformation> ReadDiscInformation(TSCSIDevice& device);

// READ TRACK INFORMATION of a track number (FFh: the incomplete or invisible track); kept in
// the record's TrackInformation too.
[[nodiscard]] TResult<TTrackInformation> ReadTrackInformation(TSCSIDevice& device, std::uint8_t track);

// Number of the last track of the last session, 0 when the disc information cannot be read.
std::uint8_t LastTrackNumber(TSCSIDevice& device);

// Formatted capacity: the 2048-byte full-format descriptor among the first four, else the
// first descriptor. 0 when the command fails.
std::uint32_t ReadFormatCapacities(TSCSIDevice& device);

// Volume space size of the ISO 9660 volume on an overwritable disc (supplementary descriptor
// preferred), 0 when none. Changes drive state: sends the write parameters first.
std::uint32_t ExistingVolumeSize(TSCSIDevice& device);

// What the disc in the drive is and holds, read in one pass: one medium query, one disc
// information, then the track and capacity reads the room needs.
struct TDiscState {
    TMedium Medium = mtUNKNOWN;
    bool HaveDiscInformation = false;  // the drive answered READ DISC INFORMATION
    TDiscStatus Status = TDiscStatus::Empty;
    TSessionState LastSession = TSessionState::Empty;
    bool Erasable = false;
    bool Writable = false;
    std::uint8_t Sessions = 0;  // sessions holding data (the empty one waiting for a write not counted)
    std::uint32_t FreeBlocks = 0;
    std::uint32_t TotalBlocks = 0;
    std::int64_t NextWritable = -1;  // next writable address of the invisible or incomplete track, -1 when none
};

// Changes drive state: the room queries send the write parameters (MODE SELECT) that the
// track information depends on, as the single queries below do.
TDiscState ReadDiscState(TSCSIDevice& device);

// The single queries, each reading the drive on its own. SessionsOnDisc hands the disc
// information it read to a caller that asks (none when the drive gave none).
std::uint8_t SessionsOnDisc(TSCSIDevice& device, std::optional<TDiscInformation>* info = nullptr);
bool Erasable(TSCSIDevice& device);
// Changes drive state: may send the write parameters (MODE SELECT) before the track read.
bool Writable(TSCSIDevice& device);
// Changes drive state: sends the write parameters (MODE SELECT) without test write.
std::uint32_t FreeBlocksOnDisc(TSCSIDevice& device);
// Changes drive state: sends the write parameters (MODE SELECT) without test write.
std::uint32_t TotalBlocksOnDisc(TSCSIDevice& device);

}  // namespace kav
