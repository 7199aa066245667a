// Burning and erasing through the virtual drive's shared library, the way the programs reach
// it on a machine without optical drives. Discs go in and come out with the drive's tool while
// the library is not loaded (one process holds a drive at a time).
#include "tests/support/BurnerInternals.h"
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/Status.h"
#include "engine/component/DiscBurner.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/Waits.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

class SharedLibraryBurn : public ::testing::Test {
protected:
    TScratchDir scratch{"kav-burn-shared"};
    fs::path home = scratch.Path();

    void SetUp() override
    {
        ::setenv("KAVRELLO_VDRIVE_HOME", home.c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "20", 1);
        ::setenv("KAVRELLO_DRIVE_MAP", "", 1);  // no real drive takes part
        SetDriveTimeScale(1000);
    }
    void TearDown() override { SetDriveTimeScale(1); }

    void Tool(const std::string& args)
    {
        const TShellResult r = Shell(std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home " + Q(home) + " " + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.output;
    }

    // Burns the folder with a component of its own (no owner: the report comes on the writer
    // thread) and unloads the library again.
    void Burn(const fs::path& src, bool finalize)
    {
        TDiscBurner burner(nullptr);
        std::atomic<int> done{0};
        std::atomic<bool> failed{true};
        burner.OnWriteDone = [&](TObject*, std::uint8_t, bool WriteFailed) {
            failed = WriteFailed;
            done.fetch_add(1);
        };
        ASSERT_TRUE(burner.InitializeASPI(false, "", ""));
        ASSERT_FALSE(burner.UsingPassThrough());
        ASSERT_TRUE(burner.SelectDevice(0));
        burner.TestUnitReady();
        burner.SetFinalizeDisc(finalize);
        burner.ClearAll();
        ASSERT_NE(burner.InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
        burner.Prepare();
        ASSERT_TRUE(burner.Burn()) << burner.ErrorString();
        for (int i = 0; i < 60000 && (done.load() == 0 || burner.OperationRunning()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(done.load(), 1);
        EXPECT_FALSE(failed.load()) << burner.ErrorString();
    }
};

TEST_F(SharedLibraryBurn, FolderOnDvdPlusRIsReadBackWhole)
{
    const fs::path src = home / "src";
    MakeSampleFolder(src);
    Tool("insert --medium dvd+r");
    Burn(src, true);

    const fs::path image = home / "disc.iso";
    Tool("export " + Q(image));
    ExpectReadersAgree(image, src, home);
}

TEST_F(SharedLibraryBurn, QuickEraseOfDvdPlusRwLeavesNoVolume)
{
    const fs::path src = home / "src";
    fs::create_directories(src);
    std::ofstream(src / "file.txt") << "to be erased\n";
    Tool("insert --medium dvd+rw");
    Burn(src, false);

    TDiscBurner burner(nullptr);
    std::atomic<int> done{0};
    std::atomic<bool> failed{true};
    burner.OnEraseDone = [&](TObject*, std::uint8_t, bool EraseFailed) {
        failed = EraseFailed;
        done.fetch_add(1);
    };
    ASSERT_TRUE(burner.InitializeASPI(false, "", ""));
    ASSERT_TRUE(burner.SelectDevice(0));
    burner.TestUnitReady();
    ASSERT_GT(ExistingVolumeSize(TBurnerInternals::Device(burner)), 0u);
    ASSERT_TRUE(burner.EraseDisc(true));
    for (int i = 0; i < 60000 && (done.load() == 0 || burner.OperationRunning()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(burner.ComponentStatus(), csIdle);
    EXPECT_EQ(ExistingVolumeSize(TBurnerInternals::Device(burner)), 0u);
}

}  // namespace
}  // namespace kav::test
