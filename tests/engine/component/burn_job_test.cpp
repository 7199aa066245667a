// The burn job's parts that both front ends read the same way: the file-system choice (the
// command line's words and the window's list in one order) and the medium table.
#include <gtest/gtest.h>

#include "engine/component/MediumTable.h"
#include "engine/job/BurnJob.h"

using namespace kav;

namespace {

TEST(BurnJob, FileSystemWordsAndListEntriesSetTheSameFlags)
{
    struct TCase {
        const char* Word;
        int Entry;
        bool Iso1999, Joliet, Udf;
    };
    // The window's list: "ISO9660 file system", "JolietFileSystem", "UDF", "Joilet/UDF".
    const TCase cases[] = {
        {"iso9660", 0, true, false, false},
        {"joliet", 1, false, true, false},
        {"udf", 2, false, false, true},
        {"joliet-udf", 3, true, true, true},
    };
    TDiscBurner burner(nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Word);
        ASSERT_EQ(FileSystemsFromWord(c.Word), FileSystemsFromIndex(c.Entry));
        ApplyFileSystems(burner, *FileSystemsFromWord(c.Word));
        EXPECT_EQ(burner.ISO9660v1999FS(), c.Iso1999);
        EXPECT_EQ(burner.JolietFileSystem(), c.Joliet);
        EXPECT_EQ(burner.UDFBridge(), c.Udf);
    }
    EXPECT_FALSE(FileSystemsFromWord("hfs"));
    EXPECT_FALSE(FileSystemsFromIndex(-1));  // no entry selected: the flags stay
    EXPECT_FALSE(FileSystemsFromIndex(4));
}

TEST(BurnJob, MediumTableGivesBothNamesAndTheUnits)
{
    EXPECT_EQ(MediumNameOf(mtDVDPLUSRW), "DVDPLUSRW");
    EXPECT_STREQ(MediumWord(mtDVDPLUSRW), "DVD+RW");
    EXPECT_EQ(MediumNameOf(mtDDCDRW + 1), "");
    EXPECT_STREQ(MediumWord(TMedium(mtDDCDRW + 1)), "unknown medium");
    EXPECT_EQ(WriteCapability(mtCDROM), 0);
    EXPECT_EQ(WriteCapability(mtDVDRWSR), dcWriteDVDRW);
    EXPECT_DOUBLE_EQ(OneXKilobytes(mtBDRE), 4495.5);
    // 512 blocks of 2048 bytes: 1 MiB, 1.048576 MB.
    EXPECT_DOUBLE_EQ(BlocksToMiB(512), 1.0);
    EXPECT_DOUBLE_EQ(BlocksToMegabytes(512), 1.048576);
}

}  // namespace
