// The UDF 1.50 bridge: a complete UDF file system (ECMA-167 3rd edition as profiled by OSTA UDF
// 1.50) over the same file data as the ISO 9660 and Joliet hierarchies.
//
// Two sides:
// - the fixed structures (volume recognition sequence, main and reserve volume descriptor
//   sequences, logical volume integrity sequence, anchor at 256, file set descriptor), written
//   into the header buffer when the header is built;
// - the File Entry area (one File Entry per directory and file, and each directory's File
//   Identifier Descriptors), never held in memory: the producer renders it sector by sector while
//   it streams the image, followed at the very end by the closing anchor.
//
// Addresses: S = UDFBridgeInfo.SessionStarting_LSA (0 for an image file). Positions named
// *_LSAWRTSession are session-relative sectors. A volume at the start of the disc (S = 0) has
// its partition from sector 257; a later session's partition starts at the disc's start, since
// its files include those of earlier sessions (imported, at their own disc sectors). Either way
// it ends before the session's closing anchor. The logical block number of session-relative
// sector P is P + S - PartitionStarting_LSA. Volume structures are tagged with their absolute
// sector, file structures with their logical block number.
//
// Every function here runs on one thread at a time: the header side on the owner's thread, the
// streaming side on the producer thread. Nothing here allocates or fails at run time.
#pragma once

#include <cstdint>
#include <span>

#include "engine/Bytes.h"
#include "engine/image/ImageModel.h"

namespace kav {

// ---- Header side -------------------------------------------------------------------------

// Writes sectors V .. 258 of the header (V = VolumeRecognitionSequence_LSAWRTSession, the sector
// after the ISO volume descriptor set terminator) into cd.isom at their own sector offsets,
// zero-filling the gaps, and sets IsoHeaderSize to the end of sector 258 (259 x 2048 bytes), where
// the ISO path tables follow. Precondition: the layout has run with UDFBridge set (its UDF fields
// are filled), cd.isom holds at least 259 sectors, and IsoHeaderSize is V x 2048 (the header has
// been written up to the terminator). Also fills UDFBridgeInfo.VolumeIdentifier and
// UDFVolumeIdentifierLength from VolumeLabelW and resets the File Entry stream to its start
// (UDFStartStructureStream), so that every header build is followed by a complete stream.
void UDFWriteHeaderStructures(TCDFiles& cd);

// The individual header writers; each fills a caller's buffer of exactly the sectors named
// (zeroing it first). Used by UDFWriteHeaderStructures and by tests.
void WriteVolumeRecognitionSequence(std::span<Byte, 3 * kSectorSize> out);
void WriteVolumeDescriptorSequences(const TCDFiles& cd, std::span<Byte, 32 * kSectorSize> out);
void WriteIntegritySequence(const TCDFiles& cd, std::span<Byte, 4 * kSectorSize> out);
void WriteFileSetDescriptor(const TCDFiles& cd, std::span<Byte, 2 * kSectorSize> out);

// ---- Streaming side (producer thread) ----------------------------------------------------

// Puts the File Entry stream back to its first sector: the root's File Entry, unique IDs from
// 16, no split descriptor pending. The layout leaves the stream in this state, and the header
// build calls it again; calling it before each stream is harmless.
void UDFStartStructureStream(TCDFiles& cd);

// Renders the next sectors of the File Entry area into `dest`, one sector per 2048 bytes:
// dest.size() must be a multiple of 2048 and at most 32 sectors (one packet). Returns the number
// of sectors rendered; it equals dest.size() / 2048 while the area lasts and is smaller (down to
// 0) only when the area ends inside this call. Sectors past the returned count are zero-filled,
// so the caller always gets whole zeroed-or-rendered sectors. The position is kept in
// cd.UDFBridgeInfo between calls, so a File Identifier Descriptor that crosses the last sector
// of one call continues byte-exact in the first sector of the next. Asking for exactly
// NumberOfBlocksRequiredForFileDirStructures sectors in total, in any split, renders the whole
// area; UDFStructureAreaExhausted is then true.
std::uint32_t WriteUDFStructureSectors(TCDFiles& cd, std::span<Byte> dest);

// True once the last sector of the File Entry area has been rendered.
bool UDFStructureAreaExhausted(const TCDFiles& cd);

// Writes one Anchor Volume Descriptor Pointer sector (ECMA-167 3/10.2) for session-relative
// sector `sectorWRTSession` into `out`: 256 in the header, and
// LastAnchorVolumeDescriptorPointer_LSAWRTSession for the closing anchor, which the producer
// places in the last sector of the image.
void WriteAnchorVolumeDescriptorPointer(const TCDFiles& cd, std::span<Byte, kSectorSize> out,
                                        std::uint32_t sectorWRTSession);

// ---- The anchor at the start of an overwritable disc -------------------------------------

// Overwritable media hold one track, read from block 0: a volume written behind an earlier one
// becomes visible through the copy of its volume descriptors to block 0 and, for UDF readers,
// through the anchor at disc sector 256, which must then point at its descriptor sequences.
constexpr std::uint32_t kDiscStartAnchorSector = 256;

// Writes that anchor (tagged with sector 256) for the session described by cd.UDFBridgeInfo.
void WriteDiscStartAnchor(const TCDFiles& cd, std::span<Byte, kSectorSize> out);

}  // namespace kav
