// kavrello-cli burn-video and save-iso --video with a DVD folder made by ffmpeg and dvdauthor:
// the image's files lie where genisoimage -dvd-video puts them (the IFOs' places, gaps kept),
// AUDIO_TS is there, other files of VIDEO_TS are not, and lsdvd reads the title.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

// Folder of the built programs; every command this file runs from the build starts with it.
const std::string kBin = KAVRELLO_BIN_DIR;

// File name -> extent of the files of an ISO 9660 image, by isoinfo.
std::map<std::string, long> Extents(const fs::path& image)
{
    std::map<std::string, long> extents;
    // Each line of the isoinfo listing is read on its own, so an entry spread over two lines would
    // not be found.
    std::istringstream lines(Shell("isoinfo -l -i " + Q(image)).output);
    // Only lines starting with '-' match, which are regular files; directory lines start with 'd',
    // so AUDIO_TS never shows up here. The first number in the brackets is the extent and the
    // second is dropped, and a trailing ";1" version is cut from the name. For example, a line
    // ending in "[    263 00]  VIDEO_TS.IFO;1" gives the entry VIDEO_TS.IFO -> 263.
    static const std::regex file(R"(^-.*\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, file)) extents[m[2]] = std::stol(m[1]);
    return extents;
}

// Each test gets a fresh scratch folder that holds a one-title DVD folder, plus a reference image
// genisoimage made from that folder.
class VideoCli : public ::testing::Test {
protected:
    // The members are set up in the order they are declared, so scratch must stay first: dir and
    // dvd are built from its path.
    TScratchDir scratch{"kav-video-cli"};
    fs::path dir = scratch.Path();
    fs::path dvd = dir / "dvd";

    void SetUp() override
    {
        // A missing tool skips the test rather than failing it.
        for (const char* tool : {"ffmpeg", "dvdauthor", "lsdvd", "genisoimage", "isoinfo"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs it)";
        ::setenv("KAVRELLO_VDRIVE_HOME", (dir / "home").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "10", 1);
        ::setenv("VIDEO_FORMAT", "PAL", 1);
        const fs::path mpg = dir / "title.mpg";
        // One second of 720x576 test pattern at 25 fps with a sine tone, encoded as PAL DVD MPEG.
        // -shortest cuts the file at the shorter stream, which is why lsdvd later reports a length
        // of 00:00:01.
        ASSERT_EQ(Shell("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=720x576:rate=25 -f lavfi -i "
                        "sine=duration=1 -target pal-dvd -shortest " + Q(mpg)).status, 0);
        // The title must be added first; the second run with -T then writes the table of contents,
        // VIDEO_TS.IFO.
        ASSERT_EQ(Shell("dvdauthor -o " + Q(dvd) + " -t " + Q(mpg)).status, 0);
        ASSERT_EQ(Shell("dvdauthor -o " + Q(dvd) + " -T").status, 0);
        // The reference is made before notes.txt exists, so it holds only the files dvdauthor
        // wrote.
        ASSERT_EQ(Shell("genisoimage -quiet -dvd-video -o " + Q(dir / "reference.iso") + " " + Q(dvd)).status, 0);
        // This stray file is added after the reference, so an image that wrongly picks it up fails
        // the count check in ExpectPlayable.
        std::ofstream(dvd / "VIDEO_TS" / "notes.txt") << "not for the disc\n";
    }

    // Extents are compared relative to VIDEO_TS.IFO, so both images may start their files at
    // different sectors as long as the gaps between files match. For example, with the reference
    // at 263 and 280 and ours at 300 and 317, both differences are 17 and the check passes.
    void ExpectPlayable(const fs::path& image)
    {
        const auto ours = Extents(image);
        const auto theirs = Extents(dir / "reference.iso");
        // Equal counts catch extra files such as notes.txt, and the lookups below catch missing
        // ones.
        ASSERT_EQ(ours.size(), theirs.size()) << Shell("isoinfo -l -i " + Q(image)).output;
        for (const auto& [name, extent] : theirs) {
            // This is an ASSERT so the loop stops before at() is called on a missing name.
            ASSERT_TRUE(ours.count(name)) << name;
            EXPECT_EQ(ours.at(name) - ours.at("VIDEO_TS.IFO"), extent - theirs.at("VIDEO_TS.IFO")) << name;
        }
        // Directories are listed with xorriso because the isoinfo parse above keeps only files,
        // and AUDIO_TS is empty.
        const TShellResult dirs = Shell("xorriso -indev " + Q(image) + " -find / -type d");
        EXPECT_NE(dirs.output.find("'/AUDIO_TS'"), std::string::npos) << dirs.output;
        // lsdvd must read the image as a DVD and find one title of one second.
        const TShellResult titles = Shell("lsdvd " + Q(image));
        EXPECT_EQ(titles.status, 0);
        EXPECT_NE(titles.output.find("Title: 01, Length: 00:00:01"), std::string::npos) << titles.output;
    }
};

// save-iso --video writes the image straight to a file.
TEST_F(VideoCli, SaveIsoVideoLaysTheFolderOutForPlayers)
{
    const TShellResult r = Shell(kBin + "/kavrello-cli save-iso --video " + Q(dvd) + " " + Q(dir / "video.iso"));
    ASSERT_EQ(r.status, 0) << r.output;
    ExpectPlayable(dir / "video.iso");
}

TEST_F(VideoCli, BurnVideoWritesAPlayableDisc)
{
    // A blank DVD+R goes into the virtual drive; burn-video writes to it and finalizes it, and
    // export then dumps the medium to disc.iso so the same checks can run on it.
    ASSERT_EQ(Shell(kBin + "/kavrello-vdrive insert --medium dvd+r").status, 0);
    const TShellResult r = Shell(kBin + "/kavrello-cli burn-video " + Q(dvd) + " --virtual --finalize");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(Shell(kBin + "/kavrello-vdrive export " + Q(dir / "disc.iso")).status, 0);
    ExpectPlayable(dir / "disc.iso");
}

// Each refusal must exit with status 1 and print its own message.
TEST_F(VideoCli, AFolderWithoutVideoTsOrWithDedupIsRefused)
{
    // The VIDEO_TS folder itself is passed instead of its parent.
    TShellResult r = Shell(kBin + "/kavrello-cli save-iso --video " + Q(dvd / "VIDEO_TS") + " " + Q(dir / "x.iso"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("holds no VIDEO_TS folder"), std::string::npos) << r.output;
    r = Shell(kBin + "/kavrello-cli save-iso --video --dedup " + Q(dvd) + " " + Q(dir / "x.iso"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("--dedup cannot be used"), std::string::npos) << r.output;
    // Without the table of contents the folder is no longer a valid DVD folder.
    fs::remove(dvd / "VIDEO_TS" / "VIDEO_TS.IFO");
    r = Shell(kBin + "/kavrello-cli save-iso --video " + Q(dvd) + " " + Q(dir / "x.iso"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("VIDEO_TS.IFO is missing"), std::string::npos) << r.output;
    // None of the three refused runs may leave a partial image behind.
    EXPECT_FALSE(fs::exists(dir / "x.iso"));
}

}  // namespace
}  // namespace kav::test
