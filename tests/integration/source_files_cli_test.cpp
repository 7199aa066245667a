// What of a source folder reaches an image, judged by independent readers: symbolic links,
// special files, the source files' own times in the UDF tree, and the volume's dates and label.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace kav::test;

const std::string kCli = std::string(KAVRELLO_BIN_DIR) + "/kavrello-cli";

class SourceFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kCli)) << kCli; }

    TScratchDir scratch{"kav-src"};
    const fs::path dir = scratch.Path();
};

// Links inside the folder burn as their targets' content in every tree; links leading outside
// are left out with a warning naming them unless --follow-links is given; dangling and looping
// links and fifos are left out with a warning.
TEST_F(SourceFiles, LinksInsideOutsideDanglingAndLooping)
{
    const fs::path src = dir / "src";
    const auto a = RandomBytes(70000, 1), b = RandomBytes(3000, 2), secret = RandomBytes(500, 3),
               inner = RandomBytes(700, 4);
    WriteFile(src / "a.bin", a);
    WriteFile(src / "sub" / "b.bin", b);
    WriteFile(dir / "outside" / "secret.bin", secret);
    WriteFile(dir / "outside" / "dir" / "inner.bin", inner);
    fs::create_symlink("a.bin", src / "in_file.bin");
    fs::create_directory_symlink("sub", src / "in_dir");
    fs::create_symlink(dir / "outside" / "secret.bin", src / "out_file.bin");
    fs::create_directory_symlink("../outside/dir", src / "out_dir");
    fs::create_symlink("nowhere", src / "dangling");
    fs::create_symlink("loop2", src / "loop1");
    fs::create_symlink("loop1", src / "loop2");
    ASSERT_EQ(mkfifo((src / "fifo").c_str(), 0600), 0);

    struct Case {
        bool follow;
        std::vector<std::string> warned, quiet;
    };
    for (const Case& c : {Case{false, {"out_file.bin", "out_dir", "dangling", "loop1", "loop2", "fifo"}, {}},
                          Case{true, {"dangling", "loop1", "loop2", "fifo"}, {"out_file.bin", "out_dir"}}}) {
        SCOPED_TRACE(c.follow);
        const fs::path expected = dir / (c.follow ? "expected-follow" : "expected");
        WriteFile(expected / "a.bin", a);
        WriteFile(expected / "sub" / "b.bin", b);
        WriteFile(expected / "in_file.bin", a);
        WriteFile(expected / "in_dir" / "b.bin", b);
        if (c.follow) {
            WriteFile(expected / "out_file.bin", secret);
            WriteFile(expected / "out_dir" / "inner.bin", inner);
        }
        const fs::path image = dir / (c.follow ? "follow.iso" : "links.iso");
        const TShellResult r = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs joliet-udf" +
                                     (c.follow ? " --follow-links" : ""));
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string& name : c.warned)
            EXPECT_NE(r.output.find((src / name).string() + "\" is "), std::string::npos) << name << "\n" << r.output;
        for (const std::string& name : c.quiet)
            EXPECT_EQ(r.output.find((src / name).string() + "\" is "), std::string::npos) << name << "\n" << r.output;
        const fs::path out = dir / (c.follow ? "read-follow" : "read");
        ExpectReadersAgree(image, expected, out, "udf");
        ExpectReadersAgree(image, expected, out / "joliet", "iso", false);
    }
}

// Each UDF File Entry carries its source's modification, access and attribute-change times;
// the root, which has no source, carries the burn's time.
TEST_F(SourceFiles, UdfFileEntriesCarryTheSourcesTimes)
{
    const fs::path src = dir / "src";
    WriteFile(src / "old.txt", RandomBytes(100, 1));
    WriteFile(src / "folder" / "inner.txt", RandomBytes(100, 2));
    // 2001-02-03 04:05:06.5 modified, 2002-03-04 05:06:07 read (UTC).
    const timeval times[2] = {{1015218367, 0}, {981173106, 500000}};
    ASSERT_EQ(utimes((src / "old.txt").c_str(), times), 0);
    ASSERT_EQ(utimes((src / "folder").c_str(), times), 0);
    const fs::path image = dir / "times.iso";
    const TShellResult r = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs udf");
    ASSERT_EQ(r.status, 0) << r.output;
    const TShellResult list = Shell("TZ=UTC 7z l -slt -tudf " + Q(image));
    ASSERT_EQ(list.status, 0) << list.output;
    for (const std::string path : {"old.txt", "folder"}) {
        const std::size_t at = list.output.find("Path = " + path + "\n");
        ASSERT_NE(at, std::string::npos) << list.output;
        const std::string block = list.output.substr(at, list.output.find("\n\n", at) - at);
        EXPECT_NE(block.find("Modified = 2001-02-03 04:05:06.5"), std::string::npos) << block;
        EXPECT_NE(block.find("Accessed = 2002-03-04 05:06:07"), std::string::npos) << block;
    }
    // inner.txt was just written: not the 2001 of its folder.
    const std::size_t inner = list.output.find("Path = folder/inner.txt\n");
    ASSERT_NE(inner, std::string::npos);
    EXPECT_EQ(list.output.substr(inner, list.output.find("\n\n", inner) - inner).find("2001-"), std::string::npos);
}

// The primary volume descriptor is dated: blkid derives the volume's UUID from those dates and
// shows it beside the label, as it does for other mastering tools' images.
TEST_F(SourceFiles, BlkidShowsTheVolumesUuidAndLabel)
{
    if (!HaveTool("blkid"))
        GTEST_SKIP() << "blkid missing";
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", RandomBytes(10, 1));
    for (const std::string fsChoice : {"joliet", "joliet-udf"}) {
        SCOPED_TRACE(fsChoice);
        const fs::path image = dir / (fsChoice + ".iso");
        ASSERT_EQ(Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs " + fsChoice + " --label DATED").status, 0);
        const TShellResult b = Shell("blkid -p -o export " + Q(image));
        EXPECT_EQ(b.status, 0) << b.output;
        EXPECT_NE(b.output.find("LABEL=DATED\n"), std::string::npos) << b.output;
        const std::size_t uuid = b.output.find("\nUUID=");
        ASSERT_NE(uuid, std::string::npos) << b.output;
        if (fsChoice == "joliet") {
            // ISO 9660's UUID is the modification date, YYYY-MM-DD-HH-MM-SS-CC, of this century.
            EXPECT_EQ(b.output.substr(uuid + 6, 2), "20") << b.output;
            EXPECT_EQ(b.output.find('\n', uuid + 1) - (uuid + 6), 22u) << b.output;
        }
        // With the UDF bridge blkid names the UDF volume; the ISO 9660 volume stays dated.
        const TShellResult pvd = Shell("xorriso -indev " + Q(image) + " -pvd_info");
        for (const std::string line : {"Creation Time: 20", "Modif. Time  : 20", "Expir. Time  : 0000000000000000\n",
                                       "Eff. Time    : 0000000000000000\n"})
            EXPECT_NE(pvd.output.find(line), std::string::npos) << line << "\n" << pvd.output;
    }
}

}  // namespace
