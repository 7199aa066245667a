// Reading the ISO 9660 tree of a session that is already recorded: on the disc in the drive (to
// add a session that keeps the earlier files, or to read a session's label) or in an ISO image
// file (to find the files inside it). Imported files are entries that keep their sectors: no
// source, Imported set, Address the absolute sector of their data.
//
// The recorded bytes are never trusted: a record with an identifier longer than itself, an
// extent beyond what the session recorded, a directory met twice (one that points at itself or
// an ancestor) or a directory extent of absurd length is left out with a warning in
// TCDFiles::Warnings that names it, and the walk goes on with the next record; a record whose
// length runs past its sector loses the rest of that sector. The walk keeps no more than one
// sector and the list of directories still to read, and stops when the image tables are full.
//
// Threads: the owner's thread, never while an operation's worker runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/Bytes.h"
#include "engine/Result.h"
#include "engine/device/ScsiDevice.h"
#include "engine/image/ImageModel.h"

namespace kav {

// Reads one 2048-byte sector into out; false when it cannot be read.
using TSectorRead = std::function<bool(std::uint32_t sector, std::span<Byte, kSectorSize> out)>;

// The medium a tree is read from: its sectors and how many it recorded (no extent may reach
// beyond). An image file's end may cut its last sector: RecordedBytes then bounds file data to
// the byte (0: SectorLimit whole sectors).
struct TSectorSource {
    TSectorRead Read;
    std::uint32_t SectorLimit = 0;
    std::uint64_t RecordedBytes = 0;
};

// The volume descriptor whose tree is imported.
struct TSessionDescriptor {
    bool Joliet = false;             // a supplementary descriptor with a UCS-2 escape sequence
    std::uint32_t RootExtent = 0;
    std::uint32_t RootLength = 0;
    std::u16string Label;            // the volume identifier, decoded by the descriptor's kind
};

// Looks at sectors first .. first+count-1 for "CD001" descriptors: the first supplementary one
// whose escape sequences name Joliet, else the primary. Unreadable sectors are passed over; the
// set terminator ends the search.
std::optional<TSessionDescriptor> FindSessionDescriptor(const TSectorSource& source, std::uint32_t first,
                                                        std::uint32_t count);

// Imports the tree below the descriptor's root into `target`.
void ImportTree(TCDFiles& cd, const TSectorSource& source, const TSessionDescriptor& descriptor, pDirEntry target);

// Imports session sessionNo (0: the last) of the disc in the drive below DestPath of the image
// (the root when DestPath names no directory), files only as far as the drive says the session
// was recorded. Returns the session number used; nothing is imported when the session has no
// track information, is a CD's audio or holds no file system at all (a formatted rewritable
// disc never written). An error when its files cannot be kept: ERR_SESSION_INCOMPLETE for a
// last session a cut-off write left open, ERR_SESSION_UNREADABLE for a UDF volume without an
// ISO 9660 one, or volume descriptor sectors that cannot be read.
[[nodiscard]] TResult<std::int32_t> ImportSessionFromDisc(TCDFiles& cd, TSCSIDevice& device, std::int32_t sessionNo,
                                                          std::u16string_view destPath);

// Imports the tree of an ISO image file into the root; imported addresses are sectors of the
// file, and files whose data the file's end cuts off are left out. ERR_OPENING_FILE naming the
// file when it cannot be opened; success otherwise, also when the file holds no volume
// descriptor (then a warning says so).
[[nodiscard]] TResult<void> MountImageFile(TCDFiles& cd, std::u16string_view fileName);

// The volume label of session sessionNo (0: the last); empty when it cannot be read.
std::u16string ReadSessionLabel(TSCSIDevice& device, std::int32_t sessionNo);

}  // namespace kav
