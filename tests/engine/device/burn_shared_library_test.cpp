// Burning and erasing through the virtual drive's shared library, the way the programs reach
// it on a machine without optical drives. Discs go in and come out with the drive's tool while
// the library is not loaded (one process holds a drive at a time).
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

namespace kav {
namespace {

namespace fs = std::filesystem;

class SharedLibraryBurn : public ::testing::Test {
protected:
    fs::path home;

    void SetUp() override
    {
        char pattern[] = "/tmp/kav-burn-shared-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        ::setenv("KAVRELLO_VDRIVE_HOME", home.c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "20", 1);
        ::setenv("KAVRELLO_DRIVE_MAP", "", 1);  // no real drive takes part
        SetDriveTimeScale(1000);
    }
    void TearDown() override
    {
        SetDriveTimeScale(1);
        fs::remove_all(home);
    }

    int Run(const std::string& command)
    {
        const int rc = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void Tool(const std::string& args)
    {
        ASSERT_EQ(Run(std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home '" + home.string() + "' " + args), 0)
            << args;
    }

    static std::map<std::string, std::string> Tree(const fs::path& root)
    {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = fs::relative(it->path(), root).string();
            if (it->is_directory()) {
                files[rel + "/"] = "";
            } else {
                std::ifstream in(it->path(), std::ios::binary);
                files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return files;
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
        ASSERT_FALSE(burner.Device.UsingSPTI);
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
    fs::create_directories(src / "sub");
    std::ofstream(src / "hello.txt") << "hello, disc\n";
    std::ofstream(src / "sub" / "big.bin") << std::string(200000, 'x');
    Tool("insert --medium dvd+r");
    Burn(src, true);

    const fs::path image = home / "disc.iso";
    Tool("export '" + image.string() + "'");
    const fs::path out = home / "out";
    ASSERT_EQ(Run("7z x -y -o'" + out.string() + "' '" + image.string() + "'"), 0);
    EXPECT_EQ(Tree(out), Tree(src));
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
    ASSERT_GT(ExistingVolumeSize(burner.Device), 0u);
    ASSERT_TRUE(burner.EraseDisc(true));
    for (int i = 0; i < 60000 && (done.load() == 0 || burner.OperationRunning()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(burner.ComponentStatus(), csIdle);
    EXPECT_EQ(ExistingVolumeSize(burner.Device), 0u);
}

}  // namespace
}  // namespace kav
