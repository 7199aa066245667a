#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/image/IsoDescriptors.h"
#include "layout_tree.h"

namespace kav::test {
namespace {

std::vector<Byte> Bytes(std::span<const Byte> s, std::size_t at, std::size_t n)
{
    return {s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n)};
}

std::uint32_t Le32(std::span<const Byte> s, std::size_t at) { return GetLE32(AtC<4>(s, at)); }
std::uint32_t Be32(std::span<const Byte> s, std::size_t at) { return GetBE32(AtC<4>(s, at)); }
// ECMA-119 7.3.3: both halves must agree.
std::uint32_t Both32(std::span<const Byte> s, std::size_t at)
{
    EXPECT_EQ(Le32(s, at), Be32(s, at + 4)) << "at " << at;
    return Le32(s, at);
}

TEST(Descriptors, PrimaryOfAnEmptyJolietImage)
{
    TTree t;
    t.cd.JolietFS = true;
    const auto image = t.Header();
    ASSERT_EQ(image.size(), 150u * 2048);
    const auto pvd = SectorOf(image, 16);
    EXPECT_EQ(Bytes(pvd, 0, 7), (std::vector<Byte>{1, 'C', 'D', '0', '0', '1', 1}));
    EXPECT_EQ(Both32(pvd, 80), 160u);
    // No escape sequence in the primary descriptor: readers would take it for a Joliet one.
    EXPECT_EQ(Bytes(pvd, 88, 3), (std::vector<Byte>{0, 0, 0}));
    EXPECT_EQ(GetLE16(AtC<2>(pvd, 128)), 2048);
    EXPECT_EQ(Both32(pvd, 132), 10u);
    EXPECT_EQ(Bytes(pvd, 140, 4), (std::vector<Byte>{0x13, 0, 0, 0}));
    EXPECT_EQ(Bytes(pvd, 148, 4), (std::vector<Byte>{0, 0, 0, 0x14}));
    EXPECT_EQ(pvd[156], 34);
    EXPECT_EQ(Both32(pvd, 156 + 2), 23u);
    EXPECT_EQ(Both32(pvd, 156 + 10), 2048u);
    EXPECT_EQ(pvd[156 + 25], 2);
    EXPECT_EQ(pvd[881], 1);

    const auto svd = SectorOf(image, 17);
    EXPECT_EQ(Bytes(svd, 0, 7), (std::vector<Byte>{2, 'C', 'D', '0', '0', '1', 1}));
    EXPECT_EQ(Bytes(svd, 88, 3), (std::vector<Byte>{0x25, 0x2F, 0x40}));
    EXPECT_EQ(Le32(svd, 140), 21u);
    EXPECT_EQ(Be32(svd, 148), 22u);
    EXPECT_EQ(Both32(svd, 156 + 2), 24u);
    EXPECT_EQ(svd[881], 1);

    const auto term = SectorOf(image, 18);
    EXPECT_EQ(Bytes(term, 0, 7), (std::vector<Byte>{255, 'C', 'D', '0', '0', '1', 1}));

    // Path tables: the root record alone, L and M forms.
    EXPECT_EQ(Bytes(SectorOf(image, 19), 0, 10), (std::vector<Byte>{1, 0, 23, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(SectorOf(image, 20), 0, 10), (std::vector<Byte>{1, 0, 0, 0, 0, 23, 0, 1, 0, 0}));
    EXPECT_EQ(Bytes(SectorOf(image, 21), 0, 10), (std::vector<Byte>{1, 0, 24, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(Descriptors, FirstWritableSectorMovesEverySectorNumberButNotTheSize)
{
    TTree t;
    t.cd.JolietFS = true;
    t.cd.FirstWritableSector = 10000;
    t.cd.VDImageSize = 5;
    t.AddDir(t.Root(), "SUB", u"sub");
    const auto image = t.Header();
    const auto pvd = SectorOf(image, 16);
    EXPECT_EQ(Both32(pvd, 80), 160u + 5);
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
    EXPECT_EQ(Be32(SectorOf(image, 22), 12), 10026u);
}

TEST(Descriptors, Iso9660v1999AddsAVersionTwoDescriptor)
{
    TTree t;
    t.cd.ISO9660v1999FS = true;
    const auto image = t.Header();
    const auto pvd = SectorOf(image, 16);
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
        for (std::size_t i = 0; i < 32; ++i) {
            if (i < c.primaryLength)
                EXPECT_NE(pvd[40 + i], 0) << i;
            else
                EXPECT_EQ(pvd[40 + i], 0) << i;
        }
        const auto svd = SectorOf(image, 17);
        for (std::size_t i = 0; i < 16; ++i) {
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
    EXPECT_EQ(t.cd.PathTableWidth, 10u + 14);
    EXPECT_EQ(t.cd.PathTableWidthJ, 10u + 26);
    // ISO L: 5-character identifier and one padding byte.
    EXPECT_EQ(Bytes(SectorOf(image, 19), 10, 14),
              (std::vector<Byte>{5, 0, 24, 0, 0, 0, 1, 0, 'P', 'H', 'O', 'T', 'O', 0}));
    // ISO M: parent number 00 01.
    EXPECT_EQ(Bytes(SectorOf(image, 20), 16, 2), (std::vector<Byte>{0, 1}));
    // Joliet L: 9 characters, UCS-2 big-endian, no padding.
    const auto jl = SectorOf(image, 21);
    EXPECT_EQ(jl[10], 18);
    EXPECT_EQ(Le32(jl, 12), photo->AddressJ + t.cd.file_and_dir_descriptor_extent_j);
    EXPECT_EQ(Bytes(jl, 18, 4), (std::vector<Byte>{0, 'P', 0, 'h'}));
    EXPECT_EQ(jl[36], 0);
}

TEST(Descriptors, PathTableSpansSectors)
{
    TTree t;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "DIR%05d", i);
        t.AddDir(t.Root(), name, std::u16string(name, name + 8));
    }
    const auto image = t.Header();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(t.cd.PathTableWidth, 10u + 300 * 16);
    EXPECT_EQ(t.cd.path_table_extent_m, t.cd.PathTableExtentL + 3);
    // Record 129 (the 128th directory) starts at byte 10 + 127 x 16 of the table.
    EXPECT_EQ(Bytes(image, t.cd.PathTableExtentL * 2048 + 10 + 127 * 16 + 8, 8),
              (std::vector<Byte>{'D', 'I', 'R', '0', '0', '1', '2', '7'}));
}

// An independent reader must accept the header: write it with zero file data behind it.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Descriptors, IsoinfoReadsTheHeader)
{
    if (std::system("command -v isoinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "isoinfo not installed";
    TTree t;
    t.cd.JolietFS = true;
    SetVolumeLabelW(t.cd, u"Kav Test");
    pDirEntry docs = t.AddDir(t.Root(), "DOCS", u"Documents");
    t.AddFile(docs, "README~1.TXT", u"Read Me First.txt", 5000);
    t.AddFile(t.Root(), "DATA.", u"data", 1);
    t.AddFile(t.Root(), "LONG~1.TXT", std::u16string(150, u'x') + u".txt", 3);
    t.AddFile(t.Root(), "ODD~1.TXT", u"what?.txt", 3);
    const auto header = t.Header();
    ASSERT_FALSE(header.empty());

    const auto path = std::filesystem::temp_directory_path() / ("kav_layout_" + std::to_string(::getpid()) + ".iso");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        const std::vector<char> zeros(2048, 0);
        for (std::uint32_t s = std::uint32_t(header.size() / 2048); s < t.cd.TotalImageSize; ++s)
            out.write(zeros.data(), 2048);
    }
    const std::string iso = path.string();
    const std::string d = RunCommand("isoinfo -d -i " + iso + " 2>&1");
    EXPECT_NE(d.find("Volume id: KAV TEST"), std::string::npos) << d;
    EXPECT_NE(d.find("Volume size is: 160"), std::string::npos) << d;
    EXPECT_NE(d.find("Joliet with UCS level 1"), std::string::npos) << d;
    const std::string l = RunCommand("isoinfo -l -i " + iso + " 2>&1");
    EXPECT_NE(l.find("/DOCS/"), std::string::npos) << l;
    EXPECT_NE(l.find("README~1.TXT"), std::string::npos) << l;
    EXPECT_NE(l.find("DATA."), std::string::npos) << l;
    const std::string j = RunCommand("isoinfo -J -l -i " + iso + " 2>&1");
    EXPECT_NE(j.find("/Documents/"), std::string::npos) << j;
    EXPECT_NE(j.find("Read Me First.txt"), std::string::npos) << j;
    EXPECT_NE(j.find(std::string(106, 'x') + ".txt"), std::string::npos) << j;
    EXPECT_NE(j.find("what_.txt"), std::string::npos) << j;
    if (!HasFailure()) std::filesystem::remove(path);
}

}  // namespace
}  // namespace kav::test
