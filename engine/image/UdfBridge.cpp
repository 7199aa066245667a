#include "engine/image/UdfBridge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/image/UdfDescriptors.h"
#include "engine/image/UdfNames.h"

namespace kav {

namespace {

using Status = FileDirWritingStatus;

constexpr std::string_view kImplementationId = "*Tallowcraft VexorUDF";
constexpr std::string_view kDomainId = "*OSTA UDF Compliant";
constexpr Byte kImplementationSuffix[] = {6};            // OS class
constexpr Byte kRevisionSuffix[] = {0x50, 0x01, 0x06};   // UDF 1.50, OS class
constexpr std::uint16_t kUDFRevision = 0x0150;

// A short allocation descriptor records at most 2^30 - 1 bytes (the top two bits of its length
// are the extent type); every extent but the last must be a whole number of blocks.
constexpr std::uint32_t kMaxExtentBytes = (1u << 30) - kSectorSize;
constexpr std::uint32_t kMaxExtentBlocks = kMaxExtentBytes / kSectorSize;
// File Entry layout: fixed part 176 bytes, no extended attributes, the allocation descriptors
// fill the rest of the block (unused descriptors are zero, which ends the sequence).
constexpr std::uint32_t kFileEntryFixed = 176;
constexpr std::uint32_t kFileEntryAdSpace = kSectorSize - kFileEntryFixed;  // 1872
constexpr std::uint32_t kMaxShortAds = kFileEntryAdSpace / 8;                // 234

std::span<Byte, kSectorSize> SectorOf(std::span<Byte> area, std::size_t k)
{
    return area.subspan(k * kSectorSize).first<kSectorSize>();
}

// The partition of a volume at the start of the disc begins behind the anchor at 256, as in
// every single-session volume. A later session's files include those of earlier sessions, down
// to the disc's first sectors: its partition begins at the disc's start, so that every sector
// it points at, old or new, is a logical block of it.
void PlacePartition(UDFBridgeInformation& u)
{
    u.PartitionStarting_LSA = u.SessionStarting_LSA == 0 ? u.AnchorVolumeDescriptorPointer_LSAWRTSession + 1 : 0;
}

// The partition ends where the session's closing anchor begins.
std::uint32_t PartitionLength(const UDFBridgeInformation& u)
{
    return u.SessionStarting_LSA + u.AnchorVolumeDescriptorPointer_LSAWRTSession + 1 +
           u.LengthOfPartitionPortionInSession_LBS - u.PartitionStarting_LSA;
}

// Logical block number of a session-relative sector.
std::uint32_t LbnOf(const UDFBridgeInformation& u, std::uint32_t sectorWRTSession)
{
    return sectorWRTSession + u.SessionStarting_LSA - u.PartitionStarting_LSA;
}

// Absolute sector of a session-relative sector (the tag location of volume structures).
std::uint32_t AbsoluteOf(const UDFBridgeInformation& u, std::uint32_t sectorWRTSession)
{
    return sectorWRTSession + u.SessionStarting_LSA;
}

std::u16string_view Label(const TCDFiles& cd)
{
    std::u16string_view label(cd.VolumeLabelW, kVolumeLabelSize);
    return label.substr(0, label.find(u'\0'));
}

std::span<const Byte> VolumeIdentifierBytes(const UDFBridgeInformation& u)
{
    const std::size_t n = std::clamp<int>(u.UDFVolumeIdentifierLength, 0, int(sizeof u.VolumeIdentifier));
    return std::span<const Byte>(u.VolumeIdentifier, n);
}

void PutImplementationId(Field<32> field) { PutRegid(field, kImplementationId, kImplementationSuffix); }

void PutDomainId(Field<32> field, Byte flags)
{
    const Byte suffix[] = {Byte(kUDFRevision & 0xFF), Byte(kUDFRevision >> 8), flags};
    PutRegid(field, kDomainId, suffix);
}

// ECMA-167 3/10.1: Primary Volume Descriptor.
void WritePrimaryVolumeDescriptor(const TCDFiles& cd, std::span<Byte> d, std::uint32_t location)
{
    const auto& u = cd.UDFBridgeInfo;
    PutLE32(At<4>(d, 16), 1);  // volume descriptor sequence number
    PutLE32(At<4>(d, 20), 0);  // primary volume descriptor number
    PutDstringBytes(d.subspan(24, 32), VolumeIdentifierBytes(u));
    PutLE16(At<2>(d, 56), 1);  // volume sequence number
    PutLE16(At<2>(d, 58), 1);  // maximum volume sequence number
    PutLE16(At<2>(d, 60), 2);  // interchange level
    PutLE16(At<2>(d, 62), 3);  // maximum interchange level
    PutLE32(At<4>(d, 64), 1);  // character set list
    PutLE32(At<4>(d, 68), 1);  // maximum character set list
    // Volume set identifier: compression 8, "0CFE90CB".
    static constexpr Byte kVolumeSet[] = {8, 0x30, 0x43, 0x46, 0x45, 0x39, 0x30, 0x43, 0x42};
    PutDstringBytes(d.subspan(72, 128), kVolumeSet);
    PutCharspecCS0(At<64>(d, 200));  // descriptor character set
    PutCharspecCS0(At<64>(d, 264));  // explanatory character set
    PutTimestamp(At<12>(d, 376), u.UDFTimeStamp);
    PutImplementationId(At<32>(d, 388));
    PutUDFTag(d, UDFTagId::PrimaryVolume, location, 496);
}

// ECMA-167 3/10.6: Logical Volume Descriptor with one type 1 partition map.
void WriteLogicalVolumeDescriptor(const TCDFiles& cd, std::span<Byte> d, std::uint32_t location)
{
    const auto& u = cd.UDFBridgeInfo;
    PutLE32(At<4>(d, 16), 2);
    PutCharspecCS0(At<64>(d, 20));
    PutDstring(d.subspan(84, 128), Label(cd));
    PutLE32(At<4>(d, 212), kSectorSize);
    PutDomainId(At<32>(d, 216), 3);  // hard and soft write protected
    // Logical volume contents use: where the file set descriptor is.
    PutLongAd(At<16>(d, 248), 2 * kSectorSize, LbnOf(u, u.FileSetDescriptor_LSAWRTSession), 0);
    PutLE32(At<4>(d, 264), 6);  // map table length
    PutLE32(At<4>(d, 268), 1);  // number of partition maps
    PutImplementationId(At<32>(d, 272));
    PutExtentAd(At<8>(d, 432), 4 * kSectorSize, AbsoluteOf(u, u.LogicalVolumeIntegrityDescriptor_LSAWRTSession));
    d[440] = 1;                 // ECMA-167 3/10.7.2: type 1 partition map
    d[441] = 6;
    PutLE16(At<2>(d, 442), 1);  // volume sequence number
    PutLE16(At<2>(d, 444), 0);  // partition number
    PutUDFTag(d, UDFTagId::LogicalVolume, location, 446 - 16);
}

// ECMA-167 3/10.5: Partition Descriptor.
void WritePartitionDescriptor(const TCDFiles& cd, std::span<Byte> d, std::uint32_t location)
{
    const auto& u = cd.UDFBridgeInfo;
    PutLE32(At<4>(d, 16), 3);
    PutLE16(At<2>(d, 20), 1);  // allocated
    PutLE16(At<2>(d, 22), 0);  // partition number
    PutRegid(At<32>(d, 24), "+NSR02", kRevisionSuffix);
    PutLE32(At<4>(d, 184), 1);  // read-only access
    PutLE32(At<4>(d, 188), u.PartitionStarting_LSA);
    PutLE32(At<4>(d, 192), PartitionLength(u));
    PutImplementationId(At<32>(d, 196));
    PutUDFTag(d, UDFTagId::Partition, location, 496);
}

// ECMA-167 3/10.8: Unallocated Space Descriptor, no extents.
void WriteUnallocatedSpaceDescriptor(std::span<Byte> d, std::uint32_t location)
{
    PutLE32(At<4>(d, 16), 4);
    PutLE32(At<4>(d, 20), 0);
    PutUDFTag(d, UDFTagId::UnallocatedSpace, location, 24 - 16);
}

// OSTA UDF 2.2.7: Implementation Use Volume Descriptor carrying the LV information.
void WriteImplementationUseVolumeDescriptor(const TCDFiles& cd, std::span<Byte> d, std::uint32_t location)
{
    PutLE32(At<4>(d, 16), 5);
    PutRegid(At<32>(d, 20), "*UDF LV Info", kRevisionSuffix);
    PutCharspecCS0(At<64>(d, 52));
    PutDstring(d.subspan(116, 128), Label(cd));
    // LV info lines 1 to 3 (244, 280, 316) stay empty.
    PutImplementationId(At<32>(d, 352));
    PutUDFTag(d, UDFTagId::ImplementationUseVolume, location, 496);
}

// ECMA-167 3/10.9: Terminating Descriptor.
void WriteTerminatingDescriptor(std::span<Byte> d, std::uint32_t location)
{
    PutUDFTag(d, UDFTagId::Terminating, location, 496);
}

// ECMA-167 3/10.10: Logical Volume Integrity Descriptor, closed.
void WriteLogicalVolumeIntegrityDescriptor(const TCDFiles& cd, std::span<Byte> d, std::uint32_t location)
{
    const auto& u = cd.UDFBridgeInfo;
    PutTimestamp(At<12>(d, 16), u.UDFTimeStamp);
    PutLE32(At<4>(d, 28), 1);  // close integrity
    // Logical volume header descriptor (OSTA UDF 3.2.1): the next unique ID.
    PutLE64(At<8>(d, 40), std::uint64_t(u.NumberOfDirectories) + u.NumberOfFiles + 16);
    PutLE32(At<4>(d, 72), 1);   // number of partitions
    PutLE32(At<4>(d, 76), 48);  // length of implementation use
    PutLE32(At<4>(d, 80), 0);   // free space table
    PutLE32(At<4>(d, 84), PartitionLength(u));  // size table
    PutImplementationId(At<32>(d, 88));
    PutLE32(At<4>(d, 120), u.NumberOfFiles);
    PutLE32(At<4>(d, 124), u.NumberOfDirectories);
    PutLE16(At<2>(d, 128), kUDFRevision);  // minimum UDF read revision
    PutLE16(At<2>(d, 130), kUDFRevision);  // minimum UDF write revision
    PutLE16(At<2>(d, 132), kUDFRevision);  // maximum UDF write revision
    PutUDFTag(d, UDFTagId::LogicalVolumeIntegrity, location, 136 - 16);
}

// ---- File Entry area ----

// ECMA-167 4/14.9: File Entry of a directory or a file, one block.
// `source` gives the entry's own access, modification and attribute times; the root and
// entries of unknown times take the volume's time.
void WriteFileEntry(TCDFiles& cd, std::span<Byte, kSectorSize> d, std::uint32_t icbSector, bool directory,
                    std::uint16_t linkCount, std::int64_t informationLength, std::uint32_t dataLbn, bool isRoot,
                    const TFileEntry* source)
{
    auto& u = cd.UDFBridgeInfo;
    std::span<Byte> fe(d);
    // ICB tag (4/14.6): strategy 4, one entry, short allocation descriptors.
    PutLE32(At<4>(fe, 16), 0);
    PutLE16(At<2>(fe, 20), 4);
    PutLE16(At<2>(fe, 24), 1);
    fe[27] = directory ? 4 : 5;
    PutLE16(At<2>(fe, 34), 0);
    PutLE32(At<4>(fe, 36), 0xFFFFFFFF);  // UID
    PutLE32(At<4>(fe, 40), 0xFFFFFFFF);  // GID
    PutLE32(At<4>(fe, 44), 0x14A5);      // read and execute for owner, group and others
    PutLE16(At<2>(fe, 48), linkCount);
    const std::uint64_t length = std::uint64_t(std::max<std::int64_t>(informationLength, 0));
    PutLE64(At<8>(fe, 56), length);
    PutLE64(At<8>(fe, 64), SectorCount(std::int64_t(length)));  // logical blocks recorded
    if (source != nullptr) {
        const timestamp modified = UDFTimestampFromFileTime(source->WriteTimeUtc, u.UDFTimeStamp);
        PutTimestamp(At<12>(fe, 72), UDFTimestampFromFileTime(source->AccessTimeUtc, modified));
        PutTimestamp(At<12>(fe, 84), modified);
        PutTimestamp(At<12>(fe, 96), UDFTimestampFromFileTime(source->ChangeTimeUtc, modified));
    } else {
        PutTimestamp(At<12>(fe, 72), u.UDFTimeStamp);
        PutTimestamp(At<12>(fe, 84), u.UDFTimeStamp);
        PutTimestamp(At<12>(fe, 96), u.UDFTimeStamp);
    }
    PutLE32(At<4>(fe, 108), 1);  // checkpoint
    PutImplementationId(At<32>(fe, 128));
    std::uint64_t uniqueId = 0;
    if (!isRoot) uniqueId = std::uint64_t(u.ICB_UniqueID++);
    PutLE64(At<8>(fe, 160), uniqueId);
    PutLE32(At<4>(fe, 168), 0);
    PutLE32(At<4>(fe, 172), kFileEntryAdSpace);
    // One short allocation descriptor per extent of at most 2^30 - 2048 bytes, so that a file of
    // 1 GiB or more is described whole; an empty file has one descriptor of length 0, position 0.
    if (length == 0) {
        PutShortAd(At<8>(fe, kFileEntryFixed), 0, 0);
    } else {
        std::uint64_t rest = length;
        std::uint32_t position = dataLbn;
        for (std::uint32_t k = 0; rest > 0 && k < kMaxShortAds; ++k) {
            const auto piece = std::uint32_t(std::min<std::uint64_t>(rest, kMaxExtentBytes));
            PutShortAd(At<8>(fe, kFileEntryFixed + 8 * k), piece, position);
            rest -= piece;
            position += kMaxExtentBlocks;
        }
    }
    PutUDFTag(fe, UDFTagId::FileEntry, LbnOf(u, icbSector), kSectorSize - kUDFTagSize);
}

void WriteDirectoryFileEntry(TCDFiles& cd, std::span<Byte, kSectorSize> d, const TDirEntry& dir)
{
    const auto& info = dir.UDFDirInfo;
    const bool root = dir.Parent == &dir;
    // The stream reaches a directory from its entry in the parent's list, which the parent
    // still points at.
    const TFileEntry* entry = root ? nullptr : dir.Parent->UDFDirInfo.CurrentFileEntry;
    if (entry != nullptr && entry->DirRecord != &dir) entry = nullptr;
    WriteFileEntry(cd, d, info.DirICB_LSOffsetWRTSession, true, info.FileLinkCount, info.InformationLength,
                   LbnOf(cd.UDFBridgeInfo, info.DirData_LSOffsetWRTSession), root, entry);
}

void WriteFileFileEntry(TCDFiles& cd, std::span<Byte, kSectorSize> d, const TFileEntry& file)
{
    const auto& u = cd.UDFBridgeInfo;
    // Imported data lies at a sector of an earlier session, inside the partition of a later one.
    const std::uint32_t lbn = file.Imported ? file.Address - u.PartitionStarting_LSA
                                            : LbnOf(u, file.Address + u.ISODataPortionStarting_LSAWRTSession);
    WriteFileEntry(cd, d, file.UDFFileInfo.FileICB_LSOffsetWRTSession, false, 1, file.FileSize, lbn, false, &file);
}

// ECMA-167 4/14.4: File Identifier Descriptor, staged in FIDContainer; returns its size.
std::uint32_t BuildFid(TCDFiles& cd, const TDirEntry& dir, const TFileEntry* entry, std::uint32_t blockLbn)
{
    auto& u = cd.UDFBridgeInfo;
    std::span<Byte> fid(u.FIDContainer);
    std::fill(fid.begin(), fid.end(), Byte(0));
    std::uint32_t icbSector = 0;
    Byte characteristics = 0;
    std::uint32_t lfi = 0;
    if (entry == nullptr) {
        // The parent entry: no name, points to the parent's File Entry (the root is its own).
        icbSector = dir.Parent->UDFDirInfo.DirICB_LSOffsetWRTSession;
        characteristics = 0x0A;  // directory, parent
    } else {
        if (entry->DirRecord != nullptr) {
            icbSector = entry->DirRecord->UDFDirInfo.DirICB_LSOffsetWRTSession;
            characteristics = 0x02;
        } else {
            icbSector = entry->UDFFileInfo.FileICB_LSOffsetWRTSession;
        }
        // Shortened names were worked out once for the whole directory when its data started.
        std::u16string shortened;
        std::u16string_view name;
        if (!UDFNameIsShortened(*entry))
            name = UDFUnshortenedIdentifier(*entry, shortened);
        else if (u.NextShortenedIdentifier < u.ShortenedIdentifiers.size())
            name = u.ShortenedIdentifiers[u.NextShortenedIdentifier++];
        else
            name = shortened = UDFFileIdentifier(dir, *entry);
        // Identifiers fit a descriptor in their compression, so the encoder always succeeds.
        const int used =
            OSTACompressedUnicode(name, UDFCompressionFor(name), fid.subspan(38, 1 + 2 * kUDFMaxIdentifierChars));
        lfi = used > 0 ? std::uint32_t(used) : 0;
    }
    const std::uint32_t size = (38 + lfi + 3) & ~3u;
    PutLE16(At<2>(fid, 16), 1);  // file version number
    fid[18] = characteristics;
    fid[19] = Byte(lfi);
    PutLongAd(At<16>(fid, 20), kSectorSize, LbnOf(u, icbSector), 0);
    PutLE16(At<2>(fid, 36), 0);  // length of implementation use
    PutUDFTag(fid.first(size), UDFTagId::FileIdentifier, blockLbn, std::uint16_t(size - kUDFTagSize));
    return size;
}

// Moves the stream to `entry` of the current directory: a subdirectory's own part, or a file's
// File Entry; at the end of the list, back up through the parents.
void GoToEntry(UDFBridgeInformation& u, pFileEntry entry)
{
    for (;;) {
        if (entry != nullptr) {
            if (entry->DirRecord != nullptr) {
                u.CurrentDirEntry = entry->DirRecord;
                u.Status = Status::WritingDirICB;
            } else {
                u.Status = Status::WritingFileICB;
            }
            return;
        }
        TDirEntry* dir = u.CurrentDirEntry;
        if (dir->Parent == dir) {
            u.IsDiscLayoutExhausted = true;
            return;
        }
        u.CurrentDirEntry = dir->Parent;
        auto& parentInfo = u.CurrentDirEntry->UDFDirInfo;
        parentInfo.CurrentFileEntry = parentInfo.CurrentFileEntry->NextFile;
        entry = parentInfo.CurrentFileEntry;
    }
}

// One block of the current directory's identifier stream: the parent entry first, then the
// descriptors of the list packed one after another. A descriptor that does not fit the rest of
// the block is split; its tail opens the next block.
void WriteDirDataSector(TCDFiles& cd, std::span<Byte, kSectorSize> out)
{
    auto& u = cd.UDFBridgeInfo;
    TDirEntry& dir = *u.CurrentDirEntry;
    auto& info = dir.UDFDirInfo;
    const std::uint32_t blockLbn = LbnOf(u, info.DirData_LSOffsetWRTSession + u.BlockOffsetWritingDirData);
    std::uint32_t pos = 0;
    if (u.BlockOffsetWritingDirData == 0) {
        pos = BuildFid(cd, dir, nullptr, blockLbn);
        std::memcpy(out.data(), u.FIDContainer, pos);
    }
    if (u.IsPartialFID) {
        u.IsPartialFID = false;
        std::memcpy(out.data(), u.FIDContainer + u.PartialFIDLengthRecovered, u.PartialFIDLengthToRecover);
        pos = u.PartialFIDLengthToRecover;
        info.CurrentFileEntry = info.CurrentFileEntry->NextFile;
    }
    while (info.CurrentFileEntry != nullptr && pos < kSectorSize) {
        const std::uint32_t size = BuildFid(cd, dir, info.CurrentFileEntry, blockLbn);
        if (pos + size > kSectorSize) {
            const std::uint32_t part = kSectorSize - pos;
            std::memcpy(out.data() + pos, u.FIDContainer, part);
            u.PartialFIDLengthRecovered = std::uint16_t(part);
            u.PartialFIDLengthToRecover = std::uint16_t(size - part);
            u.IsPartialFID = true;
            pos = kSectorSize;
            break;
        }
        std::memcpy(out.data() + pos, u.FIDContainer, size);
        pos += size;
        info.CurrentFileEntry = info.CurrentFileEntry->NextFile;
    }
    ++u.BlockOffsetWritingDirData;
    if (!u.IsPartialFID && info.CurrentFileEntry == nullptr) {
        // The identifier stream is complete; its entries' File Entries follow in list order.
        u.BackTrack = false;
        info.CurrentFileEntry = dir.Files;
        GoToEntry(u, info.CurrentFileEntry);
    }
}

}  // namespace

// ---- Header side ----

// ECMA-167 2/9.1: volume recognition sequence, one volume structure descriptor per sector.
void WriteVolumeRecognitionSequence(std::span<Byte, 3 * kSectorSize> out)
{
    std::fill(out.begin(), out.end(), Byte(0));
    static constexpr const char* kIds[] = {"BEA01", "NSR02", "TEA01"};
    for (std::size_t k = 0; k < 3; ++k) {
        auto s = SectorOf(out, k);
        s[0] = 0;  // structure type
        std::memcpy(s.data() + 1, kIds[k], 5);
        s[6] = 1;  // structure version
    }
}

// The main and the reserve volume descriptor sequence, each six descriptors in 16 sectors.
void WriteVolumeDescriptorSequences(const TCDFiles& cd, std::span<Byte, 32 * kSectorSize> out)
{
    std::fill(out.begin(), out.end(), Byte(0));
    const auto& u = cd.UDFBridgeInfo;
    const std::uint32_t starts[] = {u.MainVolumeDescriptorSequenceExtent_LSAWRTSession,
                                    u.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession};
    for (std::size_t seq = 0; seq < 2; ++seq) {
        const std::uint32_t first = AbsoluteOf(u, starts[seq]);
        const std::size_t base = 16 * seq;
        WritePrimaryVolumeDescriptor(cd, SectorOf(out, base + 0), first + 0);
        WriteLogicalVolumeDescriptor(cd, SectorOf(out, base + 1), first + 1);
        WritePartitionDescriptor(cd, SectorOf(out, base + 2), first + 2);
        WriteUnallocatedSpaceDescriptor(SectorOf(out, base + 3), first + 3);
        WriteImplementationUseVolumeDescriptor(cd, SectorOf(out, base + 4), first + 4);
        WriteTerminatingDescriptor(SectorOf(out, base + 5), first + 5);
    }
}

// Logical volume integrity descriptor, terminating descriptor, two zero sectors.
void WriteIntegritySequence(const TCDFiles& cd, std::span<Byte, 4 * kSectorSize> out)
{
    std::fill(out.begin(), out.end(), Byte(0));
    const std::uint32_t first = AbsoluteOf(cd.UDFBridgeInfo, cd.UDFBridgeInfo.LogicalVolumeIntegrityDescriptor_LSAWRTSession);
    WriteLogicalVolumeIntegrityDescriptor(cd, SectorOf(out, 0), first);
    WriteTerminatingDescriptor(SectorOf(out, 1), first + 1);
}

namespace {

// ECMA-167 3/10.2: Anchor Volume Descriptor Pointer at disc sector `location`, pointing at this
// session's descriptor sequences.
void WriteAnchorAt(const UDFBridgeInformation& u, std::span<Byte, kSectorSize> out, std::uint32_t location)
{
    std::fill(out.begin(), out.end(), Byte(0));
    std::span<Byte> d(out);
    PutExtentAd(At<8>(d, 16), 16 * kSectorSize, AbsoluteOf(u, u.MainVolumeDescriptorSequenceExtent_LSAWRTSession));
    PutExtentAd(At<8>(d, 24), 16 * kSectorSize, AbsoluteOf(u, u.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession));
    PutUDFTag(d, UDFTagId::AnchorVolumeDescriptorPointer, location, 496);
}

}  // namespace

void WriteAnchorVolumeDescriptorPointer(const TCDFiles& cd, std::span<Byte, kSectorSize> out,
                                        std::uint32_t sectorWRTSession)
{
    WriteAnchorAt(cd.UDFBridgeInfo, out, AbsoluteOf(cd.UDFBridgeInfo, sectorWRTSession));
}

void WriteDiscStartAnchor(const TCDFiles& cd, std::span<Byte, kSectorSize> out)
{
    WriteAnchorAt(cd.UDFBridgeInfo, out, kDiscStartAnchorSector);
}

// ECMA-167 4/14.1: File Set Descriptor, then a Terminating Descriptor.
void WriteFileSetDescriptor(const TCDFiles& cd, std::span<Byte, 2 * kSectorSize> out)
{
    std::fill(out.begin(), out.end(), Byte(0));
    const auto& u = cd.UDFBridgeInfo;
    const std::uint32_t lbn = LbnOf(u, u.FileSetDescriptor_LSAWRTSession);
    std::span<Byte> d = SectorOf(out, 0);
    PutTimestamp(At<12>(d, 16), u.UDFTimeStamp);
    PutLE16(At<2>(d, 28), 3);  // interchange level
    PutLE16(At<2>(d, 30), 3);  // maximum interchange level
    PutLE32(At<4>(d, 32), 1);  // character set list
    PutLE32(At<4>(d, 36), 1);  // maximum character set list
    PutLE32(At<4>(d, 40), 0);  // file set number
    PutLE32(At<4>(d, 44), 0);  // file set descriptor number
    PutCharspecCS0(At<64>(d, 48));
    PutDstring(d.subspan(112, 128), Label(cd));
    PutCharspecCS0(At<64>(d, 240));
    PutDstringBytes(d.subspan(304, 32), VolumeIdentifierBytes(u));
    const std::uint32_t rootIcb = cd.RootDir != nullptr ? cd.RootDir->UDFDirInfo.DirICB_LSOffsetWRTSession
                                                        : u.RootDirectoryICB_LSAWRTSession;
    PutLongAd(At<16>(d, 400), kSectorSize, LbnOf(u, rootIcb), 0);
    PutDomainId(At<32>(d, 416), 0);
    PutUDFTag(d, UDFTagId::FileSet, lbn, 496);
    WriteTerminatingDescriptor(SectorOf(out, 1), lbn + 1);
}

void UDFWriteHeaderStructures(TCDFiles& cd)
{
    auto& u = cd.UDFBridgeInfo;
    PlacePartition(u);
    std::fill(std::begin(u.VolumeIdentifier), std::end(u.VolumeIdentifier), Byte(0));
    u.UDFVolumeIdentifierLength =
        std::int8_t(OSTACompressedUnicode(UDFVolumeIdentifier(Label(cd)), 16, std::span<Byte>(u.VolumeIdentifier)));

    const std::uint32_t end = u.FileSetDescriptor_LSAWRTSession + 2;
    std::span<Byte> header(cd.isom.get(), std::size_t(end) * kSectorSize);
    const std::uint32_t first = u.VolumeRecognitionSequence_LSAWRTSession;
    std::fill(header.begin() + std::ptrdiff_t(first) * kSectorSize, header.end(), Byte(0));

    WriteVolumeRecognitionSequence(header.subspan(first * kSectorSize).first<3 * kSectorSize>());
    WriteVolumeDescriptorSequences(
        cd, header.subspan(u.MainVolumeDescriptorSequenceExtent_LSAWRTSession * kSectorSize).first<32 * kSectorSize>());
    WriteIntegritySequence(
        cd, header.subspan(u.LogicalVolumeIntegrityDescriptor_LSAWRTSession * kSectorSize).first<4 * kSectorSize>());
    WriteAnchorVolumeDescriptorPointer(cd, SectorOf(header, u.AnchorVolumeDescriptorPointer_LSAWRTSession),
                                       u.AnchorVolumeDescriptorPointer_LSAWRTSession);
    WriteFileSetDescriptor(cd, header.subspan(u.FileSetDescriptor_LSAWRTSession * kSectorSize).first<2 * kSectorSize>());
    cd.IsoHeaderSize = std::int32_t(end * kSectorSize);

    UDFStartStructureStream(cd);
}

// ---- Streaming side ----

void UDFStartStructureStream(TCDFiles& cd)
{
    auto& u = cd.UDFBridgeInfo;
    PlacePartition(u);
    u.CurrentDirEntry = cd.RootDir;
    u.Status = Status::WritingDirICB;
    u.BackTrack = false;
    u.IsPartialFID = false;
    u.IsDiscLayoutExhausted = cd.RootDir == nullptr;
    u.PartialFIDLengthRecovered = 0;
    u.PartialFIDLengthToRecover = 0;
    u.BlockOffsetWritingDirData = 0;
    u.ICB_UniqueID = 16;
    u.ShortenedIdentifiers.clear();
    u.NextShortenedIdentifier = 0;
}

bool UDFStructureAreaExhausted(const TCDFiles& cd) { return cd.UDFBridgeInfo.IsDiscLayoutExhausted; }

std::uint32_t WriteUDFStructureSectors(TCDFiles& cd, std::span<Byte> dest)
{
    auto& u = cd.UDFBridgeInfo;
    std::fill(dest.begin(), dest.end(), Byte(0));
    const std::size_t count = dest.size() / kSectorSize;
    std::uint32_t done = 0;
    for (; done < count && !u.IsDiscLayoutExhausted; ++done) {
        auto sector = SectorOf(dest, done);
        switch (u.Status) {
        case Status::WritingDirICB: {
            TDirEntry& dir = *u.CurrentDirEntry;
            WriteDirectoryFileEntry(cd, sector, dir);
            u.Status = Status::WritingDirData;
            u.BlockOffsetWritingDirData = 0;
            u.IsPartialFID = false;
            dir.UDFDirInfo.CurrentFileEntry = dir.Files;
            // Most folders have no name to shorten: skip a walk of their list.
            if (dir.UDFDirInfo.HasShortenedNames)
                u.ShortenedIdentifiers = UDFShortenedIdentifiers(dir);
            else
                u.ShortenedIdentifiers.clear();
            u.NextShortenedIdentifier = 0;
            break;
        }
        case Status::WritingDirData:
            WriteDirDataSector(cd, sector);
            break;
        case Status::WritingFileICB: {
            auto& info = u.CurrentDirEntry->UDFDirInfo;
            WriteFileFileEntry(cd, sector, *info.CurrentFileEntry);
            info.CurrentFileEntry = info.CurrentFileEntry->NextFile;
            GoToEntry(u, info.CurrentFileEntry);
            break;
        }
        }
    }
    return done;
}

}  // namespace kav
