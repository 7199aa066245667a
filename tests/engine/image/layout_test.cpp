/*
 * Tests the sector layout computed by Prepare and the header built by BuildHeader and streamed by
 * THeaderStream. A parameterized table pins the location of every structure on an empty tree for
 * each combination of Joliet, ISO 9660:1999, UDF bridge and boot image. Further tests check file
 * data addresses, path table numbering and widths, directory extent sizes, record order against a
 * reference insertion rule, multi-extent files and the depth-first UDF structure placement. They
 * also check that a tree changed after Prepare is refused by BuildHeader or stops the header
 * stream. Trees are built with TTree from layout_tree.h.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/image/DirectoryRecords.h"
#include "engine/image/DiscNames.h"
#include "engine/image/ElTorito.h"
#include "engine/image/Layout.h"
#include "engine/image/RecordedNames.h"
#include "layout_tree.h"

namespace kav::test {
namespace {

// PrintTo is declared before TMapCase is complete so that gtest can find it when it prints a
// parameter; it prints only the case name instead of raw bytes.
struct TMapCase;
void PrintTo(const TMapCase& c, std::ostream* os);

// Expected sector numbers are counted from the session start, and 0 marks a structure the options
// leave out. blank is 150 minus the first sector after the header structures. It is negative when
// the header runs past 150: iso has its root at 20, so 150 - 21 = 129. Prepare returns the first
// data sector plus the file sectors, one more in the UDF rows (268 against 267).
struct TMapCase {
    const char* name;
    bool joliet, v1999, udf;
    std::int32_t bootSize;  // 0: no boot image
    std::uint32_t pathL, pathM, pathJL, pathJM, isoRoot, jolietRoot, catalog;
    std::int32_t blank;
    std::uint32_t bootImage, udfRoot, firstData, total, returned;
};

// Sector maps of an empty tree with each combination of options.
const TMapCase kMaps[] = {
    {"iso", false, false, false, 0, 18, 19, 0, 0, 20, 0, 0, 129, 0, 0, 150, 160, 150},
    {"joliet", true, false, false, 0, 19, 20, 21, 22, 23, 24, 0, 125, 0, 0, 150, 160, 150},
    {"joliet+udf", true, false, true, 0, 259, 260, 261, 262, 263, 264, 0, 150 - 265, 0, 265, 267, 288, 268},
    {"everything", true, true, true, 2048, 259, 260, 261, 262, 263, 264, 265, 150 - 266, 266, 267, 269, 288, 270},
    {"diskette", false, false, false, 1474560, 19, 20, 0, 0, 21, 0, 22, 127, 150, 0, 870, 896, 870},
};

class SectorMap : public ::testing::TestWithParam<TMapCase> {};

TEST_P(SectorMap, EmptyTree)
{
    const TMapCase& c = GetParam();
    TTree t;
    t.cd.JolietFS = c.joliet;
    t.cd.ISO9660v1999FS = c.v1999;
    t.cd.UDFBridge = c.udf;
    // A nonzero bootSize sets a path and size as SetBootImage would, without going through it.
    if (c.bootSize) {
        std::strcpy(t.cd.BootImage, "boot.img");
        t.cd.BootImageSize = c.bootSize;
    }
    const std::uint32_t returned = Prepare(t.cd);
    EXPECT_EQ(returned, c.returned);
    EXPECT_TRUE(t.cd.Prepared);
    // ISO9660FS ends up true after Prepare even though no case sets it.
    EXPECT_TRUE(t.cd.ISO9660FS);
    EXPECT_EQ(t.cd.ComponentStatus, 0);
    EXPECT_EQ(t.cd.PathTableExtentL, c.pathL);
    EXPECT_EQ(t.cd.path_table_extent_m, c.pathM);
    if (c.joliet) {
        EXPECT_EQ(t.cd.path_table_extent_j_l, c.pathJL);
        EXPECT_EQ(t.cd.path_table_extent_j_m, c.pathJM);
        EXPECT_EQ(t.cd.file_and_dir_descriptor_extent_j, c.jolietRoot);
        // Even an empty directory takes one whole 2048-byte extent in each tree.
        EXPECT_EQ(t.cd.RootDir->DirSizeJ, 2048);
    }
    EXPECT_EQ(t.cd.FileDirDescriptorExtent, c.isoRoot);
    EXPECT_EQ(t.cd.RootDir->DirSize, 2048);
    if (c.bootSize) {
        EXPECT_EQ(t.cd.BootCatalogLocation, c.catalog);
        EXPECT_EQ(t.cd.BootImageLocation, c.bootImage);
    }
    EXPECT_EQ(t.cd.Blank, c.blank);
    if (c.udf) {
        const UDFBridgeInformation& u = t.cd.UDFBridgeInfo;
        // The recognition sequence follows the terminator, which moves down one sector for each
        // extra descriptor: 18 + Joliet + 1999 + boot record. The everything row gives 21.
        EXPECT_EQ(u.VolumeRecognitionSequence_LSAWRTSession, c.joliet + c.v1999 + (c.bootSize != 0) + 18u);
        EXPECT_EQ(u.RootDirectoryICB_LSAWRTSession, c.udfRoot);
        EXPECT_EQ(t.cd.RootDir->UDFDirInfo.DirICB_LSOffsetWRTSession, c.udfRoot);
        EXPECT_EQ(t.cd.RootDir->UDFDirInfo.DirData_LSOffsetWRTSession, c.udfRoot + 1);
        // The empty root's data holds only its 40-byte parent entry.
        EXPECT_EQ(t.cd.RootDir->UDFDirInfo.InformationLength, 40);
        EXPECT_EQ(t.cd.RootDir->UDFDirInfo.FileLinkCount, 1);
        // Two blocks: the root's file entry and its directory data.
        EXPECT_EQ(u.NumberOfBlocksRequiredForFileDirStructures, 2u);
        EXPECT_EQ(u.LastAnchorVolumeDescriptorPointer_LSAWRTSession, c.total - 1);
        // With total 288, the last anchor sits at 287 and the partition covers 288 - 1 - 256 - 1 =
        // 30 sectors.
        EXPECT_EQ(u.LengthOfPartitionPortionInSession_LBS, c.total - 1 - 256 - 1);
        EXPECT_EQ(u.ISODataPortionStarting_LSAWRTSession, c.firstData);
        EXPECT_EQ(u.CurrentDirEntry, t.cd.RootDir);
        EXPECT_EQ(u.UDFTimeStamp.typeAndTimezone, 0x1000);
        EXPECT_GE(u.UDFTimeStamp.year, 2024);
    }
    EXPECT_EQ(t.cd.FirstDataSector, c.firstData);
    EXPECT_EQ(t.cd.TotalImageSize, c.total);
    // The header covers at least 150 sectors and grows past 150 when blank is negative. For
    // example, the everything row has blank = -116, so the header is 266 sectors.
    EXPECT_EQ(HeaderSectors(t.cd), std::max<std::uint32_t>(150, 150 - std::uint32_t(c.blank)));

    // The header builder fills exactly the planned header region: all of it but the directory
    // extents in isom, the extents as the header streams.
    ASSERT_TRUE(BuildHeader(t.cd));
    // Widths are in sectors. IsoHeaderSize leaves out the ISO and Joliet directory extents because
    // these are rendered while the header streams. In the joliet row that is (150 - 2) * 2048
    // bytes.
    const std::uint32_t extents = t.cd.FileDirDescriptorWidth + (t.cd.JolietFS ? t.cd.file_and_dir_descriptor_width_j : 0);
    EXPECT_EQ(std::uint32_t(t.cd.IsoHeaderSize), (HeaderSectors(t.cd) - extents) * 2048);
    // The stream yields the whole header region, the directory extents included.
    const std::vector<Byte> whole = StreamedHeader(t.cd);
    EXPECT_EQ(whole.size(), std::size_t(HeaderSectors(t.cd)) * 2048);
    const std::span<const Byte> header(whole);
    if (c.udf) {
        // ECMA-167 2/9.1 recognition sequence right after the terminator, anchor (tag 2) at 256.
        const auto vrs = SectorOf(header, t.cd.UDFBridgeInfo.VolumeRecognitionSequence_LSAWRTSession);
        // The first recognition sector carries its identifier from byte 1, and the sector before
        // it is the terminator, type 255.
        EXPECT_EQ(std::string(vrs.begin() + 1, vrs.begin() + 6), "BEA01");
        EXPECT_EQ(SectorOf(header, t.cd.UDFBridgeInfo.VolumeRecognitionSequence_LSAWRTSession - 1)[0], 255);
        // The tag identifier at the start of sector 256 is 2, the anchor descriptor.
        EXPECT_EQ(GetLE16(AtC<2>(SectorOf(header, 256), 0)), 2);
    }
}

void PrintTo(const TMapCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Options, SectorMap, ::testing::ValuesIn(kMaps),
                         [](const auto& info) {
                             // gtest test names allow only letters, digits and underscores, so
                             // "joliet+udf" becomes joliet_udf.
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '+', '_');
                             return n;
                         });

// Data addresses are counted from FirstDataSector. Here they follow creation order: BIG.DAT takes
// ceil(5000 / 2048) = 3 sectors from 0, ONE.DAT sits at 3 and TWO.DAT at 4. The empty file takes
// no space and gets 0, and the imported file keeps its address 77 and adds nothing.
TEST(Layout, FileAddresses)
{
    TTree t;
    t.cd.JolietFS = true;
    pFileEntry big = t.AddFile(t.Root(), "BIG.DAT", u"big.dat", 5000);
    pFileEntry empty = t.AddFile(t.Root(), "EMPTY.DAT", u"empty.dat", 0);
    pFileEntry one = t.AddFile(t.Root(), "ONE.DAT", u"one.dat", 1);
    pFileEntry two = t.AddFile(t.Root(), "TWO.DAT", u"two.dat", 1);
    pFileEntry imported = t.AddFile(t.Root(), "OLD.DAT", u"old.dat", 4096);
    imported->Imported = true;
    imported->Address = 77;
    pFileEntry ref = t.AddFile(t.Root(), "SAME.DAT", u"same.dat", 1);
    ref->ReferenceEntry = two;
    pFileEntry chained = t.AddFile(t.Root(), "AGAIN.DAT", u"again.dat", 1);
    chained->ReferenceEntry = ref;
    // DataOwner follows ReferenceEntry through SAME.DAT to TWO.DAT, so a chain of references ends
    // at the entry that owns the data.
    EXPECT_EQ(&DataOwner(*chained), two);
    // Only 3 + 1 + 1 = 5 sectors of file data are allocated, because references share TWO.DAT's
    // sector.
    EXPECT_EQ(Prepare(t.cd), 150u + 5);
    EXPECT_EQ(big->Address, 0u);
    EXPECT_EQ(empty->Address, 0u);
    EXPECT_EQ(one->Address, 3u);
    EXPECT_EQ(two->Address, 4u);
    EXPECT_EQ(imported->Address, 77u);
    EXPECT_EQ(ref->Address, 4u);
    EXPECT_EQ(chained->Address, 4u);
    EXPECT_EQ(t.cd.FilesSize, 5u);
    EXPECT_EQ(t.cd.FirstDataSector, 150u);
    EXPECT_EQ(t.cd.TotalImageSize, 160u);
}

// Numbers go level by level, with a directory's children ordered by name: root 1, A 2, B 3. A's
// child D (4) then comes before B's child C (5), because parent numbers decide the order across
// parents.
TEST(Layout, PathTableNumbering)
{
    TTree t;
    pDirEntry b = t.AddDir(t.Root(), "B", u"b");
    pDirEntry a = t.AddDir(t.Root(), "A", u"a");
    pDirEntry c = t.AddDir(b, "C", u"c");
    pDirEntry d = t.AddDir(a, "D", u"d");
    Prepare(t.cd);
    EXPECT_EQ(t.Root()->number, 1);
    EXPECT_EQ(a->number, 2);
    EXPECT_EQ(b->number, 3);
    EXPECT_EQ(d->number, 4);
    EXPECT_EQ(c->number, 5);
    EXPECT_EQ(c->depth, 2);
    // Only the first five slots are compared, the used part of the table.
    const std::vector<pDirEntry> order(t.cd.PathTableEntries.begin(), t.cd.PathTableEntries.begin() + 5);
    EXPECT_EQ(order, (std::vector<pDirEntry>{t.Root(), a, b, d, c}));
    // Dirs keeps creation order, and the extents follow it.
    EXPECT_EQ(t.cd.Dirs[1].get(), b);
    // B was created first, so its extent comes before A's even though A is numbered first.
    EXPECT_LT(b->Address, a->Address);
}

TEST(Layout, PathTableWidthFollowsTheHierarchyNames)
{
    // A path table record is 8 bytes plus the name, padded to an even length, and the root takes
    // 10. The ISO table uses MUSICAL (8 + 7 + 1) or, under 1999, the long name Tune (8 + 4). The
    // Joliet table uses Tune in UTF-16, 8 + 8.
    for (const bool v1999 : {false, true}) {
        TTree t;
        t.cd.ISO9660v1999FS = v1999;
        t.cd.JolietFS = true;
        t.AddDir(t.Root(), "MUSICAL", u"Tune");
        Prepare(t.cd);
        EXPECT_EQ(t.cd.PathTableWidth, v1999 ? 10u + 8 + 4 : 10u + 8 + 7 + 1) << v1999;
        EXPECT_EQ(t.cd.PathTableWidthJ, 10u + 8 + 8);
    }
}

// The 43rd 46-byte record ends 2 bytes before the sector end; the 44th needs a second sector.
TEST(Layout, FortyThreeRecordsFitOneSector)
{
    // Each record is 33 fixed bytes plus the 12-character identifier plus one padding byte, 46 in
    // all. After the two 34-byte self and parent records, 68 + 43 * 46 = 2046, and a record that
    // does not fit starts the next sector.
    for (const int count : {43, 44}) {
        TTree t;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "FILE%04d.TXT", i % 10000);
            t.AddFile(t.Root(), name, std::u16string(name, name + 12), 1);
        }
        Prepare(t.cd);
        EXPECT_EQ(t.cd.RootDir->DirSize, count == 43 ? 2048 : 4096) << count;
    }
}

// The insertion rule, literally: each entry goes before the first placed one whose key is
// greater or equal.
std::vector<std::string> InsertionOrder(const std::vector<std::string>& keys)
{
    // Reference order: each key goes before the first placed key that is greater than or equal to
    // it after IsoUpper, so keys that compare equal end up in reverse arrival order.
    std::vector<std::string> placed;
    for (const std::string& k : keys) {
        auto at = std::find_if(placed.begin(), placed.end(), [&](const std::string& p) {
            std::string a = p, b = k;
            for (char& ch : a) ch = IsoUpper(ch);
            for (char& ch : b) ch = IsoUpper(ch);
            // Bytes are compared as unsigned, so char(0xE9) sorts after every ASCII letter.
            return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                [](char x, char y) { return Byte(x) < Byte(y); }) ||
                   a == b;
        });
        // When no placed key qualifies, find_if returns end() and the key is appended.
        placed.insert(at, k);
    }
    return placed;
}

TEST(Layout, EntryListSortMatchesTheInsertionRule)
{
    // A fixed seed keeps the rounds reproducible. The small alphabet and one to three characters
    // per key make exact duplicates and case-only duplicates frequent.
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'B', 'b', '_', '.', char(0xE9), 'Z'};
    for (int round = 0; round < 20; ++round) {
        TTree t;
        std::vector<std::string> keys;
        const int n = 1 + int(rng() % 300);
        for (int i = 0; i < n; ++i) {
            std::string k;
            const int len = 1 + int(rng() % 3);
            for (int j = 0; j < len; ++j) k += alphabet[rng() % sizeof alphabet];
            keys.push_back(k);
            // Each entry remembers its insertion index in its long name.
            t.AddFile(t.Root(), k.c_str(), std::u16string(1, char16_t(0x100 + i)), 0);
        }
        std::vector<std::string> expected = InsertionOrder(keys);
        // Sorts the root's list directly, with no Prepare, so only SortDirectoryRecords is tested.
        SortDirectoryRecords(*t.Root());
        std::vector<std::string> got;
        std::vector<int> index;
        for (pFileEntry e = t.Root()->Files; e; e = e->NextFile) {
            got.emplace_back(e->ShortName);
            // The single long-name unit minus 0x100 gives back the entry's creation index i.
            index.push_back(e->LongName[0] - 0x100);
        }
        ASSERT_EQ(got, expected);
        // Equal keys end in the reverse of their previous order.
        for (std::size_t i = 1; i < got.size(); ++i) {
            // Only byte-identical short names are checked for reversal; keys that differ only in
            // case also compare equal but are not checked here.
            if (got[i] == got[i - 1]) {
                EXPECT_GT(index[i - 1], index[i]);
            }
        }
        // The sort must also move LastFile to the new tail and end the list with null.
        EXPECT_EQ(t.Root()->LastFile->NextFile, nullptr);
        EXPECT_EQ(t.Root()->LastFile->ShortName, got.back());
    }
}

TEST(Layout, ListedAlphabetically)
{
    TTree t;
    t.AddFile(t.Root(), "b.txt", u"b.txt", 1);
    t.AddFile(t.Root(), "A.txt", u"A.txt", 1);
    t.AddFile(t.Root(), "c.txt", u"c.txt", 1);
    Prepare(t.cd);
    std::vector<std::string> ids;
    // Prepare upper-cases the identifiers in plain ISO mode and orders the records, so b.txt
    // becomes B.TXT and follows A.TXT.
    for (pFileEntry e = t.Root()->Files; e; e = e->NextFile) ids.push_back(e->IsoIdentifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

TEST(Layout, MultiExtentFileTakesSeveralRecordsAndConsecutiveSectors)
{
    constexpr std::int64_t k5GiB = 5LL << 30;
    // Even an empty file takes one record.
    EXPECT_EQ(ExtentCount(0), 1u);
    // Any length that fits 32 bits stays in one extent, and each further kMaxExtentBytes adds one.
    EXPECT_EQ(ExtentCount(0xFFFFFFFFLL), 1u);
    EXPECT_EQ(ExtentCount(0x100000000LL), 2u);
    EXPECT_EQ(ExtentCount(2LL * kMaxExtentBytes), 2u);
    EXPECT_EQ(ExtentCount(2LL * kMaxExtentBytes + 1), 3u);
    EXPECT_EQ(ExtentLength(k5GiB, 0), kMaxExtentBytes);
    // The last extent carries the remainder after the full ones.
    EXPECT_EQ(ExtentLength(k5GiB, 1), std::uint32_t(k5GiB - kMaxExtentBytes));

    TTree t;
    t.cd.JolietFS = true;
    pFileEntry huge = t.AddFile(t.Root(), "HUGE.BIN", u"huge.bin", k5GiB);
    pFileEntry after = t.AddFile(t.Root(), "AFTER.BIN", u"after.bin", 1);
    Prepare(t.cd);
    // 5 GiB / 2048 = 2621440 sectors, plus one for AFTER.BIN. Extents take consecutive sectors.
    EXPECT_EQ(t.cd.FilesSize, std::uint32_t(k5GiB / 2048) + 1);
    // AFTER.BIN sorts first among the records but was created second, so its data follows all of
    // HUGE.BIN.
    EXPECT_EQ(after->Address, std::uint32_t(k5GiB / 2048));
    (void)huge;
}

TEST(Layout, UdfFileStructuresDepthFirst)
{
    TTree t;
    t.cd.UDFBridge = true;
    pDirEntry a = t.AddDir(t.Root(), "A", u"a");
    pFileEntry x = t.AddFile(a, "X.TXT", u"x.txt", 10);
    pFileEntry y = t.AddFile(t.Root(), "Y.TXT", u"y.txt", 10);
    pFileEntry z = t.AddFile(t.Root(), "Z.TXT", std::u16string(200, u'z'), 10);
    Prepare(t.cd);
    const UDFBridgeInformation& u = t.cd.UDFBridgeInfo;
    const std::uint32_t s = u.RootDirectoryICB_LSAWRTSession;
    // Root file entry right after the header: UDF volume structures end at 258, ISO path tables
    // 259 and 260, directory extents 261 and 262.
    EXPECT_EQ(s, 263u);
    // root: FE, data (parent 40 + a 44 + y.txt 52 + 200 one-byte characters 240 = one sector);
    // then A: FE, data; X; then Y, Z.
    EXPECT_EQ(t.Root()->UDFDirInfo.InformationLength, 40 + 44 + 52 + 240);
    // The link count grows with subdirectories: 1 for an empty root above, 2 with A here.
    EXPECT_EQ(t.Root()->UDFDirInfo.FileLinkCount, 2);
    // Depth first: A's file entry and data follow the root's two sectors, X inside A comes next,
    // and then the root's own files Y and Z take one sector each.
    EXPECT_EQ(a->UDFDirInfo.DirICB_LSOffsetWRTSession, s + 2);
    EXPECT_EQ(a->UDFDirInfo.DirData_LSOffsetWRTSession, s + 3);
    EXPECT_EQ(x->UDFFileInfo.FileICB_LSOffsetWRTSession, s + 4);
    EXPECT_EQ(y->UDFFileInfo.FileICB_LSOffsetWRTSession, s + 5);
    EXPECT_EQ(z->UDFFileInfo.FileICB_LSOffsetWRTSession, s + 6);
    // 2 + 2 + 1 + 1 + 1 = 7 sectors, and file data starts right after them.
    EXPECT_EQ(u.NumberOfBlocksRequiredForFileDirStructures, 7u);
    // The root counts as one of the two directories.
    EXPECT_EQ(u.NumberOfDirectories, 2u);
    EXPECT_EQ(u.NumberOfFiles, 3u);
    EXPECT_EQ(t.cd.FirstDataSector, s + 7);
}

TEST(Layout, PrepareAgainAfterChangesRecomputesEverything)
{
    TTree t;
    t.cd.JolietFS = true;
    Prepare(t.cd);
    // Adding an entry clears Prepared, so the earlier layout no longer counts.
    t.AddFile(t.Root(), "A.TXT", u"a.txt", 3000);
    EXPECT_FALSE(t.cd.Prepared);
    // BuildHeader needs a current layout and leaves isom null without one.
    EXPECT_FALSE(BuildHeader(t.cd));
    EXPECT_EQ(t.cd.isom, nullptr);
    // 3000 bytes take 2 sectors, so 150 + 2.
    EXPECT_EQ(Prepare(t.cd), 152u);
    EXPECT_TRUE(BuildHeader(t.cd));
}

// A tree changed behind the layout's back must not yield a header that streams at wrong sectors.
TEST(Layout, BuildHeaderRefusesAHeaderThatDisagreesWithTheLayout)
{
    TTree t;
    t.cd.JolietFS = true;
    Prepare(t.cd);
    // 68 + 60 * 46 is well over 2048 bytes, so the root's records no longer fit the one-sector
    // extent that was planned.
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LATE%04d.TXT", i);
        t.AddFile(t.Root(), name, std::u16string(name, name + 12), 1);
    }
    // Sorts the records without a new layout, and forcing Prepared means only the layout check
    // inside BuildHeader can catch the change.
    SortTree(t.cd);
    t.cd.Prepared = true;  // as if the layout were still valid
    EXPECT_FALSE(BuildHeader(t.cd));
    ASSERT_FALSE(t.cd.Warnings.empty());
    EXPECT_NE(t.cd.Warnings.back().find(u"header layout mismatch"), std::u16string::npos);
    EXPECT_EQ(t.cd.isom, nullptr);
    // On refusal a warning is added, and both the header buffer and its size are reset.
    EXPECT_EQ(t.cd.IsoHeaderSize, 0);
}

// The directory extents are rendered as the header streams: records that no longer fill the
// extent the layout planned stop the stream instead of shifting what follows.
TEST(Layout, HeaderStreamStopsAtAnExtentThatDisagreesWithTheLayout)
{
    TTree t;
    t.cd.JolietFS = true;
    t.AddFile(t.Root(), "A.TXT", u"a.txt", 3000);
    Prepare(t.cd);
    ASSERT_TRUE(BuildHeader(t.cd));
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LATE%04d.TXT", i);
        t.AddFile(t.Root(), name, std::u16string(name, name + 12), 1);
    }
    SortTree(t.cd);
    // The extent is rendered during streaming, finds more records than its planned sector holds
    // and fails, so StreamedHeader returns nothing.
    EXPECT_TRUE(StreamedHeader(t.cd).empty());
}

TEST(Layout, DeepTreeHasNoDepthLimit)
{
    TTree t;
    t.cd.UDFBridge = true;
    t.cd.JolietFS = true;
    pDirEntry d = t.Root();
    // Each new directory is nested in the previous one, which gives a chain 3000 levels deep below
    // the root.
    for (int i = 0; i < 3000; ++i) d = t.AddDir(d, "DEEP", u"deep");
    Prepare(t.cd);
    EXPECT_EQ(d->depth, 3000);
    // One directory per level after the root's 1, so the deepest is number 3001.
    EXPECT_EQ(d->number, 3001);
    EXPECT_TRUE(BuildHeader(t.cd));
}

}  // namespace
}  // namespace kav::test
