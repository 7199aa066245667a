// Sense data of the drive: fixed format (SPC-3 4.5.3), the combinations MMC drives answer.
#pragma once

#include "vdrive/Bytes.h"

#include <cstdint>
#include <span>

namespace kav::vdrive {

// Key, Asc and Ascq pick the condition; Information and Progress reach the host only when their
// Valid flag is set, because Write sets the VALID bit and the SKSV bit from those flags.
struct Sense {
    std::uint8_t Key = 0, Asc = 0, Ascq = 0;
    std::uint32_t Information = 0;
    bool InformationValid = false;
    std::uint16_t Progress = 0;  // sense-key specific progress indication, 0..FFFFh
    bool ProgressValid = false;

    // Only the key, ASC and ASCQ are compared, so a sense carrying information or a progress value
    // still counts as good when those three are zero.
    bool Good() const { return Key == 0 && Asc == 0 && Ascq == 0; }

    // Fixed-format sense, 18 bytes: 70h, key at 2, information 3-6, additional length 0Ah,
    // ASC/ASCQ at 12/13, SKSV + progress at 15-17.
    void Write(std::span<Byte, 18> out) const
    {
        // The whole buffer is cleared first because only some bytes are set below; bytes 1, 8-11
        // and 14 are always zero, and bytes 15-17 are zero unless ProgressValid.
        for (auto& b : out) b = 0;
        // Bit 7 is the VALID bit: 70h alone, or F0h when Information is valid; the information
        // bytes are written in either case.
        out[0] = Byte(0x70 | (InformationValid ? 0x80 : 0));
        out[2] = Key;
        PutBE32(out, 3, Information);
        // Additional length counts the bytes after byte 7: 8 + 10 gives the 18 bytes of the span.
        out[7] = 0x0A;
        out[12] = Asc;
        out[13] = Ascq;
        if (ProgressValid) {
            // SKSV (bit 7 of byte 15) makes bytes 16-17 count; Progress 8000h gives bytes 15-17 as
            // 80h 80h 00h.
            out[15] = 0x80;
            PutBE16(out, 16, Progress);
        }
    }
};

// Only the three codes are set, so information and progress stay invalid; being constexpr, it lets
// the table below be compile-time constants.
constexpr Sense MakeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    Sense s;
    s.Key = key;
    s.Asc = asc;
    s.Ascq = ascq;
    return s;
}

// The combinations used (MMC-5 annex F, SPC-3 table 28).
namespace sense {
// All zero: key 0, ASC 0, ASCQ 0, which is what Good() tests.
inline constexpr Sense Good{};
inline constexpr Sense BecomingReady = MakeSense(0x2, 0x04, 0x01);
inline constexpr Sense FormatInProgress = MakeSense(0x2, 0x04, 0x04);
inline constexpr Sense OperationInProgress = MakeSense(0x2, 0x04, 0x07);
inline constexpr Sense NoMediumTrayClosed = MakeSense(0x2, 0x3A, 0x01);
inline constexpr Sense NoMediumTrayOpen = MakeSense(0x2, 0x3A, 0x02);
inline constexpr Sense WriteError = MakeSense(0x3, 0x0C, 0x00);
inline constexpr Sense UnrecoveredRead = MakeSense(0x3, 0x11, 0x00);
inline constexpr Sense MediumFormatCorrupted = MakeSense(0x3, 0x31, 0x00);
inline constexpr Sense ParameterListLength = MakeSense(0x5, 0x1A, 0x00);
inline constexpr Sense InvalidOpcode = MakeSense(0x5, 0x20, 0x00);
inline constexpr Sense LbaOutOfRange = MakeSense(0x5, 0x21, 0x00);
inline constexpr Sense InvalidWriteAddress = MakeSense(0x5, 0x21, 0x02);
inline constexpr Sense InvalidFieldInCdb = MakeSense(0x5, 0x24, 0x00);
inline constexpr Sense InvalidFieldInParameters = MakeSense(0x5, 0x26, 0x00);
inline constexpr Sense CommandSequenceError = MakeSense(0x5, 0x2C, 0x00);
inline constexpr Sense IncompatibleMedium = MakeSense(0x5, 0x30, 0x00);
inline constexpr Sense CannotWriteIncompatible = MakeSense(0x5, 0x30, 0x05);
inline constexpr Sense CannotFormat = MakeSense(0x5, 0x30, 0x06);
inline constexpr Sense MediumNotFormatted = MakeSense(0x5, 0x30, 0x10);
inline constexpr Sense SavingNotSupported = MakeSense(0x5, 0x39, 0x00);
inline constexpr Sense RemovalPrevented = MakeSense(0x5, 0x53, 0x02);
inline constexpr Sense EndOfUserArea = MakeSense(0x5, 0x63, 0x00);
inline constexpr Sense IllegalModeForTrack = MakeSense(0x5, 0x64, 0x00);
inline constexpr Sense NoMoreReservations = MakeSense(0x5, 0x72, 0x05);
inline constexpr Sense MediumMayHaveChanged = MakeSense(0x6, 0x28, 0x00);
inline constexpr Sense WriteProtected = MakeSense(0x7, 0x27, 0x00);
}  // namespace sense

}  // namespace kav::vdrive
