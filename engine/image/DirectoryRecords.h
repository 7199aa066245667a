// ECMA-119 9.1 directory records of the ISO 9660 and Joliet hierarchies, and the rule by which
// records fill the sectors of a directory extent. The layout sizes extents with the same
// functions the writer uses.
#pragma once

#include <cstdint>
#include <span>

#include "engine/Bytes.h"
#include "engine/image/HeaderBuilder.h"
#include "engine/image/ImageModel.h"

namespace kav {

enum class THierarchy : std::uint8_t { Iso, Joliet };

// ECMA-119 9.1: "." and ".." records, 34 bytes each.
inline constexpr std::uint32_t kDotRecordsSize = 68;

// Largest extent of one record of a multi-extent file (ECMA-119 6.5.1): 4 GiB - 2048, so that
// every extent but the last is a whole number of sectors.
inline constexpr std::uint32_t kMaxExtentBytes = 0xFFFFF800u;

// Records describing a file of this size: one, or several for data beyond 32 bits.
constexpr std::uint32_t ExtentCount(std::int64_t size)
{
    if (size <= std::int64_t(0xFFFFFFFFu)) return 1;
    return std::uint32_t((size + kMaxExtentBytes - 1) / kMaxExtentBytes);
}
// Data length of record i of a file.
constexpr std::uint32_t ExtentLength(std::int64_t size, std::uint32_t i)
{
    if (size <= 0) return 0;
    if (size <= std::int64_t(0xFFFFFFFFu)) return std::uint32_t(size);
    const std::int64_t rest = size - std::int64_t(i) * kMaxExtentBytes;
    return rest > kMaxExtentBytes ? kMaxExtentBytes : std::uint32_t(rest);
}

// ECMA-119 9.1.12: the identifier is padded to an even record length.
constexpr std::uint32_t DirectoryRecordLength(std::size_t identifierBytes)
{
    return std::uint32_t(33 + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0));
}

// Length of each record of entry e in hierarchy h (from its recorded identifier).
std::uint32_t DirectoryRecordLength(const TFileEntry& e, THierarchy h);

// ECMA-119 9.1.5: a recording date of a UTC time (offset 0), for the volume's root.
void PutRecordDateUtc(std::span<Byte, 7> date, const TSystemTime& utc);

// The hidden flag (0x01) is recorded for entries whose attributes are exactly "hidden".
constexpr bool IsHiddenOnDisc(std::int32_t attributes) { return attributes == 0x02; }

// Places records into the sectors of an extent: a record never crosses a sector boundary.
class TRecordPlacer {
public:
    // Returns the zero bytes that end the current sector before a record of length L.
    std::uint32_t Place(std::uint32_t L)
    {
        std::uint32_t skip = 0;
        if (L > left_) {
            skip = left_;
            left_ = 2048;
            ++sectors_;
        }
        left_ -= L;
        return skip;
    }
    std::uint32_t Left() const { return left_; }
    std::uint32_t Sectors() const { return sectors_; }

private:
    std::uint32_t left_ = 2048 - kDotRecordsSize;
    std::uint32_t sectors_ = 1;
};

// Sectors of d's extent in hierarchy h.
std::uint32_t DirectoryExtentSectors(const TDirEntry& d, THierarchy h);

// Sectors of d's extents in both hierarchies, from one walk of its list: on a large folder each
// walk misses the cache once per entry.
struct TExtentSectors {
    std::uint32_t Iso = 0;
    std::uint32_t Joliet = 0;
};
TExtentSectors DirectoryExtentSectorsBoth(const TDirEntry& d);

// Writes d's whole extent in hierarchy h through HeaderWrite (DirSize / DirSizeJ bytes).
void WriteDirectoryExtent(THeaderBuffer& hb, const TDirEntry& d, THierarchy h);

}  // namespace kav
