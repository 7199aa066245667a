// Sources that cannot be read while the folder is scanned: the image is still written with what
// could be read, each missing source is named, and the exit status (3) says the image is not
// whole. Sources left out by rule (fifos, links to nothing or outside the folder) keep status 0.
// The tests run as root, who reads everything: the program runs as an unprivileged user instead.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace kav::test;

const std::string kBin = KAVRELLO_BIN_DIR;
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

class UnreadableSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !HaveTool("setpriv"))
            GTEST_SKIP() << "needs root and setpriv to run the program as a user who is refused";
        fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
        if (Shell(kAsNobody + "test -x " + Q(kBin + "/kavrello-cli")).status != 0)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user from " << kBin;
    }
    // Runs kavrello-cli as the unprivileged user.
    TShellResult Cli(const std::string& args) { return Shell(kAsNobody + Q(kBin + "/kavrello-cli") + " " + args); }

    TScratchDir scratch{"kav-unread"};
    const fs::path dir = scratch.Path();
};

void Chmod(const fs::path& p, fs::perms perms) { fs::permissions(p, perms, fs::perm_options::replace); }

TEST_F(UnreadableSources, SaveIsoWritesWhatCanBeReadAndSaysWhatIsMissing)
{
    const auto ok = RandomBytes(5000, 1);
    struct Case {
        std::string name;
        std::function<void(const fs::path& src, const fs::path& expected)> make;
        int status;
        std::vector<std::string> warned;  // paths below src named in a warning
    };
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    const Case cases[] = {
        {"unreadable file",
         [&](const fs::path& src, const fs::path&) {
             WriteFile(src / "locked.txt", RandomBytes(100, 2));
             Chmod(src / "locked.txt", fs::perms::none);
         },
         3, {"locked.txt"}},
        {"unreadable folder",
         [&](const fs::path& src, const fs::path& expected) {
             WriteFile(src / "closed" / "inner.txt", RandomBytes(100, 3));
             Chmod(src / "closed", fs::perms::none);
             fs::create_directories(expected / "closed");
         },
         3, {"closed"}},
        {"folder that can be listed but not entered",
         [&](const fs::path& src, const fs::path& expected) {
             WriteFile(src / "listed" / "inner.txt", RandomBytes(100, 4));
             Chmod(src / "listed", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
             fs::create_directories(expected / "listed");
         },
         3, {"listed/inner.txt"}},
        {"left out by rule",
         [&](const fs::path& src, const fs::path&) {
             WriteFile(dir / "outside.txt", RandomBytes(100, 5));
             fs::create_symlink(dir / "outside.txt", src / "out.txt");
             fs::create_symlink("nowhere", src / "dangling");
             ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0644), 0);
         },
         0, {"out.txt", "dangling", "fifo"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = dir / ("src" + std::to_string(n));
        const fs::path expected = dir / ("expected" + std::to_string(n));
        const fs::path out = dir / ("out" + std::to_string(n++));
        WriteFile(src / "ok.txt", ok);
        WriteFile(expected / "ok.txt", ok);
        c.make(src, expected);
        Chmod(src, readable);
        fs::create_directories(out);
        Chmod(out, fs::perms::all);

        const fs::path image = out / "image.iso";
        const TShellResult r = Cli("save-iso " + Q(src) + " " + Q(image) + " --fs joliet-udf");
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& name : c.warned)
            EXPECT_NE(r.output.find("\"" + (src / name).string() + "\""), std::string::npos) << name << "\n" << r.output;
        EXPECT_EQ(r.output.find("could not be read") != std::string::npos, c.status != 0) << r.output;
        ASSERT_TRUE(fs::exists(image)) << r.output;
        ExpectReadersAgree(image, expected, out / "read", "udf");
    }
}

// A burn with --verify counts the files that never reached the disc instead of calling the
// disc whole, and ends with status 3.
TEST_F(UnreadableSources, BurnVerifyCountsTheFilesLeftOut)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    Chmod(home, fs::perms::all);
    const std::string env = "KAVRELLO_VDRIVE_HOME=" + Q(home) + " KAVRELLO_VDRIVE_BUSY_MS=10 ";
    const TShellResult insert = Shell(env + Q(kBin + "/kavrello-vdrive") + " insert --medium dvd+r");
    ASSERT_EQ(insert.status, 0) << insert.output;
    Shell("chmod -R a+rwX " + Q(home));

    const fs::path src = dir / "src";
    WriteFile(src / "a.txt", RandomBytes(3000, 1));
    WriteFile(src / "b.txt", RandomBytes(3000, 2));
    WriteFile(src / "locked.txt", RandomBytes(3000, 3));
    Chmod(src / "locked.txt", fs::perms::none);
    const TShellResult r = Shell(env + kAsNobody + Q(kBin + "/kavrello-cli") + " burn " + Q(src) + " --virtual --verify");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("Verified 2 files: 0 failed, 1 left out (could not be read)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"" + (src / "locked.txt").string() + "\" could not be read"), std::string::npos)
        << r.output;
}

}  // namespace
