/*
 * Renders ISO 9660 metadata sectors. BuildVolumeDescriptor fills one 2048-byte sector for the
 * primary, ISO 9660:1999 or Joliet descriptor from the layout results in TCDFiles, and
 * BuildTerminator closes the set. The model keeps extents relative, and each is offset by
 * FirstWritableSector here. PathTableWidthOf and WritePathTable walk PathTableEntries in the same
 * order with the identifiers fixed by Prepare, so the width the layout reserves matches the bytes
 * written. Entry 0 is the root, recorded with a one-byte zero identifier and parent 1.
 */
#include "engine/image/IsoDescriptors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/image/DirectoryRecords.h"
#include "engine/image/DiscNames.h"
#include "engine/image/Layout.h"
#include "engine/image/RecordedNames.h"
#include "platform/Text.h"

namespace kav {

namespace {

constexpr std::string_view kStandardId = "CD001";

// Joliet escape sequence for UCS-2 level 1.
constexpr std::array<Byte, 3> kUcs2Level1 = {0x25, 0x2F, 0x40};

std::size_t NarrowLength(const char* s, std::size_t max) { return strnlen(s, max); }

// The label arrays are bounded to 32 units, so the scan stops there even without a NUL.
std::size_t WideLength(const char16_t* s, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// ECMA-119 8.4.26.1: a volume date, "YYYYMMDDHHMMSSCC" in digits and the offset from GMT in
// 15-minute units; all digits zero and offset 0 mean "not specified".
void PutVolumeDate(std::span<Byte, 17> field, const TSystemTime* utc)
{
    char digits[17] = "0000000000000000";
    if (utc != nullptr)
        std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%02u", unsigned(utc->wYear % 10000),
                      unsigned(utc->wMonth % 100), unsigned(utc->wDay % 100), unsigned(utc->wHour % 100),
                      unsigned(utc->wMinute % 100), unsigned(utc->wSecond % 100), unsigned(utc->wMilliseconds / 10 % 100));
    std::copy_n(digits, 16, field.begin());
    // An offset of 0: the dates are given in UTC.
    field[16] = 0;
}

// ECMA-119 9.1: the root directory record inside a volume descriptor, dated with the volume.
void PutRootRecord(std::span<Byte, 34> r, std::uint32_t extent, std::uint32_t size, const TSystemTime& utc)
{
    // 33 fixed bytes plus a one-byte identifier; flag 0x02 marks a directory, and identifier byte
    // 0 denotes the root.
    r[0] = 34;
    PutBoth32(At<8>(r, 2), extent);
    PutBoth32(At<8>(r, 10), size);
    PutRecordDateUtc(r.subspan<18, 7>(), utc);
    r[25] = 0x02;
    PutBoth16(At<4>(r, 28), 1);
    r[32] = 1;
    r[33] = 0;
}

std::size_t IdentifierBytes(const TDirEntry& d, THierarchy h)
{
    // Joliet identifiers are UTF-16 units, two bytes each.
    return h == THierarchy::Iso ? d.IsoIdentifier.size() : 2 * d.JolietIdentifier.size();
}

}  // namespace

void CopyNameUpper(std::span<Byte> field, std::string_view text)
{
    for (std::size_t i = 0; i < field.size() && i < text.size(); ++i) field[i] = Byte(IsoUpper(text[i]));
}

void CopyName(std::span<Byte> field, std::string_view text)
{
    for (std::size_t i = 0; i < field.size() && i < text.size(); ++i) field[i] = Byte(text[i]);
}

void CopyWideBE(std::span<Byte> field, std::u16string_view text)
{
    const std::size_t units = CutUnits(text, field.size() / 2);
    for (std::size_t i = 0; i < units; ++i) PutBE16(At<2>(field, 2 * i), std::uint16_t(text[i]));
}

void BuildVolumeDescriptor(TSector s, const TCDFiles& cd, TVolumeDescriptorKind kind)
{
    const bool joliet = kind == TVolumeDescriptorKind::Joliet;
    // Type 1 is the primary descriptor; the 1999 and Joliet descriptors are both supplementary
    // (type 2), and only the 1999 one carries version 2.
    const Byte type = kind == TVolumeDescriptorKind::Primary ? 1 : 2;
    const Byte version = kind == TVolumeDescriptorKind::Iso9660v1999 ? 2 : 1;
    const std::uint32_t fws = cd.FirstWritableSector;

    s[0] = type;
    CopyName(s.subspan(1, 5), kStandardId);
    s[6] = version;
    if (joliet)
        CopyWideBE(s.subspan(40, 32), std::u16string_view(cd.VolumeLabelW, WideLength(cd.VolumeLabelW, kVolumeLabelSize)));
    else
        CopyNameUpper(s.subspan(40, 32), std::string_view(cd.VolumeLabel, NarrowLength(cd.VolumeLabel, 32)));
    PutBoth32(At<8>(s, 80), cd.TotalImageSize + cd.VDImageSize);
    // ECMA-119 8.4.9 leaves bytes 88-119 of the primary descriptor unused (zero): readers that
    // find the Joliet escape sequence there take the primary hierarchy for a Joliet one and
    // garble every name, so only the Joliet descriptor carries it.
    if (joliet) std::copy(kUcs2Level1.begin(), kUcs2Level1.end(), s.begin() + 88);
    PutBoth16(At<4>(s, 120), 1);     // volume set size
    PutBoth16(At<4>(s, 124), 1);     // volume sequence number
    PutBoth16(At<4>(s, 128), 2048);  // logical block size
    PutBoth32(At<8>(s, 132), joliet ? cd.PathTableWidthJ : cd.PathTableWidth);
    // The L table is located little-endian and the M table big-endian, each at its relative extent
    // plus the first writable sector.
    PutLE32(At<4>(s, 140), (joliet ? cd.path_table_extent_j_l : cd.PathTableExtentL) + fws);
    PutBE32(At<4>(s, 148), (joliet ? cd.path_table_extent_j_m : cd.path_table_extent_m) + fws);
    const TDirEntry& root = *cd.RootDir;
    if (joliet)
        PutRootRecord(At<34>(s, 156), cd.file_and_dir_descriptor_extent_j + root.AddressJ + fws,
                      std::uint32_t(root.DirSizeJ), cd.VolumeTime);
    else
        PutRootRecord(At<34>(s, 156), cd.FileDirDescriptorExtent + root.Address + fws, std::uint32_t(root.DirSize),
                      cd.VolumeTime);
    // Creation and modification: when the image was made (readers such as blkid derive the
    // volume's UUID from them); expiration and effective dates are not specified.
    PutVolumeDate(At<17>(s, 813), &cd.VolumeTime);
    PutVolumeDate(At<17>(s, 830), &cd.VolumeTime);
    PutVolumeDate(At<17>(s, 847), nullptr);
    PutVolumeDate(At<17>(s, 864), nullptr);
    // The file structure version follows the descriptor version.
    s[881] = version;  // file structure version
}

void BuildTerminator(TSector s)
{
    s[0] = 255;
    CopyName(s.subspan(1, 5), kStandardId);
    s[6] = 1;
}

std::uint32_t PathTableWidthOf(const TCDFiles& cd, THierarchy h)
{
    // The root's record is always PathTableRecordLength(1) = 10 bytes; a 5-byte ISO identifier
    // adds 8 + 5 + 1 = 14.
    std::uint32_t width = PathTableRecordLength(1);  // the root
    for (std::int32_t i = 1; i < cd.DirCounter; ++i)
        width += PathTableRecordLength(IdentifierBytes(*cd.PathTableEntries[std::size_t(i)], h));
    return width;
}

void WritePathTable(THeaderBuffer& hb, THierarchy h, bool bigEndian)
{
    const TCDFiles& cd = hb.cd;
    const std::uint32_t base =
        (h == THierarchy::Iso ? cd.FileDirDescriptorExtent : cd.file_and_dir_descriptor_extent_j) +
        cd.FirstWritableSector;
    std::uint64_t written = 0;
    // Holds the fixed 8 bytes plus up to 256 identifier and pad bytes.
    std::array<Byte, 8 + 256> r;
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        const TDirEntry& d = *cd.PathTableEntries[std::size_t(i)];
        const bool root = i == 0;
        const std::size_t n = root ? 1 : IdentifierBytes(d, h);
        const std::uint32_t L = PathTableRecordLength(n);
        // Only the used part is cleared, so the pad byte and any unwritten identifier bytes are
        // zero.
        std::fill(r.begin(), r.begin() + L, Byte(0));
        std::span<Byte> rec(r);
        rec[0] = Byte(n);
        const std::uint32_t extent = base + (h == THierarchy::Iso ? d.Address : d.AddressJ);
        // Parents are named by their 1-based path table number; the root is its own parent, number
        // 1.
        const std::uint16_t parent = root ? 1 : d.Parent->number;
        if (bigEndian) {
            PutBE32(At<4>(rec, 2), extent);
            PutBE16(At<2>(rec, 6), parent);
        } else {
            PutLE32(At<4>(rec, 2), extent);
            PutLE16(At<2>(rec, 6), parent);
        }
        if (!root) {
            if (h == THierarchy::Iso)
                CopyName(rec.subspan(8, n), d.IsoIdentifier);
            else
                CopyWideBE(rec.subspan(8, n), d.JolietIdentifier);
        }
        HeaderWrite(hb, std::span<const Byte>(r.data(), L));
        written += L;
    }
    // Pads to the sector's end: records totalling 24 bytes are followed by 2024 zeros.
    HeaderWriteZeros(hb, std::size_t(SectorCount(std::int64_t(written)) * std::uint64_t(kSectorSize) - written));
}

}  // namespace kav
