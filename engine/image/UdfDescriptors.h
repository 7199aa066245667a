// Building blocks of UDF descriptors (ECMA-167 3rd edition, OSTA UDF 1.50): the descriptor tag
// with its checksum and CRC, entity identifiers, charspecs, OSTA compressed
// Unicode and dstrings, timestamps, and extent and allocation descriptors. Each writes into a
// fixed-size field of a record by byte offset; nothing depends on host byte order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/Bytes.h"
#include "engine/image/ImageModel.h"

namespace kav {

// ECMA-167 3/7.2.1 and 4/7.2.1: tag identifiers.
enum class UDFTagId : std::uint16_t {
    PrimaryVolume = 1,
    AnchorVolumeDescriptorPointer = 2,
    ImplementationUseVolume = 4,
    Partition = 5,
    LogicalVolume = 6,
    UnallocatedSpace = 7,
    Terminating = 8,
    LogicalVolumeIntegrity = 9,
    FileSet = 256,
    FileIdentifier = 257,
    FileEntry = 261,
};

inline constexpr std::size_t kUDFTagSize = 16;

// CRC-16-CCITT as ECMA-167 1/7.2.6 gives it: polynomial x^16 + x^12 + x^5 + 1 (1021h), initial
// value 0, no final inversion, most significant bit first. "123456789" gives 31C3h.
std::uint16_t UDFCrc16(std::span<const Byte> bytes);

// ECMA-167 3/7.2: fills the 16-byte tag at the start of `descriptor`: identifier, version 2,
// serial number 1, location, the CRC of the `crcLength` bytes that follow the tag (which must
// already be written) and finally the tag checksum. descriptor.size() >= 16 + crcLength.
void PutUDFTag(std::span<Byte> descriptor, UDFTagId id, std::uint32_t location, std::uint16_t crcLength);

// ECMA-167 1/7.4: entity identifier: flags 0, the identifier padded with zeros to 23 bytes,
// and the 8-byte suffix.
void PutRegid(Field<32> field, std::string_view identifier, std::span<const Byte> suffix = {});

// OSTA UDF 2.1.2: charspec CS0, "OSTA Compressed Unicode".
void PutCharspecCS0(Field<64> field);

// OSTA UDF 2.1.1: compressed Unicode. Compression ID 8 stores each character in one byte (all
// must be below 100h); 16 stores each UTF-16 unit in two bytes, high byte first. Writes the
// compression ID and the characters into `out` and returns the bytes used (1 + n or 1 + 2n), or
// -1 when the compression ID is neither 8 nor 16, a character does not fit compression 8, or
// `out` is too small; `out` is then left unchanged. An empty name gives the ID byte alone.
int OSTACompressedUnicode(std::u16string_view text, std::uint8_t compressionId, std::span<Byte> out);

// ECMA-167 1/7.2.12: a dstring field: the compressed name, zero padding, and in the last byte
// the bytes used. An empty text gives length 1 (only the compression ID), as OSTA 1.50 readers
// accept. A text too long for the field is cut to the characters that fit. Compression 16.
void PutDstring(std::span<Byte> field, std::u16string_view text);
// The same from an already compressed identifier of `length` bytes (UDFBridgeInfo.VolumeIdentifier).
void PutDstringBytes(std::span<Byte> field, std::span<const Byte> compressed);

// ECMA-167 1/7.3: a timestamp.
void PutTimestamp(Field<12> field, const timestamp& t);
// The UDF timestamp of a UTC time: type 1 (local time) with offset 0 (type-and-timezone 1000h),
// the three sub-second fields zero.
timestamp UDFTimestampFromUtc(const TSystemTime& utc);
// The same from a UTC file time, to the microsecond; `fallback` when the time is zero (not
// known) or outside what a timestamp holds.
timestamp UDFTimestampFromFileTime(const FILETIME& utc, const timestamp& fallback);

// ECMA-167 3/7.1: extent descriptor (length, location).
void PutExtentAd(Field<8> field, std::uint32_t length, std::uint32_t location);
// ECMA-167 4/14.14.1: short allocation descriptor; `length` includes the extent type in its top
// two bits (0: recorded and allocated), so it must be below 2^30.
void PutShortAd(Field<8> field, std::uint32_t length, std::uint32_t position);
// ECMA-167 4/14.14.2: long allocation descriptor; implementation use zero.
void PutLongAd(Field<16> field, std::uint32_t length, std::uint32_t lbn, std::uint16_t partition);

}  // namespace kav
