// What the drive knows about each medium kind: its MMC profile, family, how it is recorded,
// its capacity and its speeds.
#pragma once

#include "vdrive/VirtualDrive.h"

#include <cstdint>
#include <span>

namespace kav::vdrive {

enum class Family : std::uint8_t { None, Cd, Dvd, Bd, HdDvd };

enum class Recording : std::uint8_t {
    None,
    Rom,          // pressed: read only
    Sequential,   // tracks and sessions with next writable addresses (CD-R/RW, DVD±R, DVD-RW seq, BD-R)
    Overwrite,    // random writes in a formatted area (DVD+RW, DVD-RW RO, DVD-RAM, BD-RE)
};

struct MediumInfo {
    MediumKind Kind;
    const char* Name;
    std::uint16_t Profile;     // MMC profile number
    Family Fam;
    Recording Rec;
    bool Erasable;             // READ DISC INFORMATION byte 2 bit 4
    std::uint32_t Capacity;    // user blocks (unformatted maximum for overwritable media)
    std::span<const std::uint16_t> WriteSpeeds;  // kB/s, fastest first; empty for ROM
};

const MediumInfo& Info(MediumKind kind);

// Speeds the drive reads a family at, fastest first (kB/s).
std::span<const std::uint16_t> ReadSpeeds(Family family);

// The kinds recorded alike: CD and DDCD write-once and rewritable (tracks, sessions, cue
// sheets), DVD-R/-RW sequential and HD DVD-R (borders, incremental and disc at once), and the
// random-access DVD-RAM and HD DVD-RAM.
bool IsCdLike(MediumKind kind);
bool IsDdcd(MediumKind kind);
bool IsDvdMinusLike(MediumKind kind);
bool IsRandomAccessDvd(MediumKind kind);

// Capacities (2048-byte blocks).
inline constexpr std::uint32_t kBdRawBlocks = 12219392;
inline constexpr std::uint32_t kBdDefaultFormatted = 11826176;  // 768 MiB spare
inline constexpr std::uint32_t kBdMinSpareFormatted = 12088320;
inline constexpr std::uint32_t kBdReAltFormatted = 11564032;
inline constexpr std::uint32_t kBdRMaxSpareFormatted = 5796864;

// Snaps a requested speed to the list as drives do: the highest speed not above the request
// (with 1 kB/s slack for the 176.4 kB/s rounding of CD speeds); below the slowest gives the
// slowest; FFFFh gives the fastest. Empty list gives 0.
std::uint16_t SnapSpeed(std::span<const std::uint16_t> speeds, std::uint32_t requested);

}  // namespace kav::vdrive
