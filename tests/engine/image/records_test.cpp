/*
 * Checks the directory records that the image layout writes for the ISO 9660 and Joliet
 * hierarchies, and the names that Joliet, ISO 9660:1999 and UDF give to files. Each test builds a
 * TTree, calls Header() to lay out the image, and then parses the directory extents back with
 * Records(). The checks cover each record's extent, size, date, flags, identifier and length, the
 * order of records, the rule that no record crosses a sector boundary, multi-extent files, and how
 * long or mapped names are shortened and numbered. The last test then calls Prepare again and
 * counts the warnings it collects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/image/DirectoryRecords.h"
#include "engine/image/Layout.h"
#include "engine/image/RecordedNames.h"
#include "engine/image/UdfNames.h"
#include "platform/Text.h"
#include "layout_tree.h"

namespace kav::test {
namespace {

// A parsed ECMA-119 9.1 directory record.
struct TRecordView {
    // Byte offset from the start of the whole extent, not from the sector, so a record's sector is
    // offset / 2048.
    std::size_t offset;  // in the extent
    // Byte 0 of the record, its total length including any padding byte after the identifier.
    Byte length;
    // Taken from the little-endian halves; Records fails an expectation when the big-endian halves
    // disagree.
    std::uint32_t extent, size;
    // The seven recording-time bytes 18 to 24: year minus 1900, month, day, hour, minute, second,
    // and then the time zone byte.
    std::vector<Byte> date;
    // Byte 25. The tests expect 2 for a directory, bit 1 for hidden and 0x80 on every extent of a
    // multi-extent file except the last.
    Byte flags;
    // Identifier bytes from offset 33, with the length taken from byte 32; "." is the single byte
    // 0 and ".." the single byte 1.
    std::vector<Byte> id;
};

// Walks `bytes` bytes of the image from `sector` and returns every record in order. Alongside that
// it fails an expectation for any both-endian pair that disagrees or any record that spans two
// sectors.
std::vector<TRecordView> Records(std::span<const Byte> image, std::uint32_t sector, std::int32_t bytes)
{
    std::vector<TRecordView> out;
    const auto ext = image.subspan(std::size_t(sector) * 2048, std::size_t(bytes));
    for (std::size_t at = 0; at < ext.size();) {
        // A zero length byte marks the end of the records in that sector, so the walk jumps to the
        // next sector start, for example from 300 to (0 + 1) * 2048 = 2048.
        if (ext[at] == 0) {  // the rest of the sector is zero
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        // The first byte is the record's length, so r covers exactly one record.
        const auto r = ext.subspan(at, ext[at]);
        // Offsets 2 and 6 hold the extent location in both byte orders, and offsets 10 and 14 hold
        // the data length.
        EXPECT_EQ(GetLE32(AtC<4>(r, 2)), GetBE32(AtC<4>(r, 6)));
        EXPECT_EQ(GetLE32(AtC<4>(r, 10)), GetBE32(AtC<4>(r, 14)));
        // The first and last byte of the record must fall in the same 2048-byte sector.
        EXPECT_EQ(at / 2048, (at + r.size() - 1) / 2048) << "record crosses a sector";
        out.push_back({at, r[0], GetLE32(AtC<4>(r, 2)), GetLE32(AtC<4>(r, 10)),
                       std::vector<Byte>(r.begin() + 18, r.begin() + 25), r[25],
                       std::vector<Byte>(r.begin() + 33, r.begin() + 33 + r[32])});
        at += r.size();
    }
    return out;
}

std::vector<Byte> Id(std::string_view s) { return {s.begin(), s.end()}; }
// Joliet identifiers are UCS-2 with the high byte first, so u"ab" becomes {0, 'a', 0, 'b'}.
std::vector<Byte> IdJ(std::u16string_view s)
{
    std::vector<Byte> v;
    for (char16_t c : s) {
        v.push_back(Byte(c >> 8));
        v.push_back(Byte(c));
    }
    return v;
}

// With Joliet on, an empty tree puts the ISO root at sector 23 and the Joliet root at sector 24.
// Each holds exactly "." and ".." in one sector.
TEST(Records, EmptyRootIsOneSectorWithDotAndDotDot)
{
    TTree t;
    t.cd.JolietFS = true;
    const auto image = t.Header();
    for (const auto& [sector, size] : {std::pair{23u, 2048}, std::pair{24u, 2048}}) {
        const auto recs = Records(image, sector, size);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].extent, sector);
        EXPECT_EQ(recs[0].size, 2048u);
        EXPECT_EQ(recs[0].flags, 2);
        // The root's records carry the volume's time (UTC), as its record in the descriptors.
        const TSystemTime& v = t.cd.VolumeTime;
        EXPECT_GE(v.wYear, 2024);
        // The last byte is 0 because the volume time is UTC, so there is no zone offset.
        EXPECT_EQ(recs[0].date, (std::vector<Byte>{Byte(v.wYear - 1900), Byte(v.wMonth), Byte(v.wDay), Byte(v.wHour),
                                                   Byte(v.wMinute), Byte(v.wSecond), 0}));
        // The primary volume descriptor at sector 16 holds the root's record at offset 156; its
        // date bytes 18 to 24 must match the root's own "." record.
        const auto primary = SectorOf(image, 16);
        EXPECT_TRUE(std::equal(primary.begin() + 156 + 18, primary.begin() + 156 + 25, recs[0].date.begin()));
        EXPECT_EQ(recs[0].id, std::vector<Byte>{0});
        EXPECT_EQ(recs[1].id, std::vector<Byte>{1});
        // The root's ".." repeats its "." but for the identifier.
        const auto s = SectorOf(image, sector);
        // "." takes 33 + 1 = 34 bytes, so ".." starts at 34. The first 33 bytes compare every
        // field except the identifier byte.
        EXPECT_TRUE(std::equal(s.begin(), s.begin() + 33, s.begin() + 34));
        // Two 34-byte records end at 68, and the rest of the sector must be zero.
        EXPECT_TRUE(std::all_of(s.begin() + 68, s.end(), [](Byte b) { return b == 0; }));
    }
}

TEST(Records, FileAndDirectoryContents)
{
    TTree t;
    t.cd.JolietFS = true;
    // The zone byte of each new record is expected to carry this value, as the 8 ending the date
    // below shows.
    t.cd.TimeZoneDifference = 8;
    // New extents are expected to be shifted by this sector, while imported data keeps its
    // absolute address.
    t.cd.FirstWritableSector = 1000;
    pDirEntry sub = t.AddDir(t.Root(), "SUB", u"Sub");
    t.AddFile(t.Root(), "README~1.TXT", u"Read Me First.txt", 5000);
    // A zero-byte file gets extent 0 and size 0.
    t.AddFile(t.Root(), "EMPTY.", u"empty", 0);
    pFileEntry old = t.AddFile(t.Root(), "OLD.DAT", u"old.dat", 3000);
    old->Imported = true;
    old->Address = 4242;
    t.AddFile(sub, "IN.TXT", u"in.txt", 1);
    // A reference entry borrows the extent of the imported file it points at.
    t.AddFile(sub, "OLDCOPY.DAT", u"oldcopy.dat", 3000)->ReferenceEntry = old;
    const auto image = t.Header();
    ASSERT_FALSE(image.empty());

    // ISO root: ., .., EMPTY., OLD.DAT, README~1.TXT, SUB (sorted by short name).
    const auto iso = Records(image, t.cd.FileDirDescriptorExtent + t.Root()->Address, t.Root()->DirSize);
    ASSERT_EQ(iso.size(), 6u);
    EXPECT_EQ(iso[2].id, Id("EMPTY."));
    EXPECT_EQ(iso[2].extent, 0u);
    EXPECT_EQ(iso[2].size, 0u);
    EXPECT_EQ(iso[3].id, Id("OLD.DAT"));
    EXPECT_EQ(iso[3].extent, 4242u);  // absolute, no FirstWritableSector
    EXPECT_EQ(iso[4].id, Id("README~1.TXT"));
    // The first file's data is expected at sector 150 of the new layout, plus FirstWritableSector
    // 1000.
    EXPECT_EQ(iso[4].extent, 1000u + 150);
    EXPECT_EQ(iso[4].size, 5000u);
    // 33 fixed bytes + 12 identifier bytes = 45, which is odd, so one padding byte makes 46.
    EXPECT_EQ(iso[4].length, 33 + 12 + 1);
    EXPECT_EQ(iso[4].date, (std::vector<Byte>{126, 12, 11, 22, 5, 9, 8}));
    EXPECT_EQ(iso[4].flags, 0);
    EXPECT_EQ(iso[5].id, Id("SUB"));
    EXPECT_EQ(iso[5].flags, 2);
    // Directory records also carry the FirstWritableSector shift.
    EXPECT_EQ(iso[5].extent, 1000 + t.cd.FileDirDescriptorExtent + sub->Address);
    EXPECT_EQ(iso[5].size, 2048u);

    // Joliet root: same order, long names, Joliet extents for directories.
    const auto j = Records(image, t.cd.file_and_dir_descriptor_extent_j + t.Root()->AddressJ, t.Root()->DirSizeJ);
    ASSERT_EQ(j.size(), 6u);
    // The Joliet root's "." points at its own Joliet extent, shifted the same way.
    EXPECT_EQ(j[0].extent, 1000 + t.cd.file_and_dir_descriptor_extent_j);
    EXPECT_EQ(j[2].id, IdJ(u"empty"));
    EXPECT_EQ(j[2].extent, 0u);
    EXPECT_EQ(j[4].id, IdJ(u"Read Me First.txt"));
    // 33 + 34 identifier bytes = 67, padded to 68, which equals 34 + 2 * 17.
    EXPECT_EQ(j[4].length, 34 + 2 * 17);
    // File data is shared, so the Joliet record gives the same 1150 as the ISO one.
    EXPECT_EQ(j[4].extent, 1150u);
    EXPECT_EQ(j[5].extent, 1000 + t.cd.file_and_dir_descriptor_extent_j + sub->AddressJ);

    // The subdirectory's ".." points at the root in its own hierarchy.
    const auto subIso = Records(image, t.cd.FileDirDescriptorExtent + sub->Address, sub->DirSize);
    // A subdirectory's ".." carries the value its hierarchy's root "." carries.
    EXPECT_EQ(subIso[1].extent, 1000 + t.cd.FileDirDescriptorExtent);
    const auto subJ = Records(image, t.cd.file_and_dir_descriptor_extent_j + sub->AddressJ, sub->DirSizeJ);
    EXPECT_EQ(subJ[1].extent, 1000 + t.cd.file_and_dir_descriptor_extent_j);
    EXPECT_EQ(subJ[2].id, IdJ(u"in.txt"));
    // A reference to data already on the medium points at it as it lies there.
    EXPECT_EQ(subIso[3].id, Id("OLDCOPY.DAT"));
    EXPECT_EQ(subIso[3].extent, 4242u);
}

TEST(Records, HiddenFlag)
{
    // Only attributes equal to exactly 0x02 expect the hidden bit; 0x02 together with any other
    // bit, such as 0x22, 0x03 or 0x12, expects none.
    const std::pair<std::int32_t, bool> cases[] = {
        {0x02, true}, {0x00, false}, {0x22, false}, {0x20, false}, {0x80, false}, {0x03, false}, {0x12, false},
    };
    for (const auto& [attributes, hidden] : cases) {
        TTree t;
        // Cases with the 0x10 bit build a directory and overwrite the attributes of its entry in
        // the root, which is the root's first list entry here.
        if (attributes & 0x10) {
            t.AddDir(t.Root(), "D", u"d");
            t.Root()->Files->attributes = attributes;
        } else {
            t.AddFile(t.Root(), "F.TXT", u"f.txt", 1, attributes);
        }
        const auto image = t.Header();
        // The root's ISO extent is one sector at FileDirDescriptorExtent, and recs[2] is the only
        // entry after "." and "..".
        const auto recs = Records(image, t.cd.FileDirDescriptorExtent, 2048);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[2].flags & 1, hidden ? 1 : 0) << std::hex << attributes;
    }
}

// 46-byte records: 43 fill the first sector to 2046 bytes, the 44th starts the second sector.
TEST(Records, RecordsNeverCrossASector)
{
    // Each name FILE0000.TXT to FILE0043.TXT is 12 bytes, giving 33 + 12 + 1 padding = 46-byte
    // records.
    TTree t;
    for (int i = 0; i < 44; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "FILE%04d.TXT", i % 10000);
        t.AddFile(t.Root(), name, std::u16string(name, name + 12), 1);
    }
    const auto image = t.Header();
    const auto recs = Records(image, t.cd.FileDirDescriptorExtent, t.Root()->DirSize);
    ASSERT_EQ(recs.size(), 46u);
    // "." and ".." take 68 bytes, so the 43rd file, recs[44], starts at 68 + 42 * 46 = 2000 and
    // ends at 2046. The next record, which would cross the boundary, moves to 2048.
    EXPECT_EQ(recs[44].offset, 68u + 42 * 46);
    EXPECT_EQ(recs[45].offset, 2048u);
    // The directory occupies two whole sectors.
    EXPECT_EQ(t.Root()->DirSize, 4096);
}

TEST(Records, MultiExtentFileInBothHierarchies)
{
    constexpr std::int64_t k5GiB = 5LL << 30;
    TTree t;
    t.cd.JolietFS = true;
    // 5 GiB is more than one extent holds, so the file must be split into several records.
    t.AddFile(t.Root(), "HUGE.BIN", u"huge.bin", k5GiB);
    const auto image = t.Header();
    for (const bool joliet : {false, true}) {
        const std::uint32_t sector = joliet ? t.cd.file_and_dir_descriptor_extent_j : t.cd.FileDirDescriptorExtent;
        const auto recs = Records(image, sector, 2048);
        ASSERT_EQ(recs.size(), 4u);
        // The file is written as two records with the same identifier. The first is flagged 0x80
        // and holds kMaxExtentBytes; the last has no flag.
        EXPECT_EQ(recs[2].id, recs[3].id);
        EXPECT_EQ(recs[2].flags, 0x80);
        EXPECT_EQ(recs[2].extent, 150u);
        EXPECT_EQ(recs[2].size, kMaxExtentBytes);
        EXPECT_EQ(recs[3].flags, 0);
        // The second extent starts right after the first one's sectors.
        EXPECT_EQ(recs[3].extent, 150u + kMaxExtentBytes / 2048);
        EXPECT_EQ(std::int64_t(recs[2].size) + recs[3].size, k5GiB);
    }
}

TEST(Records, LongAndRefusedJolietNamesAreShortenedAndUnique)
{
    TTree t;
    t.cd.JolietFS = true;
    // 120 units plus "1.txt" gives 125 units, longer than the Joliet names the tests expect.
    const std::u16string stem(120, u'n');
    t.AddFile(t.Root(), "N1.TXT", stem + u"1.txt", 1);
    t.AddFile(t.Root(), "N2.TXT", stem + u"2.txt", 1);
    t.AddFile(t.Root(), "Q1.TXT", u"a?b.txt", 1);
    t.AddFile(t.Root(), "Q2.TXT", u"a_b.txt", 1);
    pDirEntry sub = t.AddDir(t.Root(), "SUB", std::u16string(130, u'd'));
    const auto image = t.Header();
    ASSERT_FALSE(image.empty());
    const auto j = Records(image, t.cd.file_and_dir_descriptor_extent_j, t.Root()->DirSizeJ);
    // The seven records are ".", "..", four files and SUB.
    ASSERT_EQ(j.size(), 7u);
    std::vector<std::u16string> names;
    for (const auto& r : j) {
        std::u16string n;
        // The big-endian byte pairs are joined back into UTF-16 units.
        for (std::size_t i = 0; i + 1 < r.id.size(); i += 2) n.push_back(char16_t(r.id[i] << 8 | r.id[i + 1]));
        names.push_back(n);
        // Identifier lengths are bounded, so no record length byte exceeds 254.
        EXPECT_LE(r.length, 254);
    }
    // Long names: "start~N.ext", numbered in name order, exactly as the disc-name rule gives them.
    EXPECT_EQ(names[2], std::u16string(58, u'n') + u"~1.txt");
    EXPECT_EQ(names[3], std::u16string(58, u'n') + u"~2.txt");
    // "a?b.txt" maps to "a_b.txt". That clashes with the real file of that name, so the mapped one
    // gets the number.
    EXPECT_EQ(names[4], u"a_b~1.txt");  // mapped; yields to the name kept as it is
    EXPECT_EQ(names[5], u"a_b.txt");
    // A directory name without an extension keeps 62 units plus "~1", again 64 units.
    EXPECT_EQ(names[6], std::u16string(62, u'd') + u"~1");
    // For every unmapped name, the per-entry result and the per-directory identifier agree.
    for (pFileEntry e = t.Root()->Files; e; e = e->NextFile) {
        if (e->LongName.find(u'?') == std::u16string::npos) {
            EXPECT_EQ(JolietNameOf(*e), JolietIdentifier(*t.Root(), *e));
        }
    }
    // The Joliet path table names the directory exactly as its record does.
    EXPECT_EQ(sub->JolietIdentifier, names[6]);
    // The 128 is the 64-unit directory identifier, in bytes.
    EXPECT_EQ(t.cd.PathTableWidthJ, 10u + 8 + 128);
}

TEST(Records, Iso9660v1999IdentifiersKeepWholeCharacters)
{
    TTree t;
    t.cd.ISO9660v1999FS = true;
    t.AddFile(t.Root(), "README~1.TXT", u"Read Me First.txt", 1);
    t.AddFile(t.Root(), "CAFE.TXT", u"Caf\u00e9.txt", 1);
    // 100 three-byte characters: 305 bytes in UTF-8, more than a record holds; shortened to
    // whole characters with the extension kept, and numbered apart.
    t.AddFile(t.Root(), "WIDE~1.TXT", std::u16string(100, u'\u6587') + u"1.txt", 1);
    t.AddFile(t.Root(), "WIDE~2.TXT", std::u16string(100, u'\u6587') + u"2.txt", 1);
    const auto image = t.Header();
    const auto recs = Records(image, t.cd.FileDirDescriptorExtent, 2048);
    // The six records are ".", "..", and the four files in short-name order: CAFE, README~1,
    // WIDE~1, WIDE~2.
    ASSERT_EQ(recs.size(), 6u);
    // ISO 9660:1999 identifiers are UTF-8, and the accented letter takes two bytes.
    EXPECT_EQ(recs[2].id, Id("Caf\xc3\xa9.txt"));
    EXPECT_EQ(recs[3].id, Id("Read Me First.txt"));
    const std::string wide1(recs[4].id.begin(), recs[4].id.end());
    const std::string wide2(recs[5].id.begin(), recs[5].id.end());
    std::string start;
    // 70 characters of 3 bytes plus "~1.txt" gives 216 bytes.
    for (int i = 0; i < 70; ++i) start += "\xe6\x96\x87";
    EXPECT_EQ(wide1, start + "~1.txt");
    EXPECT_EQ(wide2, start + "~2.txt");
}

TEST(Records, NumberedIdentifierKeepsWholeCharacters)
{
    std::u16string name;
    // Each character lies outside the BMP, so it takes a surrogate pair of two units.
    for (int i = 0; i < 60; ++i) name += u"\U0001F600";  // 120 units
    // A limit of 110 less "~1" leaves 108 units, which is 54 whole pairs.
    const std::u16string cut = NumberedIdentifier(std::u16string_view(name), 1, 110);
    EXPECT_EQ(cut, name.substr(0, 108) + u"~1");
    // With a leading "x", 108 units would end in the middle of a pair, so the cut falls back to
    // "x" plus 106 units.
    const std::u16string odd = NumberedIdentifier(std::u16string_view(u"x" + name), 1, 110);
    EXPECT_EQ(odd, u"x" + name.substr(0, 106) + u"~1");
    // 11 bytes less "~12" and ".txt" leaves 4 bytes for the stem. "caf" plus the first byte of the
    // two-byte letter would split it, so only "caf" stays.
    EXPECT_EQ(NumberedIdentifier(std::string_view("caf\xc3\xa9.txt"), 12, 11), "caf~12.txt");
}

}  // namespace
}  // namespace kav::test

namespace kav {
namespace {

// Names that are not text: the same stand-ins in Joliet, ISO 9660:1999 and UDF, two names one
// byte apart stay two, a mapped name yields to a real name it meets, and each renamed or
// shortened file gets one warning however often the image is prepared.
TEST(Records, NamesThatAreNotTextAreMappedAlikeWithOneWarningEach)
{
    test::TTree t;
    t.cd.JolietFS = t.cd.UDFBridge = t.cd.ISO9660v1999FS = true;
    // The long name holds a lone surrogate unit, which is not valid text.
    pFileEntry ff = t.AddFile(t.Root(), "BAD_.TXT", u"bad\xdcff.txt", 1);
    pFileEntry fe = t.AddFile(t.Root(), "BAD_~1.TXT", u"bad\xdcfe.txt", 1);
    // A real name that already contains the unit the mapping produces, so the mapped name of fe
    // collides with it.
    pFileEntry real = t.AddFile(t.Root(), "BAD~2.TXT", u"bad\uf7fe.txt", 1);
    pFileEntry tab = t.AddFile(t.Root(), "TAB_.TXT", u"tab\t.txt", 1);
    pFileEntry plain = t.AddFile(t.Root(), "PLAIN.TXT", u"plain.txt", 1);
    pFileEntry longName = t.AddFile(t.Root(), "LONG~1.TXT", std::u16string(100, u'l') + u".txt", 1);
    // Header() prepares the image once. The extra Prepare checks that warnings are not collected a
    // second time.
    ASSERT_FALSE(t.Header().empty());
    Prepare(t.cd);

    EXPECT_EQ(JolietNameOf(*ff), u"bad\uf7ff.txt");
    EXPECT_EQ(ff->IsoIdentifier, ToUtf8(u"bad\uf7ff.txt"));
    EXPECT_EQ(UDFFileIdentifier(*t.Root(), *ff), u"bad\uf7ff.txt");
    // Joliet and UDF number the colliding mapped name differently, ~1 and ~2, while the real name
    // keeps its own in both.
    EXPECT_EQ(JolietNameOf(*fe), u"bad\uf7fe~1.txt");  // the real name keeps its own
    EXPECT_EQ(UDFFileIdentifier(*t.Root(), *fe), u"bad\uf7fe~2.txt");
    EXPECT_EQ(UDFFileIdentifier(*t.Root(), *real), u"bad\uf7fe.txt");
    EXPECT_EQ(fe->IsoIdentifier, ToUtf8(u"bad\uf7fe~1.txt"));
    EXPECT_EQ(JolietNameOf(*real), u"bad\uf7fe.txt");
    EXPECT_EQ(JolietNameOf(*tab), u"tab\uf709.txt");
    EXPECT_EQ(JolietNameOf(*longName), std::u16string(58, u'l') + u"~1.txt");
    // 104 ASCII bytes fit ISO 9660:1999 unshortened, while Joliet shortens the same name.
    EXPECT_EQ(longName->IsoIdentifier, ToUtf8(longName->LongName));  // fits 217 bytes
    EXPECT_EQ(JolietNameOf(*plain), u"plain.txt");
    // The source's own name is kept for reading it.
    EXPECT_EQ(ff->LongName, u"bad\xdcff.txt");

    std::vector<std::string> warnings;
    for (const auto& w : t.cd.Warnings) warnings.push_back(ToUtf8(w));
    // Four warnings: three for mapped names and one for the shortened name.
    ASSERT_EQ(warnings.size(), 4u);
    const auto names = [&](const std::string& text) {
        return std::count_if(warnings.begin(), warnings.end(),
                             [&](const std::string& w) { return w.find(text) != std::string::npos; });
    };
    // Warnings quote the path with the byte that is not text written as a \x escape.
    EXPECT_EQ(names("\"/bad\\xff.txt\""), 1);
    EXPECT_EQ(names("\"/bad\\xfe.txt\""), 1);
    EXPECT_EQ(names("\"/tab\\x09.txt\""), 1);
    EXPECT_EQ(names("too long"), 1);
}

}  // namespace
}  // namespace kav
