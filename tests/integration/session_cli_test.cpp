// kavrello-cli on the virtual drive the way a new user goes: burn a folder, add a second
// folder as a new session (--append, --into), list the disc and read its label; burn an ISO
// image file and list it. xorriso reads the last session of the exported disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;

class SessionCli : public ::testing::Test {
protected:
    TScratchDir scratch{"kav-session-cli"};
    fs::path dir = scratch.Path();

    void SetUp() override
    {
        ::setenv("KAVRELLO_VDRIVE_HOME", (dir / "home").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "10", 1);
    }
    TShellResult Cli(const std::string& args) { return Shell(kBin + "/kavrello-cli " + args); }
    TShellResult Tool(const std::string& args) { return Shell(kBin + "/kavrello-vdrive " + args); }
};

TEST_F(SessionCli, AppendListAndLabel)
{
    const fs::path first = dir / "first", second = dir / "second";
    WriteFile(first / "notes.txt", RandomBytes(1000, 1));
    WriteFile(first / "photos" / "one.jpg", RandomBytes(70000, 2));
    WriteFile(second / "two.jpg", RandomBytes(5000, 3));
    WriteFile(second / "notes.txt", RandomBytes(10, 4));  // a newer notes.txt, not under --into

    ASSERT_EQ(Tool("insert --medium dvd+r").status, 0);
    const TShellResult one = Cli("burn " + Q(first) + " --virtual --label FIRST");
    ASSERT_EQ(one.status, 0) << one.output;
    const TShellResult two = Cli("burn " + Q(second) + " --virtual --append --into /photos/later --label SECOND");
    ASSERT_EQ(two.status, 0) << two.output;
    EXPECT_NE(two.output.find("session 1 imported"), std::string::npos) << two.output;

    const TShellResult ls = Cli("ls --virtual");
    ASSERT_EQ(ls.status, 0) << ls.output;
    for (const char* path : {"/notes.txt", "/photos/one.jpg", "/photos/later/two.jpg", "/photos/later/notes.txt"})
        EXPECT_NE(ls.output.find(path), std::string::npos) << path << "\n" << ls.output;
    const TShellResult ls1 = Cli("ls --virtual --session 1");
    EXPECT_EQ(ls1.output.find("two.jpg"), std::string::npos) << ls1.output;
    EXPECT_EQ(Cli("ls --virtual --session 7").status, 2);

    EXPECT_EQ(Cli("label --virtual").output, "SECOND\n");
    EXPECT_EQ(Cli("label --virtual --session 1").output, "FIRST\n");

    // xorriso at the last session: both folders, byte for byte.
    const fs::path expected = dir / "expected";
    fs::copy(first, expected, fs::copy_options::recursive);
    fs::copy(second, expected / "photos" / "later", fs::copy_options::recursive);
    ASSERT_EQ(Tool("export " + Q(dir / "disc.iso")).status, 0);
    if (HaveTool("xorriso")) {
        const TShellResult st = Tool("state");
        const auto at = st.output.find("track 2 session 2: start ");
        ASSERT_NE(at, std::string::npos) << st.output;
        const std::string start = st.output.substr(at + 25, st.output.find(' ', at + 25) - at - 25);
        const TShellResult x = Shell("xorriso -abort_on NEVER -osirrox on -load sbsector " + start + " -indev " +
                                     Q(dir / "disc.iso") + " -extract / " + Q(dir / "read"));
        ASSERT_EQ(x.status, 0) << x.output;
        fs::permissions(dir / "read", fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(ReadTree(dir / "read"), ReadTree(expected));
    }
}

TEST_F(SessionCli, BurnAndListAnImageFile)
{
    const fs::path src = dir / "src";
    WriteFile(src / "inside.bin", RandomBytes(9000, 5));
    const fs::path image = dir / "made.iso";
    ASSERT_EQ(Cli("save-iso " + Q(src) + " " + Q(image)).status, 0);

    const TShellResult ls = Cli("ls " + Q(image));
    ASSERT_EQ(ls.status, 0) << ls.output;
    EXPECT_NE(ls.output.find("9000"), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("/inside.bin"), std::string::npos) << ls.output;
    const TShellResult missing = Cli("ls " + Q(dir / "none.iso"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("none.iso"), std::string::npos) << missing.output;

    ASSERT_EQ(Tool("insert --medium dvd+r").status, 0);
    const TShellResult burn = Cli("burn-iso " + Q(image) + " --virtual");
    ASSERT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(Cli("ls --virtual").output.find("/inside.bin"), std::string::npos);
    // The disc holds data now: a second image would need its first sector.
    const TShellResult again = Cli("burn-iso " + Q(image) + " --virtual");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already holds data"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace kav::test
