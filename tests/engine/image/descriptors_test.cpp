/*
 * Checks the ISO 9660 header that TTree::Header builds: volume descriptors, path tables and root
 * records, read back one sector at a time through SectorOf. The sector numbers asserted below give
 * this layout with Joliet on: 16 holds the primary descriptor, 17 the supplementary one and 18 the
 * terminator. Sectors 19 to 22 hold the L and M path tables, first for ISO and then for Joliet,
 * and 23 and 24 hold the two root directories. Other cases move every sector number with
 * FirstWritableSector, add a version-two descriptor, convert and truncate labels, and spread a
 * path table over several sectors. The last case writes a whole image and hands it to isoinfo and
 * xorriso when they are installed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/image/FileTree.h"
#include "engine/image/IsoDescriptors.h"
#include "layout_tree.h"

namespace kav::test {
namespace {

// Copies n bytes from offset at into a vector, so that whole fields compare with EXPECT_EQ; at + n
// must lie within s.
std::vector<Byte> Bytes(std::span<const Byte> s, std::size_t at, std::size_t n)
{
    return {s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n)};
}

std::uint32_t Le32(std::span<const Byte> s, std::size_t at) { return GetLE32(AtC<4>(s, at)); }
std::uint32_t Be32(std::span<const Byte> s, std::size_t at) { return GetBE32(AtC<4>(s, at)); }
// ECMA-119 7.3.3: both halves must agree.
std::uint32_t Both32(std::span<const Byte> s, std::size_t at)
{
    // Both-endian fields store the little-endian copy first and the big-endian one 4 bytes later;
    // a mismatch is reported with its offset, and the little-endian value is returned either way.
    EXPECT_EQ(Le32(s, at), Be32(s, at + 4)) << "at " << at;
    return Le32(s, at);
}

TEST(Descriptors, PrimaryOfAnEmptyJolietImage)
{
    TTree t;
    t.cd.JolietFS = true;
    const auto image = t.Header();
    // Even an empty tree gives a 150-sector header, with a volume space size of 160.
    ASSERT_EQ(image.size(), 150u * 2048);
    const auto pvd = SectorOf(image, 16);
    EXPECT_EQ(Bytes(pvd, 0, 7), (std::vector<Byte>{1, 'C', 'D', '0', '0', '1', 1}));
    EXPECT_EQ(Both32(pvd, 80), 160u);
    // No escape sequence in the primary descriptor: readers would take it for a Joliet one.
    EXPECT_EQ(Bytes(pvd, 88, 3), (std::vector<Byte>{0, 0, 0}));
    EXPECT_EQ(GetLE16(AtC<2>(pvd, 128)), 2048);
    // Path table size 10: one root record of 8 fixed bytes, a one-byte identifier and one pad
    // byte.
    EXPECT_EQ(Both32(pvd, 132), 10u);
    // The L table location is stored little-endian only (19 = 0x13), and the M one big-endian only
    // (20 = 0x14).
    EXPECT_EQ(Bytes(pvd, 140, 4), (std::vector<Byte>{0x13, 0, 0, 0}));
    EXPECT_EQ(Bytes(pvd, 148, 4), (std::vector<Byte>{0, 0, 0, 0x14}));
    // The root record at 156 is 34 bytes long and points at sector 23 with one 2048-byte sector;
    // its flags byte, 2, marks a directory.
    EXPECT_EQ(pvd[156], 34);
    EXPECT_EQ(Both32(pvd, 156 + 2), 23u);
    EXPECT_EQ(Both32(pvd, 156 + 10), 2048u);
    EXPECT_EQ(pvd[156 + 25], 2);
    // Byte 881 is 1 here and 2 in the version-two descriptor tested below.
    EXPECT_EQ(pvd[881], 1);

    const auto svd = SectorOf(image, 17);
    EXPECT_EQ(Bytes(svd, 0, 7), (std::vector<Byte>{2, 'C', 'D', '0', '0', '1', 1}));
    // Only the supplementary descriptor carries the escape sequence, and its tables (21, 22) and
    // root (24) follow the ISO ones.
    EXPECT_EQ(Bytes(svd, 88, 3), (std::vector<Byte>{0x25, 0x2F, 0x40}));
    EXPECT_EQ(Le32(svd, 140), 21u);
    EXPECT_EQ(Be32(svd, 148), 22u);
    EXPECT_EQ(Both32(svd, 156 + 2), 24u);
    EXPECT_EQ(svd[881], 1);

    // Creation and modification dates: the volume's time in digits, offset 0; expiration and
    // effective dates not specified (all digits zero).
    const TSystemTime& v = t.cd.VolumeTime;
    char digits[40];
    // The expected digits are a four-digit year, then month, day, hour, minute, second and
    // hundredths (milliseconds divided by 10): 16 in all.
    std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%02u", unsigned(v.wYear), unsigned(v.wMonth),
                  unsigned(v.wDay), unsigned(v.wHour), unsigned(v.wMinute), unsigned(v.wSecond),
                  unsigned(v.wMilliseconds / 10));
    // Each date field is 17 bytes: 16 digits plus an offset byte of 0.
    std::vector<Byte> dated(digits, digits + 16), unset(16, Byte('0'));
    dated.push_back(0);
    unset.push_back(0);
    // A zeroed VolumeTime would turn the dated digits into all zeros, the same as unset, and the
    // date checks would prove nothing.
    EXPECT_GE(v.wYear, 2024);
    // The four date fields sit 17 bytes apart, at 813, 830, 847 and 864, in both descriptors.
    for (const auto& d : {pvd, svd})
        for (const auto& [at, want] : {std::pair{813, dated}, {830, dated}, {847, unset}, {864, unset}})
            EXPECT_EQ(Bytes(d, std::size_t(at), 17), want) << at;

    const auto term = SectorOf(image, 18);
    EXPECT_EQ(Bytes(term, 0, 7), (std::vector<Byte>{255, 'C', 'D', '0', '0', '1', 1}));

    // Path tables: the root record alone, L and M forms.
    EXPECT_EQ(Bytes(SectorOf(image, 19), 0, 10), (std::vector<Byte>{1, 0, 23, 0, 0, 0, 1, 0, 0, 0}));
    // The M form has the same record with extent 23 and parent 1 stored big-endian.
    EXPECT_EQ(Bytes(SectorOf(image, 20), 0, 10), (std::vector<Byte>{1, 0, 0, 0, 0, 23, 0, 1, 0, 0}));
    // The Joliet L table's root record points at the Joliet root, sector 24.
    EXPECT_EQ(Bytes(SectorOf(image, 21), 0, 10), (std::vector<Byte>{1, 0, 24, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(Descriptors, FirstWritableSectorMovesEverySectorNumberButNotTheSize)
{
    TTree t;
    t.cd.JolietFS = true;
    // 10000 is added to every stored sector number, while VDImageSize 5 adds only to the volume
    // size: 160 + 5.
    t.cd.FirstWritableSector = 10000;
    t.cd.VDImageSize = 5;
    t.AddDir(t.Root(), "SUB", u"sub");
    const auto image = t.Header();
    const auto pvd = SectorOf(image, 16);
    EXPECT_EQ(Both32(pvd, 80), 160u + 5);
    // With SUB added, the ISO tables stay at 19 and 20 plus 10000, but the Joliet root moves to 25
    // (10025) because SUB's ISO directory takes 24.
    EXPECT_EQ(Le32(pvd, 140), 10019u);
    EXPECT_EQ(Be32(pvd, 148), 10020u);
    EXPECT_EQ(Both32(pvd, 156 + 2), 10023u);
    const auto svd = SectorOf(image, 17);
    EXPECT_EQ(Le32(svd, 140), 10021u);
    EXPECT_EQ(Be32(svd, 148), 10022u);
    EXPECT_EQ(Both32(svd, 156 + 2), 10025u);
    // Path table records of the root and of SUB (extent 24 + 10000 in the ISO tables).
    EXPECT_EQ(Le32(SectorOf(image, 19), 2), 10023u);
    EXPECT_EQ(Le32(SectorOf(image, 19), 12), 10024u);
    EXPECT_EQ(Be32(SectorOf(image, 20), 12), 10024u);
    // The Joliet M table, at sector 22, gives SUB's Joliet directory as 26 + 10000.
    EXPECT_EQ(Be32(SectorOf(image, 22), 12), 10026u);
}

TEST(Descriptors, Iso9660v1999AddsAVersionTwoDescriptor)
{
    TTree t;
    t.cd.ISO9660v1999FS = true;
    const auto image = t.Header();
    const auto pvd = SectorOf(image, 16);
    // The primary descriptor carries no escape sequence here either, and neither does the
    // version-two descriptor.
    EXPECT_EQ(Bytes(pvd, 88, 3), (std::vector<Byte>{0, 0, 0}));
    const auto evd = SectorOf(image, 17);
    EXPECT_EQ(Bytes(evd, 0, 7), (std::vector<Byte>{2, 'C', 'D', '0', '0', '1', 2}));
    EXPECT_EQ(evd[881], 2);
    EXPECT_EQ(Bytes(evd, 88, 3), (std::vector<Byte>{0, 0, 0}));
    // Same path tables and root as the primary descriptor.
    EXPECT_EQ(Bytes(evd, 132, 58), Bytes(pvd, 132, 58));
    EXPECT_EQ(SectorOf(image, 18)[0], 255);
}

struct TLabelCase {
    const char16_t* label;
    std::vector<Byte> primary;  // first bytes of the primary volume identifier
    std::size_t primaryLength;  // bytes before the zeros
    std::size_t jolietUnits;    // UTF-16 units in the Joliet identifier
};

TEST(Descriptors, VolumeLabels)
{
    // ISO labels are uppercased and cut at 32 bytes, Joliet labels are cut at 16 UTF-16 units, and
    // an empty label leaves both fields zero.
    const TLabelCase cases[] = {
        {u"My Disc", {'M', 'Y', ' ', 'D', 'I', 'S', 'C'}, 7, 7},
        {u"abcdefghijklmnopqrstuvwxyz012345", {'A', 'B', 'C'}, 32, 16},
        {u"", {}, 0, 0},
    };
    for (const TLabelCase& c : cases) {
        TTree t;
        t.cd.JolietFS = true;
        SetVolumeLabelW(t.cd, c.label);
        const auto image = t.Header();
        const auto pvd = SectorOf(image, 16);
        const std::u16string label(c.label);
        EXPECT_EQ(Bytes(pvd, 40, c.primary.size()), c.primary);
        // Every byte of the 32-byte field after the label must be 0, not a space.
        for (std::size_t i = 0; i < 32; ++i) {
            if (i < c.primaryLength)
                EXPECT_NE(pvd[40 + i], 0) << i;
            else
                EXPECT_EQ(pvd[40 + i], 0) << i;
        }
        const auto svd = SectorOf(image, 17);
        for (std::size_t i = 0; i < 16; ++i) {
            // The Joliet field at 40 holds 16 big-endian units, 32 bytes; past the label every
            // unit is 0.
            const std::uint16_t expected = i < c.jolietUnits ? std::uint16_t(label[i]) : 0;
            EXPECT_EQ(GetBE16(AtC<2>(svd, 40 + 2 * i)), expected) << i;
        }
    }
}

TEST(Descriptors, PathTableRecords)
{
    TTree t;
    t.cd.JolietFS = true;
    pDirEntry photo = t.AddDir(t.Root(), "PHOTO", u"Photos_24");
    const auto image = t.Header();
    // The ISO record is 8 + 5 name bytes + 1 pad to reach an even length = 14, and the Joliet
    // record is 8 + 18 bytes for 9 units, already even, = 26; each is added to the root's 10.
    EXPECT_EQ(t.cd.PathTableWidth, 10u + 14);
    EXPECT_EQ(t.cd.PathTableWidthJ, 10u + 26);
    // ISO L: 5-character identifier and one padding byte.
    EXPECT_EQ(Bytes(SectorOf(image, 19), 10, 14),
              (std::vector<Byte>{5, 0, 24, 0, 0, 0, 1, 0, 'P', 'H', 'O', 'T', 'O', 0}));
    // ISO M: parent number 00 01.
    EXPECT_EQ(Bytes(SectorOf(image, 20), 16, 2), (std::vector<Byte>{0, 1}));
    // Joliet L: 9 characters, UCS-2 big-endian, no padding.
    const auto jl = SectorOf(image, 21);
    // The identifier length is in bytes: 9 units × 2 = 18.
    EXPECT_EQ(jl[10], 18);
    // The Joliet extent is the directory's AddressJ offset by file_and_dir_descriptor_extent_j.
    EXPECT_EQ(Le32(jl, 12), photo->AddressJ + t.cd.file_and_dir_descriptor_extent_j);
    EXPECT_EQ(Bytes(jl, 18, 4), (std::vector<Byte>{0, 'P', 0, 'h'}));
    // Byte 36 = 10 + 26 is past both records and must stay zero.
    EXPECT_EQ(jl[36], 0);
}

TEST(Descriptors, PathTableSpansSectors)
{
    TTree t;
    // Each name, DIR00000 to DIR00299, is 8 characters, so each record is 8 + 8 = 16 bytes with no
    // pad.
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "DIR%05d", i);
        t.AddDir(t.Root(), name, std::u16string(name, name + 8));
    }
    const auto image = t.Header();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(t.cd.PathTableWidth, 10u + 300 * 16);
    // The table's 10 + 300 × 16 = 4810 bytes need 3 sectors of 2048, so the M table starts 3
    // sectors after the L one; the name at 10 + 127 × 16 + 8 = 2050 lies in the second sector,
    // read as one run across the sector boundary.
    EXPECT_EQ(t.cd.path_table_extent_m, t.cd.PathTableExtentL + 3);
    // Record 129 (the 128th directory) starts at byte 10 + 127 x 16 of the table.
    EXPECT_EQ(Bytes(image, t.cd.PathTableExtentL * 2048 + 10 + 127 * 16 + 8, 8),
              (std::vector<Byte>{'D', 'I', 'R', '0', '0', '1', '2', '7'}));
}

// An independent reader must accept the header: write it with zero file data behind it.
std::string RunCommand(const std::string& command)
{
    std::string out;
    // popen runs the command through the shell and its output is read in 4096-byte chunks until
    // EOF; if it fails to start, the result is empty and the later find checks fail.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// command -v exits 0 only when the tool is found; its output is discarded.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A folder added with InsertDir, laid out, and written as an image (header, then each file's
// data at its sector; a large source stays sparse), judged by isoinfo and xorriso.
TEST(Descriptors, IndependentReadersAcceptTheImage)
{
    if (!Have("isoinfo") || !Have("xorriso")) GTEST_SKIP() << "isoinfo or xorriso not installed";
    namespace fs = std::filesystem;
    // The process id in the directory name keeps concurrent runs apart.
    const fs::path work = fs::temp_directory_path() / ("kav_layout_" + std::to_string(::getpid()));
    const fs::path src = work / "src";
    fs::create_directories(src / "Documents");
    const std::string text(5000, 'k');
    std::ofstream(src / "Documents" / "Read Me First.txt") << text;
    std::ofstream(src / "data") << "d";
    // The 150-character name and the '?' exercise the Joliet name shortening and character
    // replacement checked below.
    std::ofstream(src / (std::string(150, 'x') + ".txt")) << "long";
    std::ofstream(src / "what?.txt") << "odd";
    std::ofstream(src / "huge.bin").close();
    constexpr std::uintmax_t k5GiB = 5ull << 30;
    // resize_file grows the file to 5 GiB without writing data, so it stays sparse where the file
    // system allows.
    fs::resize_file(src / "huge.bin", k5GiB);

    TTree t;
    t.cd.JolietFS = true;
    SetVolumeLabelW(t.cd, u"Kav Test");
    // ASSERT_NE stops the test if InsertDir returns null for the source folder.
    ASSERT_NE(InsertDir(t.cd, "\\", src.c_str(), "*.*", true, false), nullptr);
    const auto header = t.Header();
    ASSERT_FALSE(header.empty());

    const fs::path iso = work / "image.iso";
    {
        std::ofstream out(iso, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        for (std::int32_t i = 0; i < t.cd.FileCounter; ++i) {
            const TFileEntry& e = *t.cd.Files[std::size_t(i)];
            // Directories, empty files and anything over 1 MiB are not copied, so the 5 GiB file's
            // sectors stay as holes made by the final resize.
            if (e.DirRecord || e.FileSize == 0 || e.FileSize > 1 << 20) continue;
            std::ifstream in(fs::path(std::u16string(e.Path)), std::ios::binary);
            std::vector<char> data(std::size_t(e.FileSize));
            in.read(data.data(), std::streamsize(data.size()));
            // Each file's data goes at sector FirstDataSector + Address, times 2048 bytes.
            out.seekp(std::streamoff(t.cd.FirstDataSector + e.Address) * 2048);
            out.write(data.data(), std::streamsize(data.size()));
        }
    }
    // The image is resized to the full TotalImageSize, the volume size that isoinfo is expected to
    // report.
    fs::resize_file(iso, std::uintmax_t(t.cd.TotalImageSize) * 2048);
    // Single quotes keep spaces in the path together for the shell.
    const std::string img = "'" + iso.string() + "'";

    const std::string d = RunCommand("isoinfo -d -i " + img + " 2>&1");
    EXPECT_NE(d.find("Volume id: KAV TEST"), std::string::npos) << d;
    EXPECT_NE(d.find("Volume size is: " + std::to_string(t.cd.TotalImageSize)), std::string::npos) << d;
    EXPECT_NE(d.find("Joliet with UCS level 1"), std::string::npos) << d;
    const std::string l = RunCommand("isoinfo -l -i " + img + " 2>&1");
    // The ISO tree shows shortened, uppercase names: Documents as DOCUME~1 and data as "DATA."
    // with an empty extension.
    EXPECT_NE(l.find("/DOCUME~1/"), std::string::npos) << l;
    EXPECT_NE(l.find("DATA."), std::string::npos) << l;
    const std::string j = RunCommand("isoinfo -J -l -i " + img + " 2>&1");
    EXPECT_NE(j.find("/Documents/"), std::string::npos) << j;
    EXPECT_NE(j.find("Read Me First.txt"), std::string::npos) << j;
    // In Joliet, the 150-character name is cut to 58 x's plus "~1.txt", and '?' is replaced by
    // '_'.
    EXPECT_NE(j.find(std::string(58, 'x') + "~1.txt"), std::string::npos) << j;
    EXPECT_NE(j.find("what_.txt"), std::string::npos) << j;

    // xorriso reads the Joliet tree: the multi-extent file whole, and file contents.
    const std::string x = RunCommand("xorriso -abort_on NEVER -indev " + img +
                                     " -find / -type f -exec lsdl -- 2>&1");
    // xorriso's lsdl listing must report the full 5 GiB size, so all extents of huge.bin are
    // joined.
    EXPECT_NE(x.find(std::to_string(k5GiB) + " "), std::string::npos) << x;
    EXPECT_NE(x.find("'/huge.bin'"), std::string::npos) << x;
    // Extracting the text file through xorriso and printing it must give back the 5000 bytes
    // copied into the image.
    EXPECT_EQ(RunCommand("xorriso -abort_on NEVER -indev " + img +
                         " -osirrox on -extract '/Documents/Read Me First.txt' '" + (work / "out.txt").string() +
                         "' >/dev/null 2>&1; cat '" + (work / "out.txt").string() + "'"),
              text);
    // On failure the work directory is left in place for inspection.
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace
}  // namespace kav::test
