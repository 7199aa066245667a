// The FORMAT UNIT parameter lists the write path and the erase send, and the formatting of an
// overwritable disc that was never formatted. Each list is a 4-byte format list header
// (byte 1: 82h = format options valid + immediate; A2h adds bit 5) and one 8-byte format
// descriptor (MMC-5 6.5: 32-bit block count, format type in bits 7-2 of byte 4, 24-bit type
// dependent parameter); FORMAT UNIT is sent with byte 1 = 11h (format data, format code 1).
#pragma once

#include <array>
#include <cstdint>

#include "engine/device/ScsiDevice.h"
#include "engine/device/Waits.h"

namespace kav {

using TFormatList = std::array<Byte, 12>;

inline constexpr Byte kFormatUnitByte1 = 0x11;

// DVD-RW sequential before writing: quick format (15h) of 1000 blocks, then without size.
inline constexpr TFormatList kFormatDvdRwQuickSized{0x00, 0xA2, 0x00, 0x08, 0x00, 0x00, 0x03, 0xE8, 0x54, 0x00, 0x00, 0x10};
inline constexpr TFormatList kFormatDvdRwQuick{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x10};
// DVD-RW restricted overwrite before writing: quick grow of the last session (13h).
inline constexpr TFormatList kFormatDvdRwGrow{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x10};
// DVD+RW: 2,295,104 blocks, type 26h (before writing a blank disc, and the erase).
inline constexpr TFormatList kFormatDvdPlusRw{0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00};
// DVD-RAM full erase: 2,236,704 blocks, type 00h, 2048-byte blocks.
inline constexpr TFormatList kFormatDvdRamFull{0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
// BD-RE erase: 640 blocks, type 30h (with spares), parameter 001000h.
inline constexpr TFormatList kFormatBdReQuick{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x02, 0x80, 0xC0, 0x00, 0x10, 0x00};

// FORMAT UNIT with one of the lists; true when accepted.
[[nodiscard]] bool SendFormat(TSCSIDevice& device, const TFormatList& list);

// The list that formats a never-formatted BD-RE: the first formattable descriptor that READ
// FORMAT CAPACITIES offers, with its type, block count and parameter. False when the drive
// offers none.
[[nodiscard]] bool BdReFirstFormatList(TSCSIDevice& device, TFormatList& list);

// Formats a DVD+RW (list D) or a BD-RE (the drive's first offer) that was never formatted and
// waits until the drive is ready again. The result of the FORMAT UNIT, or of the wait when it
// ran out (ceiling, medium gone).
[[nodiscard]] TCommandResult FormatBlankOverwritable(TSCSIDevice& device, TMedium medium);

}  // namespace kav
