/*
 * Tests the El Torito boot support. SetBootImage accepts a file only when its size matches an
 * entry of kBootMedia; it then copies the path into BootImage and the size into BootImageSize, and
 * on rejection it leaves BootImage empty. BuildBootCatalog must produce a validation entry whose
 * words sum to zero. A header built through TTree::Header must place the boot record, the catalog
 * and the image at fixed sectors, with pointers offset by the session start. The fixture creates
 * sized files in a per-process temporary folder and removes the folder after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/image/ElTorito.h"
#include "layout_tree.h"

namespace kav::test {
namespace {

class BootImageFile : public ::testing::Test {
protected:
    // The process id in the folder name keeps concurrent test processes from sharing files or
    // deleting each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kav_eltorito_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Creates an empty file, then resize_file extends it with zero bytes. The size is part of the
    // name, so asking for the same size again truncates and reuses that file.
    std::string Make(std::uintmax_t size)
    {
        const auto p = dir / ("boot" + std::to_string(size) + ".img");
        std::ofstream(p, std::ios::binary).close();
        std::filesystem::resize_file(p, size);
        return p.string();
    }
};

TEST_F(BootImageFile, AcceptedSizesOnly)
{
    TTree t;
    // Every size listed in kBootMedia is accepted, and the path and size are copied into the disc
    // model.
    for (const TBootMedia& m : kBootMedia) {
        const std::string path = Make(std::uintmax_t(m.Size));
        EXPECT_TRUE(SetBootImage(t.cd, path.c_str())) << m.Size;
        EXPECT_STREQ(t.cd.BootImage, path.c_str());
        EXPECT_EQ(t.cd.BootImageSize, m.Size);
    }
    // Sizes just off the accepted ones, such as 2047 (one byte short of 2048) or 1474561 (one byte
    // over 1474560), are rejected. Each rejection empties BootImage even though the previous call
    // had set it.
    for (const std::uintmax_t size : {0u, 512u, 2047u, 4096u, 1474561u}) {
        const std::string path = Make(size);
        EXPECT_FALSE(SetBootImage(t.cd, path.c_str())) << size;
        EXPECT_EQ(t.cd.BootImage[0], 0);
    }
    // Neither a missing path nor a folder counts as a boot image.
    EXPECT_FALSE(SetBootImage(t.cd, (dir / "missing.img").c_str()));
    EXPECT_FALSE(SetBootImage(t.cd, dir.c_str()));  // a folder is no boot image
    EXPECT_TRUE(SetBootImage(t.cd, Make(2048).c_str()));
    // An empty path is accepted and clears the boot image, after a valid image has been set just
    // before.
    EXPECT_TRUE(SetBootImage(t.cd, ""));
    EXPECT_EQ(t.cd.BootImage[0], 0);
    EXPECT_TRUE(SetBootImage(t.cd, nullptr));
}

TEST(ElTorito, ValidationEntryChecksum)
{
    // A default tree gives fixed catalog content, so the checksum word at offset 28 is a fixed
    // value.
    std::array<Byte, 2048> s{};
    TTree t;
    BuildBootCatalog(s, t.cd);
    EXPECT_EQ(s[28], 0x2D);
    EXPECT_EQ(s[29], 0x79);
    std::uint16_t sum = 0;
    // Adds all sixteen little-endian words of the 32-byte validation entry, wrapping in 16 bits; a
    // correct checksum word makes the total zero.
    for (std::size_t i = 0; i < 32; i += 2) sum = std::uint16_t(sum + GetLE16(AtC<2>(std::span<const Byte>(s), i)));
    EXPECT_EQ(sum, 0);
}

// One boot image size with the expected catalog media type byte, sector count field and image
// length in 2048-byte sectors. For example, 1474560 / 2048 = 720 sectors, and the 2048-byte image
// counts as 4, that is 2048 / 512.
struct TBootCase {
    std::int32_t size;
    Byte mediaType;
    std::uint16_t sectorCount;
    std::uint32_t imageSectors;
};

TEST(ElTorito, RecordAndCatalogInTheHeader)
{
    const TBootCase cases[] = {
        {2048, 0, 4, 1}, {1228800, 1, 1, 600}, {1474560, 2, 1, 720}, {2949120, 3, 1, 1440},
    };
    for (const TBootCase& c : cases) {
        TTree t;
        t.cd.JolietFS = true;
        t.cd.FirstWritableSector = 5000;  // a later session: El Torito pointers are disc sectors
        std::strcpy(t.cd.BootImage, "boot.img");
        t.cd.BootImageSize = c.size;
        const auto image = t.Header();
        ASSERT_FALSE(image.empty());
        // Boot record right after the primary descriptor; Joliet descriptor and terminator follow.
        const auto br = SectorOf(image, 17);
        // Sector 17 follows the primary descriptor at 16. Type 0 marks a boot record, followed by
        // the standard identifier and, from byte 7, the boot system identifier.
        EXPECT_EQ(br[0], 0);
        EXPECT_EQ(std::string(br.begin() + 1, br.begin() + 6), "CD001");
        EXPECT_EQ(std::string(br.begin() + 7, br.begin() + 30), "EL TORITO SPECIFICATION");
        EXPECT_EQ(br[30], 0);
        EXPECT_EQ(SectorOf(image, 18)[0], 2);
        EXPECT_EQ(SectorOf(image, 19)[0], 255);
        // Catalog after the last directory extent: ISO root 24, Joliet root 25.
        EXPECT_EQ(t.cd.BootCatalogLocation, 26u);
        // The boot record points at the disc sector: session start 5000 plus catalog 26 gives
        // 5026.
        EXPECT_EQ(GetLE32(AtC<4>(br, 71)), 5026u);
        const auto cat = SectorOf(image, 26);
        EXPECT_EQ(cat[0], 1);
        EXPECT_EQ(std::string(cat.begin() + 4, cat.begin() + 23), "Vexor CD/DVD Burner");
        EXPECT_EQ(cat[30], 0x55);
        EXPECT_EQ(cat[31], 0xAA);
        // 0x88 marks the default entry as bootable; the next byte is the emulation type checked
        // per case.
        EXPECT_EQ(cat[32], 0x88);
        EXPECT_EQ(cat[33], c.mediaType);
        EXPECT_EQ(GetLE16(AtC<2>(cat, 38)), c.sectorCount);
        // The image starts at session sector 150, so the disc sector is 5000 + 150 = 5150.
        EXPECT_EQ(GetLE32(AtC<4>(cat, 40)), 5150u);
        // After the single default entry the rest of the catalog sector is zero.
        EXPECT_TRUE(std::all_of(cat.begin() + 44, cat.end(), [](Byte b) { return b == 0; }));
        EXPECT_EQ(t.cd.BootImageLocation, 150u);
        // File data starts right after the image, for example 150 + 720 = 870 for the 1474560-byte
        // case. The streamed header stays exactly 150 sectors, so the image is not part of it.
        EXPECT_EQ(t.cd.FirstDataSector, 150u + c.imageSectors);
        EXPECT_EQ(image.size(), 150u * 2048);
    }
}

}  // namespace
}  // namespace kav::test
