// kavrello-cli burn, erase, eject and load on the virtual drive (--virtual), in a throw-away
// drive home: the burnt disc is exported with the drive's tool and 7-Zip must extract the
// folder byte for byte; what cannot work is refused before anything is written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/integration/CliFixture.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;

class BurnCli : public TCliTest<> {
protected:
    BurnCli() : TCliTest("kav-burn-cli") {}
};

TEST_F(BurnCli, SampleFolderOnDvdPlusRIsReadBackWhole)
{
    const fs::path sample = fs::path(KAVRELLO_SOURCE_DIR) / "cli" / "sample-folder";
    Tool("insert --medium dvd+r");
    const TShellResult burn = Cli("burn " + Q(sample) + " --virtual --label SAMPLE");
    ASSERT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(burn.output.find("Burnt DVD+R"), std::string::npos) << burn.output;
    Tool("export " + Q(dir / "disc.iso"));
    ExpectReadersAgree(dir / "disc.iso", sample, dir);

    // Appendable afterwards; with --finalize the next burn closes it for good.
    EXPECT_EQ(Cli("burn " + Q(sample) + " --virtual --finalize").status, 0);
    const TShellResult closed = Cli("burn " + Q(sample) + " --virtual");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.output.find("takes no more data"), std::string::npos) << closed.output;
}

// --dedup stores the copies once and --verify reads every written file back: the summary
// counts the files checked, and the disc extracts whole.
TEST_F(BurnCli, DedupAndVerify)
{
    const fs::path src = dir / "src";
    const auto bytes = RandomBytes(200000, 21);
    WriteFile(src / "photo.jpg", bytes);
    WriteFile(src / "backup" / "photo copy.jpg", bytes);
    WriteFile(src / "notes.txt", RandomBytes(5000, 22));
    Tool("insert --medium dvd+r");
    const TShellResult burn = Cli("burn " + Q(src) + " --virtual --fs joliet-udf --dedup --verify");
    ASSERT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(burn.output.find("identical files stored once: 200704 bytes saved"), std::string::npos) << burn.output;
    EXPECT_NE(burn.output.find("Verified 2 files: 0 failed"), std::string::npos) << burn.output;
    Tool("export " + Q(dir / "disc.iso"));
    ExpectReadersAgree(dir / "disc.iso", src, dir, "udf");
}

TEST_F(BurnCli, WhatCannotWorkIsRefusedBeforeWriting)
{
    const fs::path src = dir / "src";
    fs::create_directories(src);
    std::ofstream(src / "small.txt") << "small\n";
    TShellResult r = Cli("burn " + Q(src) + " --virtual");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no medium"), std::string::npos) << r.output;

    // A sparse file larger than a CD: refused with the size it lacks, nothing written.
    Tool("insert --medium cd-r");
    fs::create_directories(dir / "big");
    {
        std::ofstream big(dir / "big" / "big.bin", std::ios::binary);
        big.seekp((800ll << 20) - 1);
        big.put('\0');
    }
    r = Cli("burn " + Q(dir / "big") + " --virtual");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("MB too much"), std::string::npos) << r.output;
    EXPECT_NE(Shell(kBin + "/kavrello-vdrive state").output.find("status: blank"), std::string::npos);

    r = Cli("erase --virtual");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not rewritable"), std::string::npos) << r.output;
    r = Cli("burn " + Q(src) + " --virtual --speed fast");
    EXPECT_EQ(r.status, 2) << r.output;
}

// A DVD-RAM holding a volume (its quick erase waits for no long command, so the test stays
// fast): after the erase no reader finds a volume on it. Then the tray opens and closes.
TEST_F(BurnCli, EraseEjectAndLoad)
{
    const fs::path sample = fs::path(KAVRELLO_SOURCE_DIR) / "cli" / "sample-folder";
    const fs::path image = dir / "sample.iso";
    ASSERT_EQ(Cli("save-iso " + Q(sample) + " " + Q(image)).status, 0);
    Tool("insert --medium dvd-ram --image " + Q(image));
    Tool("export " + Q(dir / "before.iso"));
    EXPECT_EQ(Shell("7z l " + Q(dir / "before.iso")).status, 0);

    const TShellResult erase = Cli("erase --virtual");
    ASSERT_EQ(erase.status, 0) << erase.output;
    EXPECT_NE(erase.output.find("Erased DVD-RAM (quick)"), std::string::npos) << erase.output;
    Tool("export " + Q(dir / "after.iso"));
    EXPECT_NE(Shell("7z l " + Q(dir / "after.iso")).status, 0);

    ASSERT_EQ(Cli("eject --virtual").status, 0);
    EXPECT_NE(Shell(kBin + "/kavrello-vdrive state").output.find("tray: open"), std::string::npos);
    const TShellResult r = Cli("burn " + Q(sample) + " --virtual");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no medium"), std::string::npos) << r.output;
    ASSERT_EQ(Cli("load --virtual").status, 0);
    EXPECT_NE(Shell(kBin + "/kavrello-vdrive state").output.find("tray: closed"), std::string::npos);
}

}  // namespace
}  // namespace kav::test
