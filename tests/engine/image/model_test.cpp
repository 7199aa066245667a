/*
 * Tests the disc model's lifecycle. ClearAll resets the tree to a lone root while options and the
 * volume label survive, and NewFileEntry and NewDirEntry register entries in the tables and clear
 * Prepared. The directory table stops at 65535 entries, and the narrow and wide volume labels are
 * kept in step and cut at 32 characters. TimeZoneDifferenceOf turns a zone's bias into 15-minute
 * units, and ClearAll reads it from the local zone.
 */
#include "engine/image/ImageModel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {
namespace {

TEST(ImageModel, ClearAllLeavesOnlyTheRoot)
{
    auto cd = std::make_unique<TCDFiles>();
    // An option and a label are set before clearing to check that ClearAll keeps them.
    cd->ReplaceFile = true;
    SetVolumeLabel(*cd, "KEEP");
    ClearAll(*cd);
    // These lines dirty the model with entries, a header buffer, a boot image and Prepared so that
    // the second ClearAll has state to reset.
    ASSERT_NE(NewFileEntry(*cd), nullptr);
    ASSERT_NE(NewDirEntry(*cd), nullptr);
    cd->isom = std::make_unique<std::uint8_t[]>(16);
    std::strcpy(cd->BootImage, "/boot.img");
    cd->IsoHeaderSize = 99;
    cd->Prepared = true;

    ClearAll(*cd);
    // Only the root is counted after clearing, and the file table is empty.
    EXPECT_EQ(cd->DirCounter, 1);
    EXPECT_EQ(cd->FileCounter, 0);
    ASSERT_NE(cd->RootDir, nullptr);
    EXPECT_EQ(cd->Dirs[0].get(), cd->RootDir);
    EXPECT_EQ(cd->PathTableEntries[0], cd->RootDir);
    // The root is its own parent.
    EXPECT_EQ(cd->RootDir->Parent, cd->RootDir);
    EXPECT_STREQ(cd->RootDir->ShortName, "ROOT_DIR");
    EXPECT_EQ(cd->RootDir->Files, nullptr);
    EXPECT_STREQ(cd->BootImage, "");
    EXPECT_EQ(cd->isom, nullptr);
    EXPECT_EQ(cd->IsoHeaderSize, 0);
    // Options and the label survive.
    EXPECT_TRUE(cd->ReplaceFile);
    EXPECT_STREQ(cd->VolumeLabel, "KEEP");
}

TEST(ImageModel, NewEntriesFillTheTablesAndClearPrepared)
{
    auto cd = std::make_unique<TCDFiles>();
    ClearAll(*cd);
    cd->Prepared = true;
    pFileEntry f = NewFileEntry(*cd);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(cd->Prepared);
    EXPECT_EQ(cd->Files[0].get(), f);
    // Slot is the entry's index in the Files table, 0 for the first entry.
    EXPECT_EQ(f->Slot, 0);
    EXPECT_TRUE(f->Path.empty());
    EXPECT_FALSE(f->mfcbFunction);
    cd->Prepared = true;
    pDirEntry d = NewDirEntry(*cd);
    EXPECT_FALSE(cd->Prepared);
    // The root is directory 1, so the first new one makes 2 and fills slot 1 of both tables.
    EXPECT_EQ(cd->DirCounter, 2);
    EXPECT_EQ(cd->Dirs[1].get(), d);
    EXPECT_EQ(cd->PathTableEntries[1], d);
}

TEST(ImageModel, FolderTableEndsAtThePathTablesLimit)
{
    // The path tables number folders with 16 bits: 65,535 folders, the root included.
    auto cd = std::make_unique<TCDFiles>();
    ClearAll(*cd);
    // 65534 new directories plus the root make 65535.
    for (int i = 1; i < 65535; ++i) ASSERT_NE(NewDirEntry(*cd), nullptr);
    // The next one is refused with null and the counter stays at 65535.
    EXPECT_EQ(NewDirEntry(*cd), nullptr);
    EXPECT_EQ(cd->DirCounter, 65535);
    // Clearing frees the table again.
    ClearAll(*cd);
    EXPECT_EQ(cd->DirCounter, 1);
    EXPECT_NE(NewDirEntry(*cd), nullptr);
}

TEST(ImageModel, VolumeLabelNarrowAndWideStayInStep)
{
    // A UTF-8 narrow charset fixes the bytes of the narrow label; it is reset at the end of the
    // test.
    SetNarrowCharset("UTF-8");
    auto cd = std::make_unique<TCDFiles>();
    SetVolumeLabel(*cd, "My Disc");
    EXPECT_EQ(std::u16string(cd->VolumeLabelW), u"My Disc");
    SetVolumeLabelW(*cd, u"Caf\u00e9");
    EXPECT_STREQ(cd->VolumeLabel, "Caf\xc3\xa9");

    // Longer than 32 characters: truncated, and never half a character in the narrow copy.
    SetVolumeLabelW(*cd, u"0123456789012345678901234567890\u00e9XYZ");
    // The wide copy keeps 32 units, ending with U+00E9. In UTF-8 that character needs two bytes,
    // 31 + 2 = 33 is over 32, so the narrow copy drops it whole.
    EXPECT_EQ(std::u16string(cd->VolumeLabelW), u"0123456789012345678901234567890\u00e9");
    EXPECT_STREQ(cd->VolumeLabel, "0123456789012345678901234567890");
    SetVolumeLabel(*cd, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij");
    // A 36-character narrow label is cut to 32, and the wide copy follows.
    EXPECT_STREQ(cd->VolumeLabel, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");
    EXPECT_EQ(std::u16string(cd->VolumeLabelW), u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");

    SetVolumeLabel(*cd, "");
    EXPECT_STREQ(cd->VolumeLabel, "");
    EXPECT_EQ(cd->VolumeLabelW[0], 0);
    SetVolumeLabelW(*cd, u"x");
    // A null wide label clears both copies, like an empty one.
    SetVolumeLabelW(*cd, nullptr);
    EXPECT_STREQ(cd->VolumeLabel, "");
    SetNarrowCharset({});
}

TEST(ImageModel, TimeZoneDifference)
{
    struct Case {
        std::int32_t bias, daylightBias;
        std::uint32_t id;
        std::int32_t expected;
    };
    const Case cases[] = {
        {-60, -60, TIME_ZONE_ID_DAYLIGHT, 8},    // Central Europe, summer
        {-60, -60, TIME_ZONE_ID_STANDARD, 4},    // Central Europe, winter
        {300, -60, TIME_ZONE_ID_STANDARD, -20},  // New York, winter
        {300, -60, TIME_ZONE_ID_DAYLIGHT, -16},  // New York, summer
        {-330, 0, TIME_ZONE_ID_UNKNOWN, 22},     // India
        {210, -60, TIME_ZONE_ID_STANDARD, -14},  // Newfoundland, winter: -3:30
        {50, 0, TIME_ZONE_ID_UNKNOWN, -4},       // -0:50 rounds down to -1:00
    };
    // The result is -(Bias, plus DaylightBias when daylight applies) / 15, rounded down. For
    // example, -60 + -60 = -120 minutes gives 8, and Bias 50 gives -50 / 15 = -3.33, which rounds
    // down to -4.
    for (const auto& c : cases) {
        TTimeZoneInformation tzi;
        tzi.Bias = c.bias;
        tzi.DaylightBias = c.daylightBias;
        EXPECT_EQ(TimeZoneDifferenceOf(tzi, c.id), c.expected) << c.bias << " " << c.id;
    }
    // ClearAll reads the local zone.
    ASSERT_TRUE(SetLocalTimeZone("Asia/Kolkata"));
    auto cd = std::make_unique<TCDFiles>();
    ClearAll(*cd);
    // -330 / 15 gives 330 / 15 = 22 quarter-hours.
    EXPECT_EQ(cd->TimeZoneDifference, 22);
    EXPECT_EQ(cd->TimeZoneInfo.Bias, -330);
    SetLocalTimeZone({});
}

}  // namespace
}  // namespace kav
