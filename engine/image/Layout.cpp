#include "engine/image/Layout.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Status.h"
#include "engine/image/DirectoryRecords.h"
#include "engine/image/DiscNames.h"
#include "engine/image/ElTorito.h"
#include "engine/image/IsoDescriptors.h"
#include "engine/image/RecordedNames.h"
#include "engine/image/UdfDescriptors.h"
#include "engine/image/UdfNames.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {

namespace {

constexpr std::uint32_t kHeaderMinSectors = 150;

void InitUdfBridgeSpace(TCDFiles& cd)
{
    UDFBridgeInformation& u = cd.UDFBridgeInfo;
    u.UDFTimeStamp = UDFTimestampFromUtc(cd.VolumeTime);
    u.NumberOfDirectories = 1;
    u.NumberOfFiles = 0;
    u.ICB_UniqueID = 16;
    u.NumberOfBlocksRequiredForFileDirStructures = 0;
    u.VolumeRecognitionSequence_LSAWRTSession = cd.Cursor;
    u.MainVolumeDescriptorSequenceExtent_LSAWRTSession = 32;
    u.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession = 48;
    u.LogicalVolumeIntegrityDescriptor_LSAWRTSession = 64;
    u.AnchorVolumeDescriptorPointer_LSAWRTSession = 256;
    u.PartitionStarting_LSA = 257;
    u.FileSetDescriptor_LSAWRTSession = 257;
    u.IsNewPacketRequiredForLastAVDP = false;
}

// Depth-first over the sorted tree, as the UDF stream generator will emit it: a directory's File
// Entry, its identifier data, then each entry's File Entry or subtree. An explicit stack keeps
// deep trees off the call stack.
void LayOutUdfFileStructures(TCDFiles& cd)
{
    UDFBridgeInformation& u = cd.UDFBridgeInfo;
    u.RootDirectoryICB_LSAWRTSession = cd.Cursor;
    u.NextAvailableLSOffsetWRTSession = cd.Cursor;

    auto enter = [&](TDirEntry& d) {
        UDFDirectoryInformation& di = d.UDFDirInfo;
        di.CurrentFileEntry = nullptr;
        // One walk of the list counts and sizes: on a large folder each walk misses the cache
        // once per entry. The UDF writer sizes the identifier stream the same way.
        const TUDFDirectorySizing sizing = SizeUDFDirectory(d);
        di.FileLinkCount = std::uint16_t(1 + sizing.Directories);
        u.NumberOfDirectories += sizing.Directories;
        u.NumberOfFiles += sizing.Files;
        di.InformationLength = sizing.InformationLength;
        di.HasShortenedNames = sizing.HasShortenedNames;
        const std::uint32_t dataSectors = SectorCount(di.InformationLength);
        di.DirICB_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession++;
        di.DirData_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession;
        u.NextAvailableLSOffsetWRTSession += dataSectors;
        u.NumberOfBlocksRequiredForFileDirStructures += 1 + dataSectors;
    };

    std::vector<std::pair<pDirEntry, pFileEntry>> stack;  // directory, next entry to visit
    enter(*cd.RootDir);
    stack.emplace_back(cd.RootDir, cd.RootDir->Files);
    while (!stack.empty()) {
        auto& [d, next] = stack.back();
        if (!next) {
            stack.pop_back();
            continue;
        }
        const pFileEntry e = next;
        next = e->NextFile;
        if (e->DirRecord) {
            d->UDFDirInfo.CurrentFileEntry = e;
            enter(*e->DirRecord);
            stack.emplace_back(e->DirRecord, e->DirRecord->Files);
        } else {
            e->UDFFileInfo.FileICB_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession++;
            ++u.NumberOfBlocksRequiredForFileDirStructures;
        }
    }

    u.BackTrack = false;
    u.IsPartialFID = false;
    u.IsDiscLayoutExhausted = false;
    u.CurrentDirEntry = cd.RootDir;
    u.Status = FileDirWritingStatus::WritingDirICB;
}

void SortPathTable(TCDFiles& cd)
{
    const std::size_t count = std::size_t(cd.DirCounter);
    std::vector<pDirEntry> order;
    order.reserve(count);
    std::vector<bool> placed;  // by position in Dirs
    order.push_back(cd.RootDir);
    cd.RootDir->depth = 0;

    // The stable order is breadth first: all children of directory 1, then of directory 2, ...,
    // siblings in collation order of their names.
    std::vector<std::pair<std::string, pDirEntry>> children;
    for (std::size_t i = 0; i < order.size(); ++i) {
        TDirEntry& d = *order[i];
        d.number = std::uint16_t(i + 1);
        children.clear();
        for (pFileEntry e = d.Files; e; e = e->NextFile)
            if (e->DirRecord && e->DirRecord != &d) children.emplace_back(CollationKey(e->DirRecord->LongName), e->DirRecord);
        std::stable_sort(children.begin(), children.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, c] : children) {
            c->depth = std::uint16_t(d.depth + 1);
            order.push_back(c);
            if (order.size() > count) break;  // a cycle in a damaged tree: stop rather than loop
        }
        if (order.size() > count) break;
    }

    // Directories the walk cannot reach (a damaged tree) keep a place at the end.
    if (order.size() != count) {
        order.resize(std::min(order.size(), count));
        std::vector<pDirEntry> sorted(order);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < count; ++i) {
            const pDirEntry d = cd.Dirs[i].get();
            if (!std::binary_search(sorted.begin(), sorted.end(), d)) {
                d->number = std::uint16_t(order.size() + 1);
                order.push_back(d);
            }
        }
    }
    std::copy(order.begin(), order.end(), cd.PathTableEntries.begin());
}

// Sectors of all directory extents of hierarchy h; sets each directory's address and size.
std::uint32_t LayOutDirectoryExtents(TCDFiles& cd, THierarchy h)
{
    std::uint32_t run = 0;
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        TDirEntry& d = *cd.Dirs[std::size_t(i)];
        const std::uint32_t k = DirectoryExtentSectors(d, h);
        if (h == THierarchy::Iso) {
            d.Address = run;
            d.DirSize = std::int32_t(k * kSectorSize);
        } else {
            d.AddressJ = run;
            d.DirSizeJ = std::int32_t(k * kSectorSize);
        }
        run += k;
    }
    return run;
}

// Both hierarchies at once, one walk of each list: sectors of all ISO and all Joliet extents.
TExtentSectors LayOutBothDirectoryExtents(TCDFiles& cd)
{
    TExtentSectors run;
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        TDirEntry& d = *cd.Dirs[std::size_t(i)];
        const TExtentSectors k = DirectoryExtentSectorsBoth(d);
        d.Address = run.Iso;
        d.DirSize = std::int32_t(k.Iso * kSectorSize);
        d.AddressJ = run.Joliet;
        d.DirSizeJ = std::int32_t(k.Joliet * kSectorSize);
        run.Iso += k.Iso;
        run.Joliet += k.Joliet;
    }
    return run;
}

}  // namespace

void SortTree(TCDFiles& cd)
{
    SortPathTable(cd);
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        TDirEntry& d = *cd.Dirs[std::size_t(i)];
        SortDirectoryRecords(d);
        // A name UDF shortens or maps is one that Joliet shortens or maps as well.
        if (AssignRecordedNames(d, cd.ISO9660v1999FS)) NoteRecordedNames(cd, d);
    }
}

const TFileEntry& DataOwner(const TFileEntry& e)
{
    const TFileEntry* owner = &e;
    for (int steps = 0; owner->ReferenceEntry && owner->ReferenceEntry != &e; ++steps) {
        if (steps == kMaxFiles) return e;
        owner = owner->ReferenceEntry;
    }
    return owner->ReferenceEntry ? e : *owner;
}

void AssignFileAddresses(TCDFiles& cd)
{
    std::uint32_t run = 0;
    bool references = false;
    for (std::int32_t i = 0; i < cd.FileCounter; ++i) {
        TFileEntry& e = *cd.Files[std::size_t(i)];
        if (e.DirRecord) continue;
        if (e.FileSize <= 0) {
            e.Address = 0;
        } else if (e.ReferenceEntry) {
            references = true;
        } else if (!e.Imported) {
            run += e.GapBefore;
            // A large file starts on an even sector: its data then lies on the 4 KiB page grid
            // of the image file, as it does in the source, and the kernel copies it whole pages
            // at a time. Small files stay packed; a file placed by other structures stays put.
            e.AlignPad = 0;
            if (!e.Placed && e.FileSize >= kAlignedFileMin && (cd.FirstDataSector + run) % 2 != 0) {
                e.AlignPad = 1;
                ++run;
            }
            e.Address = run;
            run += SectorCount(e.FileSize);
        }
    }
    if (references) {
        for (std::int32_t i = 0; i < cd.FileCounter; ++i) {
            TFileEntry& e = *cd.Files[std::size_t(i)];
            if (!e.DirRecord && e.FileSize > 0 && e.ReferenceEntry) e.Address = DataOwner(e).Address;
        }
    }
    cd.FilesSize = run;
}

std::uint32_t HeaderSectors(const TCDFiles& cd)
{
    std::uint32_t end = HasBootImage(cd) ? cd.BootCatalogLocation + 1
                        : cd.JolietFS ? cd.file_and_dir_descriptor_extent_j + cd.file_and_dir_descriptor_width_j
                                      : cd.FileDirDescriptorExtent + cd.FileDirDescriptorWidth;
    return std::max(end, kHeaderMinSectors);
}

std::uint32_t Prepare(TCDFiles& cd)
{
    cd.ComponentStatus = csPreparing;
    cd.ISO9660FS = true;
    // One time for the whole volume: its descriptors, its root and the UDF volume structures.
    cd.VolumeTime = ImageClock();
    SortTree(cd);

    const bool boot = HasBootImage(cd);
    cd.FileDirDescriptorWidth = 0;
    cd.Cursor = 16 + 1;  // system area, primary descriptor
    if (cd.ISO9660v1999FS) ++cd.Cursor;
    if (boot) ++cd.Cursor;
    if (cd.JolietFS) ++cd.Cursor;
    ++cd.Cursor;  // terminator

    if (cd.UDFBridge) {
        InitUdfBridgeSpace(cd);
        cd.Cursor = cd.UDFBridgeInfo.FileSetDescriptor_LSAWRTSession + 2;
    }

    cd.PathTableWidth = PathTableWidthOf(cd, THierarchy::Iso);
    cd.PathTableExtentL = cd.Cursor;
    cd.Cursor += SectorCount(cd.PathTableWidth);
    cd.path_table_extent_m = cd.Cursor;
    cd.Cursor += SectorCount(cd.PathTableWidth);
    if (cd.JolietFS) {
        cd.PathTableWidthJ = PathTableWidthOf(cd, THierarchy::Joliet);
        cd.path_table_extent_j_l = cd.Cursor;
        cd.Cursor += SectorCount(cd.PathTableWidthJ);
        cd.path_table_extent_j_m = cd.Cursor;
        cd.Cursor += SectorCount(cd.PathTableWidthJ);
    }

    cd.FileDirDescriptorExtent = cd.Cursor;
    if (cd.JolietFS) {
        const TExtentSectors widths = LayOutBothDirectoryExtents(cd);
        cd.FileDirDescriptorWidth = widths.Iso;
        cd.Cursor += cd.FileDirDescriptorWidth;
        cd.file_and_dir_descriptor_extent_j = cd.Cursor;
        cd.file_and_dir_descriptor_width_j = widths.Joliet;
        cd.Cursor += cd.file_and_dir_descriptor_width_j;
    } else {
        cd.FileDirDescriptorWidth = LayOutDirectoryExtents(cd, THierarchy::Iso);
        cd.Cursor += cd.FileDirDescriptorWidth;
    }

    if (boot) cd.BootCatalogLocation = cd.Cursor++;

    cd.Blank = std::int32_t(kHeaderMinSectors) - std::int32_t(cd.Cursor);
    if (cd.Cursor < kHeaderMinSectors) cd.Cursor = kHeaderMinSectors;

    if (boot) {
        cd.BootImageLocation = cd.Cursor;
        cd.Cursor += SectorCount(cd.BootImageSize);
    }
    if (cd.UDFBridge) {
        LayOutUdfFileStructures(cd);
        cd.Cursor += cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
    }

    cd.FirstDataSector = cd.Cursor;
    AssignFileAddresses(cd);
    cd.TotalImageSize = cd.Cursor + cd.FilesSize;
    if (cd.UDFBridge) {
        cd.UDFBridgeInfo.IsNewPacketRequiredForLastAVDP = cd.TotalImageSize % kSectorsPerPacket == 0;
        ++cd.TotalImageSize;  // the closing anchor
    }
    cd.TotalImageSize = (cd.TotalImageSize + kSectorsPerPacket - 1) / kSectorsPerPacket * kSectorsPerPacket;
    if (cd.UDFBridge) {
        UDFBridgeInformation& u = cd.UDFBridgeInfo;
        u.LastAnchorVolumeDescriptorPointer_LSAWRTSession = cd.TotalImageSize - 1;
        u.LengthOfPartitionPortionInSession_LBS =
            cd.TotalImageSize - 1 - u.AnchorVolumeDescriptorPointer_LSAWRTSession - 1;
        u.ISODataPortionStarting_LSAWRTSession = cd.FirstDataSector;
    }

    cd.Prepared = true;
    cd.ComponentStatus = csIdle;
    return cd.FirstDataSector + cd.FilesSize + (cd.UDFBridge ? 1 : 0);
}

}  // namespace kav
