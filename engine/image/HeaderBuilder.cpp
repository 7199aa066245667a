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
bool Reached(const THeaderBuffer& hb, std::uint32_t planned, const char* region)
{
    const std::uint64_t bytes = std::uint64_t(hb.cd.IsoHeaderSize);
    if (!hb.Overflow && bytes == std::uint64_t(planned) * kSectorSize) return true;
    const std::string text = "header layout mismatch after " + std::string(region) + ": written " +
                             std::to_string(bytes) + " bytes" + (hb.Overflow ? " (buffer overflow)" : "") +
                             ", planned sector " + std::to_string(planned);
    std::lock_guard lock(hb.cd.CriticalSection);
    hb.cd.Warnings.push_back(FromUtf8(text));
    return false;
}

}  // namespace

void HeaderWrite(THeaderBuffer& h, std::span<const Byte> bytes)
{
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

    // Only the header region is held in memory; the boot image, the UDF file structures and
    // the file data are streamed after it.
    const std::uint32_t sectors = HeaderSectors(cd);
    const std::size_t capacity = std::size_t(sectors) * kSectorSize;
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

    for (std::int32_t i = 0; i < cd.DirCounter; ++i)
        WriteDirectoryExtent(hb, *cd.Dirs[std::size_t(i)], THierarchy::Iso);
    if (!Reached(hb, cd.FileDirDescriptorExtent + cd.FileDirDescriptorWidth, "ISO directories")) return fail();
    if (cd.JolietFS) {
        if (!Reached(hb, cd.file_and_dir_descriptor_extent_j, "ISO directories")) return fail();
        for (std::int32_t i = 0; i < cd.DirCounter; ++i)
            WriteDirectoryExtent(hb, *cd.Dirs[std::size_t(i)], THierarchy::Joliet);
        if (!Reached(hb, cd.file_and_dir_descriptor_extent_j + cd.file_and_dir_descriptor_width_j,
                     "Joliet directories"))
            return fail();
    }
    if (boot) {
        if (!Reached(hb, cd.BootCatalogLocation, "directories")) return fail();
        s.fill(0);
        BuildBootCatalog(s, cd);
        WriteSector(hb, s);
    }
    if (cd.Blank > 0) HeaderWriteZeros(hb, std::size_t(cd.Blank) * kSectorSize);
    if (!Reached(hb, sectors, "padding")) return fail();
    return true;
}

}  // namespace kav
