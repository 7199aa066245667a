// The layout of an image: Prepare numbers and sorts the directories, fixes the identifiers
// every entry carries on disc, sizes every path table and directory extent, gives every
// structure and file its first sector, computes the image size and fills the UDF layout data.
// Nothing is rendered here; the header builder and the producer emit every region exactly at
// the sector assigned here.
//
// Sector map (sectors relative to the image start; regions absent when their option is off):
//   0-15 system area, 16 primary descriptor, boot record, ISO 9660:1999 descriptor, Joliet
//   descriptor, terminator, UDF volume structures up to 258, ISO path tables L and M, Joliet
//   path tables L and M, ISO directory extents, Joliet directory extents, boot catalog, zero
//   padding up to 149 | boot image, UDF file entries and identifiers, file data (a file of
//   1 MiB or more after one zero sector when it would start on an odd sector), tail up to a
//   multiple of 32 sectors (with UDF the last sector holds the closing anchor).
//
// Thread: the owner's thread; never while a producer, writer or verify thread runs.
#pragma once

#include <cstdint>

#include "engine/image/ImageModel.h"

namespace kav {

// Bytes from which a file's data starts on an even sector of the image.
inline constexpr std::int64_t kAlignedFileMin = std::int64_t(1) << 20;

// Lays out the whole image. Sets Prepared and returns FirstDataSector + FilesSize (+1 with the
// UDF bridge): the image length before rounding to whole packets. Sets ComponentStatus to 6
// while it runs and to 0 afterwards. Never fails.
std::uint32_t Prepare(TCDFiles& cd);

// Orders PathTableEntries (root first, then by parent number and name in the user's collation),
// sets every directory's depth and path-table number, puts every entry list into
// directory-record order (SortDirectoryRecords) and fixes the recorded identifiers. O(n log n):
// the path-table order is built breadth first, which is the order that repeated sorting by
// (parent number, name) settles on.
void SortTree(TCDFiles& cd);

// Gives every entry that has data of its own consecutive sectors (relative to FirstDataSector,
// which must be set) in Files order; sets FilesSize. A file of kAlignedFileMin bytes or more
// that would start on an odd sector of the image gets one zero sector before it (AlignPad),
// unless it is Placed.
void AssignFileAddresses(TCDFiles& cd);

// The entry whose data e's records point at: e itself, or the end of its chain of references
// (a chain that loops ends at e).
const TFileEntry& DataOwner(const TFileEntry& e);

// Sectors of the header region (BuildHeader and the header stream): from sector 0 through the
// padding.
std::uint32_t HeaderSectors(const TCDFiles& cd);

}  // namespace kav
