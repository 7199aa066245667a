// Data written with WRITE (10) reads back with READ (10) and through an exported image.
#include "VdriveFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace kav::vdrive::test {
namespace {

using RoundTrip = VdriveTest;

// Fills 2048-byte blocks from a xorshift generator, so each seed gives its own repeatable pattern.
// The start value seed * constant + 1 is 1 for seed 0, so the generator does not start at zero.
std::vector<std::uint8_t> Pattern(std::size_t blocks, std::uint32_t seed)
{
    std::vector<std::uint8_t> d(blocks * 2048);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : d) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return d;
}

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(RoundTrip, WriteReadAndExportByteForByte)
{
    InsertDisc(MediumKind::DvdPlusR);
    const auto first = Pattern(32, 1), second = Pattern(17, 2);
    ASSERT_TRUE(Write(0, first).Good());
    ASSERT_TRUE(Write(32, second).Good());
    ASSERT_TRUE(Sync().Good());
    // 32 + 17 = 49 blocks were written, so blocks 0..48 read back and block 49 is past the
    // recorded area.
    const Answer back = Read(0, 49);
    ASSERT_TRUE(back.Good());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), back.Data.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), back.Data.begin() + first.size()));
    EXPECT_EQ(Read(49, 1).SenseText(), "5/21/00");  // nothing recorded there
    const std::string image = home + "/out.iso";
    ASSERT_TRUE(ExportImage("vdrive0", image).Ok());
    auto all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(FileBytes(image), all);
}

// Zeros written behind everything recorded take no room in the disc file, yet read back and
// export as zeros; zeros written over data replace it.
TEST_F(RoundTrip, ZerosStaySparseAndStillReplaceData)
{
    InsertOptions formatted;
    formatted.Formatted = true;
    InsertDisc(MediumKind::DvdPlusRw, formatted);
    const auto data = Pattern(32, 3), tail = Pattern(32, 4);
    const std::vector<std::uint8_t> zeros(32 * 2048, 0);
    ASSERT_TRUE(Write(0, data).Good());
    ASSERT_TRUE(Write(32, data).Good());
    // 512 writes of 32 blocks cover blocks 64..16447, which is 32 MiB of zeros behind the recorded
    // data.
    for (std::uint32_t lba = 64; lba < 64 + 32 * 512; lba += 32) ASSERT_TRUE(Write(lba, zeros).Good());  // 32 MiB
    ASSERT_TRUE(Write(64 + 32 * 512, tail).Good());
    // Overwrites the second copy of data, at blocks 32..63, with zeros that must replace it.
    ASSERT_TRUE(Write(32, zeros).Good());
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(Read(0, 32).Data, data);
    EXPECT_EQ(Read(32, 32).Data, zeros);
    EXPECT_EQ(Read(64 + 32 * 100, 32).Data, zeros);
    EXPECT_EQ(Read(64 + 32 * 512, 32).Data, tail);

    struct stat st {};
    ASSERT_EQ(::stat((home + "/vdrive0/disc.data").c_str(), &st), 0);
    // st_blocks counts the 512-byte units actually allocated; they stay under 8 MiB although the
    // data reaches past 32 MiB.
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t(8) << 20);

    const std::string image = home + "/out.iso";
    ASSERT_TRUE(ExportImage("vdrive0", image).Ok());
    auto all = data;
    // Resizing to 16448 blocks keeps data in blocks 0..31 and makes blocks 32..16447 zero, which
    // covers both the overwritten copy and the zero run.
    all.resize(std::size_t(64 + 32 * 512) * 2048, 0);
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_EQ(FileBytes(image), all);
}

}  // namespace
}  // namespace kav::vdrive::test
