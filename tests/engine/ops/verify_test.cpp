// Verification against the virtual drive: an image is built, recorded onto a disc in the drive,
// and the files are read back and compared with their sources.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "engine/component/DiscBurner.h"
#include "platform/FindFiles.h"
#include "tests/support/TestSupport.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

class Verify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KAVRELLO_BIN_DIR) / "libkavrello-vdrive.so"));
        ::setenv("KAVRELLO_VDRIVE_HOME", (home / "").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "30", 1);
        ::setenv("KAVRELLO_DRIVE_MAP", "", 1);
        burner.ClearAll();
        burner.OnWriteDone = [this](TObject*, std::uint8_t, bool failed) {
            written = true;
            writeFailed = failed;
        };
        burner.OnVerifyDone = [this](TObject*, std::uint8_t, std::int32_t fileId, bool failed) {
            if (fileId < 0) {
                ++ends;
                anyFailed = failed;
            } else {
                results[fileId] = failed;
            }
        };
    }

    pFileEntry AddFile(const std::string& name, const std::vector<char>& bytes)
    {
        test::WriteFile(src / name, bytes);
        return burner.InsertFileW(u"\\", WidePath((src / name).string()).c_str());
    }

    // The image of the tree, recorded as the disc of a formatted DVD+RW in the virtual drive.
    void Record()
    {
        burner.Prepare();
        const fs::path image = work / "disc.iso";
        ASSERT_TRUE(burner.BuildISOImage(image.string().c_str()));
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return written && !burner.OperationRunning(); },
                                                     std::chrono::seconds(60)));
        ASSERT_FALSE(writeFailed);
        const std::string tool = std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home " + test::Q(home) + " ";
        ASSERT_EQ(test::Shell(tool + "remove").status, 0);
        const auto insert = test::Shell(tool + "insert --medium dvd+rw --formatted --image " + test::Q(image));
        ASSERT_EQ(insert.status, 0) << insert.output;
        ASSERT_TRUE(burner.InitializeASPI(true, "", ""));
        ASSERT_TRUE(burner.SelectDevice(0));
    }

    void RunVerify(bool stopOnMismatch, bool everyFile)
    {
        results.clear();
        ends = 0;
        ASSERT_TRUE(burner.VerifyDisc(stopOnMismatch, everyFile));
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return ends > 0 && !burner.OperationRunning(); },
                                                     std::chrono::seconds(60)));
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(burner.ComponentStatus(), csIdle);
    }

    test::TScratchDir work{"kav-verify"};
    const fs::path home = work / "home";
    const fs::path src = work / "src";
    TComponent owner;
    TDiscBurner burner{&owner};
    bool written = false, writeFailed = false;
    std::map<std::int32_t, bool> results;
    int ends = 0;
    bool anyFailed = true;
};

// A clean disc passes every file (a 70,000-byte file is hashed over exactly its bytes, an empty
// one passes without a read); memory files are not checked; a source changed after the write
// fails, and only it.
TEST_F(Verify, EveryWrittenFileIsComparedWithItsSource)
{
    pFileEntry odd = AddFile("odd.bin", test::RandomBytes(70000, 1));
    pFileEntry big = AddFile("big.bin", test::RandomBytes(300000, 2));
    pFileEntry empty = AddFile("empty.txt", {});
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u'm';
    fd.nFileSizeLow = 5000;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    pFileEntry memory = burner.InsertMemoryFileW(
        u"\\", fd, [](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) { std::memset(b, 9, n); });
    ASSERT_TRUE(odd && big && empty && memory);
    Record();

    RunVerify(false, true);
    EXPECT_FALSE(anyFailed);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_FALSE(results.at(odd->Slot));
    EXPECT_FALSE(results.at(big->Slot));
    EXPECT_FALSE(results.at(empty->Slot));
    EXPECT_EQ(results.count(memory->Slot), 0u);
    EXPECT_EQ(burner.VerifyProgress(), burner.VerifySize());
    EXPECT_EQ(burner.VerifySize(), 35u + 147u);

    // Changed after the write (digests are kept between runs, so forget them as a new run would).
    test::WriteFile(src / "odd.bin", test::RandomBytes(70000, 3));
    odd->Hash.clear();
    big->Hash.clear();
    RunVerify(false, true);
    EXPECT_TRUE(anyFailed);
    EXPECT_TRUE(results.at(odd->Slot));
    EXPECT_FALSE(results.at(big->Slot));

    // Only failed files are reported when asked so; a source that has gone fails as well.
    fs::remove(src / "big.bin");
    big->Hash.clear();
    odd->Hash.clear();
    RunVerify(false, false);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(results.at(odd->Slot));
    EXPECT_TRUE(results.at(big->Slot));

    // StopOnMismatch ends at the first failed file; the final report still comes.
    odd->Hash.clear();
    RunVerify(true, true);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(anyFailed);
}

}  // namespace
}  // namespace kav
