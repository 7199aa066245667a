#include "engine/image/HeaderBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/image/DirectoryRecords.h"
#include "engine/image/ElTorito.h"
#include "engine/image/IsoDescriptors.h"
#include "engine/image/Layout.h"
#include "engine/image/UdfBridge.h"
#include "platform/Text.h"


namespace kav {

namespace {

void WriteSector(THeaderBuffer& hb, const std::array<Byte, 2048>& s) { HeaderWrite(hb, s); }

// The UDF volume structures occupy the sectors from the one after the terminator through the
// file set descriptor block; the UDF writer renders them in place, gaps included, and moves
// IsoHeaderSize past them.
void WriteUdfHeaderStructures(THeaderBuffer& hb)
{
    const std::size_t end = std::size_t(hb.cd.UDFBridgeInfo.FileSetDescriptor_LSAWRTSession + 2) * kSectorSize;
    if (hb.Overflow || end > hb.Capacity || std::size_t(hb.cd.IsoHeaderSize) > end) {
        hb.Overflow = true;
        return;
    }
    UDFWriteHeaderStructures(hb.cd);
}

// After each region the sector reached must be the one the layout planned for what follows. A
// mismatch is a bug of the layout or a writer: the header is refused, and what went wrong is
// left in the warnings the component hands to its caller.
bool Reached(const THeaderBuffer& hb, std::uint32_t planned, const char* region, std::uint32_t streamed = 0)
{
    const std::uint64_t bytes = std::uint64_t(hb.cd.IsoHeaderSize) + std::uint64_t(streamed) * kSectorSize;
    if (!hb.Overflow && bytes == std::uint64_t(planned) * kSectorSize) return true;
    const std::string text = "header layout mismatch after " + std::string(region) + ": written " +
                             std::to_string(bytes) + " bytes" + (hb.Overflow ? " (buffer overflow)" : "") +
                             ", planned sector " + std::to_string(planned);
    std::lock_guard lock(hb.cd.CriticalSection);
    hb.cd.Warnings.push_back(FromUtf8(text));
    return false;
}

// Sectors of all directory extents (both hierarchies), which stream rather than stay in isom.
std::uint32_t ExtentSectors(const TCDFiles& cd)
{
    return cd.FileDirDescriptorWidth + (cd.JolietFS ? cd.file_and_dir_descriptor_width_j : 0);
}

// The first directory whose records no longer fill exactly the extent the layout gave it in
// each hierarchy (-1: none): a tree changed since the layout would put records at wrong sectors.
// Both hierarchies come from one walk of each list.
struct TExtentMismatch {
    std::int32_t Dir = -1;
    std::uint32_t Needed = 0, Planned = 0;
};
struct TExtentCheck {
    TExtentMismatch Iso, Joliet;
};

TExtentCheck CheckExtents(const TCDFiles& cd)
{
    TExtentCheck check;
    auto note = [](TExtentMismatch& m, std::int32_t i, std::uint32_t needed, std::int32_t size) {
        const std::uint32_t planned = std::uint32_t(size) / kSectorSize;
        if (m.Dir < 0 && needed != planned) m = {i, needed, planned};
    };
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        const TDirEntry& d = *cd.Dirs[std::size_t(i)];
        if (cd.JolietFS) {
            const TExtentSectors needed = DirectoryExtentSectorsBoth(d);
            note(check.Iso, i, needed.Iso, d.DirSize);
            note(check.Joliet, i, needed.Joliet, d.DirSizeJ);
        } else {
            note(check.Iso, i, DirectoryExtentSectors(d, THierarchy::Iso), d.DirSize);
        }
    }
    return check;
}

// False, with a warning, when a directory's extent is not as planned.
bool ExtentsAsPlanned(TCDFiles& cd, const TExtentMismatch& m, const char* region)
{
    if (m.Dir < 0) return true;
    const std::string text = "header layout mismatch in " + std::string(region) + ": directory " +
                             std::to_string(m.Dir) + " needs " + std::to_string(m.Needed) + " sectors, planned " +
                             std::to_string(m.Planned);
    std::lock_guard lock(cd.CriticalSection);
    cd.Warnings.push_back(FromUtf8(text));
    return false;
}

}  // namespace

void HeaderWrite(THeaderBuffer& h, std::span<const Byte> bytes)
{
    if (h.ToTarget) {
        if (h.Overflow || h.Written + bytes.size() > h.Target.size()) {
            h.Overflow = true;
            return;
        }
        std::memcpy(h.Target.data() + h.Written, bytes.data(), bytes.size());
        h.Written += bytes.size();
        return;
    }
    const std::size_t at = std::size_t(h.cd.IsoHeaderSize);
    if (h.Overflow || at + bytes.size() > h.Capacity) {
        h.Overflow = true;
        return;
    }
    std::memcpy(h.cd.isom.get() + at, bytes.data(), bytes.size());
    h.cd.IsoHeaderSize += std::int32_t(bytes.size());
}

void HeaderWriteZeros(THeaderBuffer& h, std::size_t count)
{
    if (h.ToTarget) {
        if (h.Overflow || h.Written + count > h.Target.size()) {
            h.Overflow = true;
            return;
        }
        std::memset(h.Target.data() + h.Written, 0, count);
        h.Written += count;
        return;
    }
    const std::size_t at = std::size_t(h.cd.IsoHeaderSize);
    if (h.Overflow || at + count > h.Capacity) {
        h.Overflow = true;
        return;
    }
    std::memset(h.cd.isom.get() + at, 0, count);
    h.cd.IsoHeaderSize += std::int32_t(count);
}

bool BuildHeader(TCDFiles& cd)
{
    if (!cd.Prepared) return false;

    // Only the header region is held in memory, less its directory extents; the extents, the
    // boot image, the UDF file structures and the file data are rendered or read while the
    // image streams.
    const std::uint32_t sectors = HeaderSectors(cd);
    const std::uint32_t streamed = ExtentSectors(cd);
    const std::size_t capacity = std::size_t(sectors - std::min(streamed, sectors)) * kSectorSize;
    cd.isom = std::make_unique<std::uint8_t[]>(capacity);
    cd.IsoHeaderSize = 0;
    THeaderBuffer hb{cd, capacity};
    const bool boot = HasBootImage(cd);

    auto fail = [&cd] {
        cd.isom.reset();
        cd.IsoHeaderSize = 0;
        return false;
    };

    HeaderWriteZeros(hb, 16 * kSectorSize);  // system area
    std::array<Byte, 2048> s{};
    BuildVolumeDescriptor(s, cd, TVolumeDescriptorKind::Primary);
    WriteSector(hb, s);
    if (boot) {
        s.fill(0);
        BuildBootRecord(s, cd);
        WriteSector(hb, s);
    }
    if (cd.ISO9660v1999FS) {
        s.fill(0);
        BuildVolumeDescriptor(s, cd, TVolumeDescriptorKind::Iso9660v1999);
        WriteSector(hb, s);
    }
    if (cd.JolietFS) {
        s.fill(0);
        BuildVolumeDescriptor(s, cd, TVolumeDescriptorKind::Joliet);
        WriteSector(hb, s);
    }
    s.fill(0);
    BuildTerminator(s);
    WriteSector(hb, s);

    if (cd.UDFBridge) {
        if (!Reached(hb, cd.UDFBridgeInfo.VolumeRecognitionSequence_LSAWRTSession, "volume descriptors")) return fail();
        WriteUdfHeaderStructures(hb);
    }
    if (!Reached(hb, cd.PathTableExtentL, cd.UDFBridge ? "UDF volume structures" : "volume descriptors"))
        return fail();

    WritePathTable(hb, THierarchy::Iso, false);
    if (!Reached(hb, cd.path_table_extent_m, "ISO L path table")) return fail();
    WritePathTable(hb, THierarchy::Iso, true);
    if (cd.JolietFS) {
        if (!Reached(hb, cd.path_table_extent_j_l, "ISO M path table")) return fail();
        WritePathTable(hb, THierarchy::Joliet, false);
        if (!Reached(hb, cd.path_table_extent_j_m, "Joliet L path table")) return fail();
        WritePathTable(hb, THierarchy::Joliet, true);
    }
    if (!Reached(hb, cd.FileDirDescriptorExtent, "path tables")) return fail();

    const TExtentCheck extents = CheckExtents(cd);
    if (!ExtentsAsPlanned(cd, extents.Iso, "ISO directories")) return fail();
    if (cd.JolietFS) {
        if (!Reached(hb, cd.file_and_dir_descriptor_extent_j, "ISO directories", cd.FileDirDescriptorWidth))
            return fail();
        if (!ExtentsAsPlanned(cd, extents.Joliet, "Joliet directories")) return fail();
    }
    if (boot) {
        if (!Reached(hb, cd.BootCatalogLocation, "directories", streamed)) return fail();
        s.fill(0);
        BuildBootCatalog(s, cd);
        WriteSector(hb, s);
    }
    if (cd.Blank > 0) HeaderWriteZeros(hb, std::size_t(cd.Blank) * kSectorSize);
    if (!Reached(hb, sectors, "padding", streamed)) return fail();
    return true;
}

bool THeaderStream::Next(std::span<const Byte>& piece)
{
    const std::size_t before = std::size_t(cd_.FileDirDescriptorExtent) * kSectorSize;
    for (;;) {
        switch (stage_) {
        case TStage::Before:
            stage_ = TStage::IsoExtents;
            dir_ = 0;
            piece = std::span<const Byte>(cd_.isom.get(), std::min(before, std::size_t(cd_.IsoHeaderSize)));
            return true;
        case TStage::IsoExtents:
        case TStage::JolietExtents: {
            const THierarchy h = stage_ == TStage::IsoExtents ? THierarchy::Iso : THierarchy::Joliet;
            if (dir_ >= cd_.DirCounter || (h == THierarchy::Joliet && !cd_.JolietFS)) {
                stage_ = h == THierarchy::Iso ? TStage::JolietExtents : TStage::After;
                dir_ = 0;
                continue;
            }
            const TDirEntry& d = *cd_.Dirs[std::size_t(dir_++)];
            extent_.resize(std::size_t(h == THierarchy::Iso ? d.DirSize : d.DirSizeJ));
            THeaderBuffer hb{cd_, 0};
            hb.ToTarget = true;
            hb.Target = extent_;
            WriteDirectoryExtent(hb, d, h);
            if (hb.Overflow || hb.Written != extent_.size()) {
                failed_ = true;
                stage_ = TStage::Done;
                return false;
            }
            piece = extent_;
            return true;
        }
        case TStage::After:
            stage_ = TStage::Done;
            if (std::size_t(cd_.IsoHeaderSize) <= before) return false;
            piece = std::span<const Byte>(cd_.isom.get() + before, std::size_t(cd_.IsoHeaderSize) - before);
            return true;
        case TStage::Done:
            return false;
        }
    }
}

}  // namespace kav
