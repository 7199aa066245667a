/*
 * Writes the directory extents of the ISO 9660 and Joliet hierarchies, and sizes them with the
 * same walk. Each extent starts with the 34-byte "." and ".." records, then one record per
 * subdirectory and one per extent of each file, and TRecordPlacer decides where each record lands.
 * DirectoryExtentSectors and DirectoryExtentSectorsBoth place the same record lengths that
 * WriteDirectoryExtent writes, so the sector counts the layout reserves match the bytes written.
 */
#include "engine/image/DirectoryRecords.h"

#include <array>

#include "engine/image/Layout.h"

namespace kav {

namespace {

// ECMA-119 9.1.6: file flags.
constexpr Byte kFlagHidden = 0x01;
constexpr Byte kFlagDirectory = 0x02;
// Set on every record of a file except its last one.
constexpr Byte kFlagMultiExtent = 0x80;

using TRecord = std::array<Byte, 256>;

std::uint32_t DirExtentSector(const TCDFiles& cd, const TDirEntry& d, THierarchy h)
{
    // The extent's sector is the directory's offset in its hierarchy's descriptor area, plus that
    // area's start, plus the session's first writable sector.
    return h == THierarchy::Iso ? cd.FileDirDescriptorExtent + d.Address + cd.FirstWritableSector
                                : cd.file_and_dir_descriptor_extent_j + d.AddressJ + cd.FirstWritableSector;
}

std::uint32_t DirExtentSize(const TDirEntry& d, THierarchy h)
{
    return std::uint32_t(h == THierarchy::Iso ? d.DirSize : d.DirSizeJ);
}

// ECMA-119 9.1: the fields every record shares. Returns the record length.
std::uint32_t PutRecordHead(TRecord& r, std::uint32_t extent, std::uint32_t length, Byte flags, std::size_t n)
{
    // For example, an identifier of 1 byte gives 34, and one of 12 bytes gives 33 + 12 + 1 = 46.
    const std::uint32_t L = DirectoryRecordLength(n);
    std::span<Byte> rec(r);
    rec[0] = Byte(L);
    rec[1] = 0;
    PutBoth32(At<8>(rec, 2), extent);
    PutBoth32(At<8>(rec, 10), length);
    rec[25] = flags;
    PutBoth16(At<4>(rec, 28), 1);  // volume sequence number
    // The caller writes the identifier itself from byte 33; r starts zeroed, so the padding byte
    // stays 0.
    rec[32] = Byte(n);
    return L;
}

// ECMA-119 9.1.5: recording date and time, with its offset from GMT in 15-minute intervals.
void PutDate7(std::span<Byte, 7> date, const TSystemTime& t, std::int32_t offset)
{
    date[0] = Byte((t.wYear - 1900) & 0xFF);
    date[1] = Byte(t.wMonth);
    date[2] = Byte(t.wDay);
    date[3] = Byte(t.wHour);
    date[4] = Byte(t.wMinute);
    date[5] = Byte(t.wSecond);
    // A negative offset is stored in two's complement: UTC-5 is -20 intervals, stored as 0xEC.
    date[6] = Byte(offset & 0xFF);
}

// A record's date: local time with the zone's offset.
void PutRecordDate(TRecord& r, const TSystemTime& t, std::int32_t timeZoneDifference)
{
    PutDate7(std::span<Byte, 7>(r.data() + 18, 7), t, timeZoneDifference);
}

}  // namespace

void PutRecordDateUtc(std::span<Byte, 7> date, const TSystemTime& utc) { PutDate7(date, utc, 0); }

namespace {

void PutIdentifier(TRecord& r, const TFileEntry& e, THierarchy h)
{
    if (h == THierarchy::Iso) {
        for (std::size_t i = 0; i < e.IsoIdentifier.size(); ++i) r[33 + i] = Byte(e.IsoIdentifier[i]);
    } else {
        const std::u16string_view id = JolietNameOf(e);
        // Each UTF-16 unit takes two big-endian bytes, which is why the Joliet length is twice the
        // name's size.
        for (std::size_t i = 0; i < id.size(); ++i) PutBE16(At<2>(std::span<Byte>(r), 33 + 2 * i), std::uint16_t(id[i]));
    }
}

void Emit(THeaderBuffer& hb, TRecordPlacer& placer, const TRecord& r, std::uint32_t L)
{
    // The zeros Place returns are written first, so a record that would cross into the next sector
    // starts at that sector's beginning instead.
    HeaderWriteZeros(hb, placer.Place(L));
    HeaderWrite(hb, std::span<const Byte>(r.data(), L));
}

}  // namespace

std::uint32_t DirectoryRecordLength(const TFileEntry& e, THierarchy h)
{
    return DirectoryRecordLength(h == THierarchy::Iso ? e.IsoIdentifier.size() : 2 * JolietNameOf(e).size());
}

std::uint32_t DirectoryExtentSectors(const TDirEntry& d, THierarchy h)
{
    TRecordPlacer placer;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        const std::uint32_t L = DirectoryRecordLength(*e, h);
        // A file over 4 GiB - 1 takes one record per extent: 5368709120 bytes needs two records,
        // of 4294965248 and 1073743872 bytes.
        const std::uint32_t records = e->DirRecord ? 1 : ExtentCount(e->FileSize);
        for (std::uint32_t i = 0; i < records; ++i) placer.Place(L);
    }
    // Sectors starts at 1, counting the sector that holds the dot records.
    return placer.Sectors();
}

TExtentSectors DirectoryExtentSectorsBoth(const TDirEntry& d)
{
    TRecordPlacer iso, joliet;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        const std::uint32_t L = DirectoryRecordLength(*e, THierarchy::Iso);
        const std::uint32_t LJ = DirectoryRecordLength(*e, THierarchy::Joliet);
        const std::uint32_t records = e->DirRecord ? 1 : ExtentCount(e->FileSize);
        for (std::uint32_t i = 0; i < records; ++i) {
            iso.Place(L);
            joliet.Place(LJ);
        }
    }
    return {iso.Sectors(), joliet.Sectors()};
}

void WriteDirectoryExtent(THeaderBuffer& hb, const TDirEntry& d, THierarchy h)
{
    const TCDFiles& cd = hb.cd;
    TRecordPlacer placer;

    // ECMA-119 6.8.2.2: "." then "..", identifiers 00 and 01, no date; the root's two carry the
    // volume's time, as its record in the volume descriptors does.
    const bool root = d.Parent == &d;
    for (Byte self : {Byte(0), Byte(1)}) {
        const TDirEntry& target = self == 0 ? d : *d.Parent;
        TRecord r{};
        PutRecordHead(r, DirExtentSector(cd, target, h), DirExtentSize(target, h), kFlagDirectory, 1);
        if (root) PutRecordDateUtc(std::span<Byte, 7>(r.data() + 18, 7), cd.VolumeTime);
        r[33] = self;
        // Written without the placer, whose first sector already leaves room for these 68 bytes.
        HeaderWrite(hb, std::span<const Byte>(r.data(), 34));
    }

    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        const std::size_t n = h == THierarchy::Iso ? e->IsoIdentifier.size() : 2 * JolietNameOf(*e).size();
        const Byte hidden = IsHiddenOnDisc(e->attributes) ? kFlagHidden : 0;
        if (const pDirEntry s = e->DirRecord) {
            TRecord r{};
            const std::uint32_t L =
                PutRecordHead(r, DirExtentSector(cd, *s, h), DirExtentSize(*s, h), Byte(kFlagDirectory | hidden), n);
            PutRecordDate(r, e->Time, cd.TimeZoneDifference);
            PutIdentifier(r, *e, h);
            Emit(hb, placer, r, L);
            continue;
        }
        // Files: data already on the medium keeps its absolute sector; an empty file has no extent.
        // A reference points where the data it shares lies, which may be on the medium.
        std::uint32_t first = 0;
        const TFileEntry& owner = DataOwner(*e);
        if (e->FileSize > 0)
            first = owner.Imported ? owner.Address : cd.FirstDataSector + owner.Address + cd.FirstWritableSector;
        const std::uint32_t records = ExtentCount(e->FileSize);
        for (std::uint32_t i = 0; i < records; ++i) {
            const Byte more = i + 1 < records ? kFlagMultiExtent : 0;
            TRecord r{};
            // Each extent starts 0xFFFFF800 / 2048 = 2097151 sectors after the one before it.
            const std::uint32_t L = PutRecordHead(r, first + i * (kMaxExtentBytes / kSectorSize),
                                                  ExtentLength(e->FileSize, i), Byte(hidden | more), n);
            PutRecordDate(r, e->Time, cd.TimeZoneDifference);
            PutIdentifier(r, *e, h);
            Emit(hb, placer, r, L);
        }
    }
    // Pads the last sector, so the bytes written come to Sectors() × 2048, the size the sizing
    // functions count.
    HeaderWriteZeros(hb, placer.Left());
}

}  // namespace kav
