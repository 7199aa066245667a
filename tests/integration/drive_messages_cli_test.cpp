// kavrello-cli on the virtual drive when things go wrong: an erase stopped by Ctrl-C says which
// blocks still hold old data; a drive held by another program, a disc whose description is
// damaged and a write error each read as what they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/integration/CliFixture.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;

class DriveMessagesCli : public TCliTest<> {
protected:
    DriveMessagesCli() : TCliTest("kav-msg-cli") {}
    void InsertSampleVolume(const std::string& medium)
    {
        const fs::path sample = fs::path(KAVRELLO_SOURCE_DIR) / "cli" / "sample-folder";
        ASSERT_EQ(Cli("save-iso " + Q(sample) + " " + Q(dir / "sample.iso")).status, 0);
        Tool("insert --medium " + medium + " --image " + Q(dir / "sample.iso"));
    }
};

// Ctrl-C while the drive overwrites a DVD-RAM (its quick erase, on a drive with a small buffer
// at the medium's speed): exit 130 and the blocks left named.
TEST_F(DriveMessagesCli, CtrlCDuringEraseSaysWhatIsLeft)
{
    Tool("create slow --buffer-kib 64 --write-speed-limit 2770");
    InsertSampleVolume("dvd-ram --drive slow");
    const fs::path out = dir / "erase.out";
    const fs::path commands = dir / "commands.log";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("KAVRELLO_VDRIVE_SIMULATE_SPEED", "1", 1);
        ::setenv("KAVRELLO_VDRIVE_LOG", commands.c_str(), 1);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const std::string cli = kBin + "/kavrello-cli";
        ::execl(cli.c_str(), cli.c_str(), "erase", "--virtual", "--drive", "W", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ctrl-C once the overwrite has begun.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream log(commands);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find("CDB 2A") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(out);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 130) << output;
    EXPECT_NE(output.find("Erase stopped: blocks "), std::string::npos) << output;
    EXPECT_NE(output.find("..4095 still hold old data"), std::string::npos) << output;
    EXPECT_EQ(output.find("Erased"), std::string::npos) << output;
}

TEST_F(DriveMessagesCli, DriveInUseDamagedDiscAndWriteErrorSayWhatTheyAre)
{
    Tool("insert --medium dvd+r");
    {
        // Another program has the drive (it holds the drive's lock).
        const fs::path lock = dir / "home" / "vdrive0" / "lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const TShellResult r = Cli("erase --virtual");
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("cannot erase: the drive is in use by another program"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("no medium"), std::string::npos) << r.output;
    }

    // A write error: the error text, then the sense in words with the block.
    const fs::path sample = fs::path(KAVRELLO_SOURCE_DIR) / "cli" / "sample-folder";
    const TShellResult burn = Shell("KAVRELLO_VDRIVE_WRITE_ERROR_LBA=40 " + kBin + "/kavrello-cli burn " + Q(sample) +
                                    " --virtual");
    EXPECT_EQ(burn.status, 1);
    EXPECT_NE(burn.output.find("Hardware Error 3072 \u2014 medium error: write error (3/0C/00) at block 40"),
              std::string::npos)
        << burn.output;

    // The drive cannot read the disc's description.
    std::ofstream(dir / "home" / "vdrive0" / "disc.meta", std::ios::trunc) << "damaged\n";
    const TShellResult r = Cli("erase --virtual");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot erase: the disc's description is damaged: medium format corrupted (3/31/00)"),
              std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace kav::test
