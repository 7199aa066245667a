// Where an image goes and where one comes from: save-iso onto files, new names, FIFOs, device
// nodes, links, standard output, block devices and folders, judged by what `stat` says of the
// target afterwards and by independent readers of what arrived; burn-iso and the virtual
// drive's tool given things that are not images, or the drive's own disc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;
const std::string kCli = kBin + "/kavrello-cli";

// The kind of what a path itself is (a link is a link), or "missing".
std::string KindOf(const fs::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode)) return "char";
    if (S_ISBLK(st.st_mode)) return "block";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    return "other";
}

bool NoTemporaryLeft(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".part-") != std::string::npos) return false;
    return true;
}

class ImageTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kCli)) << kCli;
        WriteFile(src / "notes.txt", RandomBytes(3000, 1));
        WriteFile(src / "sub" / "data.bin", RandomBytes(150000, 2));
    }
    // save-iso of the sample folder; `rest` is the target and whatever follows it.
    TShellResult SaveIso(const std::string& rest) { return Shell(kCli + " save-iso " + Q(src) + " " + rest); }

    TScratchDir scratch{"kav-targets"};
    const fs::path dir = scratch.Path();
    const fs::path src = dir / "src";
};

// One row per kind of target: how it is set up, the command's end, what the target is
// afterwards, and where the image can be read (nothing when it went to a device).
TEST_F(ImageTargets, EachKindOfTargetGetsTheImageItsWay)
{
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        std::function<bool()> setUp;  // false: not possible here (skipped)
        fs::path target;              // empty: standard output
        std::string tail;             // what follows the target on the command line
        int status;
        std::string after;            // KindOf the target afterwards
        fs::path readBack;            // the image as it arrived, or empty
        std::string message;          // in the output, or empty
    };
    const fs::path regular = dir / "old.iso", fresh = dir / "new.iso", fifo = dir / "fifo", node = dir / "null",
                   nullLink = dir / "null-link", fullLink = dir / "full-link", folder = dir / "folder",
                   block = dir / "block", fromFifo = dir / "from-fifo.iso", piped = dir / "piped.iso";
    const Row rows[] = {
        {"regular file", [&] { WriteFile(regular, RandomBytes(4096, 3)); return true; }, regular, "", 0, "file", regular,
         ""},
        {"new name", [] { return true; }, fresh, "", 0, "file", fresh, ""},
        // The reader is bounded: a save that replaced the FIFO would leave it waiting.
        {"FIFO", [&] { return ::mkfifo(fifo.c_str(), 0600) == 0; }, fifo,
         " & timeout 60 cat " + Q(fifo) + " > " + Q(fromFifo) + "; wait $!", 0, "fifo", fromFifo, ""},
        {"character device", [&] { return root && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, node,
         "", 0, "char", {}, ""},
        {"link to a character device", [&] { fs::create_symlink("/dev/null", nullLink); return true; }, nullLink, "",
         0, "link", {}, ""},
        {"device that is full", [&] { fs::create_symlink("/dev/full", fullLink); return true; }, fullLink, "", 1,
         "link", {}, "cannot write " + fullLink.string() + ": No space left on device"},
        // Through a pipe (its status is the reader's; the messages are the next test's).
        {"standard output", [] { return true; }, {}, "- 2>/dev/null | cat > " + Q(piped), 0, "", piped, ""},
        {"folder", [&] { fs::create_directories(folder); return true; }, folder, "", 1, "folder", {},
         "cannot write " + folder.string() + ": Is a directory"},
        // A node of a device that does not exist: refused by its kind, and nothing could be
        // written even if it were not.
        {"block device", [&] { return root && ::mknod(block.c_str(), S_IFBLK | 0600, makedev(240, 77)) == 0; }, block,
         "", 1, "block", {}, "give --to-device"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.setUp()) {
            std::fprintf(stderr, "note: %s cannot be set up here (needs root), not checked\n", r.name);
            continue;
        }
        const TShellResult run = SaveIso((r.target.empty() ? "" : Q(r.target)) + r.tail);
        EXPECT_EQ(run.status, r.status) << run.output;
        if (!r.target.empty()) {
            EXPECT_EQ(KindOf(r.target), r.after);
        }
        if (!r.message.empty()) {
            EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
        }
        if (!r.readBack.empty()) {
            EXPECT_EQ(KindOf(r.readBack), "file");
            ExpectReadersAgree(r.readBack, src, dir / ("x-" + r.readBack.stem().string()));
        }
    }
    EXPECT_EQ(KindOf("/dev/null"), "char");
    EXPECT_TRUE(NoTemporaryLeft(dir));
}

// With "-" nothing but the image reaches standard output; a terminal or a file opened for
// appending is refused rather than written over.
TEST_F(ImageTargets, StandardOutputCarriesOnlyTheImage)
{
    const fs::path image = dir / "out.iso", messages = dir / "messages.txt";
    // In a subshell: the runner's own 2>&1 would otherwise send the messages into the image.
    const TShellResult run = Shell("(" + kCli + " save-iso " + Q(src) + " - --dedup > " + Q(image) + " 2> " + Q(messages) + ")");
    ASSERT_EQ(run.status, 0) << run.output;
    const TShellResult info = Shell("isoinfo -d -i " + Q(image));
    EXPECT_NE(info.output.find("Volume size is: " + std::to_string(fs::file_size(image) / 2048)), std::string::npos)
        << info.output;
    std::ifstream in(messages);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("identical files stored once"), std::string::npos) << text;
    EXPECT_NE(text.find("standard output: "), std::string::npos) << text;

    WriteFile(dir / "log.txt", std::vector<char>(10, 'x'));
    const TShellResult appended = Shell("(" + kCli + " save-iso " + Q(src) + " - >> " + Q(dir / "log.txt") + ")");
    EXPECT_EQ(appended.status, 1);
    EXPECT_NE(appended.output.find("opened for appending"), std::string::npos) << appended.output;
    EXPECT_EQ(fs::file_size(dir / "log.txt"), 10u);
}

// --to-device writes onto a block device; a loop device over a file stands in for a USB stick.
TEST_F(ImageTargets, ToDeviceWritesOntoABlockDevice)
{
    const fs::path backing = dir / "stick.img";
    {
        std::ofstream(backing).close();
        fs::resize_file(backing, 4u << 20);
    }
    const TShellResult attach = Shell("losetup -f --show " + Q(backing));
    if (attach.status != 0 || attach.output.rfind("/dev/loop", 0) != 0)
        GTEST_SKIP() << "no loop device here: " << attach.output;
    const std::string loop = attach.output.substr(0, attach.output.find('\n'));
    struct Detach {
        std::string device;
        ~Detach() { Shell("losetup -d " + device); }
    } detach{loop};
    const TShellResult refused = SaveIso(Q(loop));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("block device"), std::string::npos) << refused.output;
    const TShellResult run = SaveIso(Q(loop) + " --to-device");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(KindOf(loop), "block");
    Shell("sync");
    ExpectReadersAgree(backing, src, dir / "x-stick");
}

class ImageSources : public ImageTargets {
protected:
    void SetUp() override
    {
        ImageTargets::SetUp();
        ::setenv("KAVRELLO_VDRIVE_HOME", (dir / "home").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "10", 1);
    }
    TShellResult Tool(const std::string& args) { return Shell("timeout 30 " + kBin + "/kavrello-vdrive " + args); }
};

// What is not an image is refused by name and kind, the disc stays blank; the drive's tool
// neither reads without end nor waits for a writer.
TEST_F(ImageSources, WhatIsNotAnImageIsRefusedAsSuch)
{
    const fs::path empty = dir / "empty.iso", fifo = dir / "fifo.iso";
    std::ofstream(empty).close();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(Tool("insert --medium dvd+r").status, 0);
    const struct {
        fs::path image;
        std::string why;
    } rows[] = {
        {empty, "the file is empty, not an image"},
        {fifo, "it is a FIFO, not an image file"},
        {"/dev/zero", "it is a character device, not an image file"},
        {dir / "missing.iso", "No such file or directory"},
        {dir, "Is a directory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.image.string());
        const TShellResult burn = Shell("timeout 30 " + kCli + " burn-iso " + Q(r.image) + " --virtual");
        EXPECT_EQ(burn.status, 1) << burn.output;
        EXPECT_NE(burn.output.find("cannot burn " + r.image.string() + ": " + r.why), std::string::npos) << burn.output;
    }
    EXPECT_NE(Tool("state").output.find("status: blank"), std::string::npos);

    for (const std::string& image : {std::string("/dev/zero"), fifo.string()}) {
        const TShellResult insert = Tool("insert --medium dvd-rom --replace --image " + Q(image));
        EXPECT_EQ(insert.status, 1) << insert.output;
        EXPECT_NE(insert.output.find("not an image file"), std::string::npos) << insert.output;
    }
}

// export never writes over the drive's own disc, and over an existing file only with --force.
TEST_F(ImageSources, ExportKeepsTheDiscAndExistingFiles)
{
    const fs::path image = dir / "made.iso";
    ASSERT_EQ(SaveIso(Q(image)).status, 0);
    ASSERT_EQ(Tool("insert --medium dvd-rom --image " + Q(image)).status, 0);
    const fs::path data = dir / "home" / "vdrive0" / "disc.data";
    ASSERT_TRUE(fs::exists(data));
    for (const char* force : {"", " --force"}) {
        const TShellResult onto = Tool(std::string("export") + force + " " + Q(data));
        EXPECT_EQ(onto.status, 1) << onto.output;
        EXPECT_NE(onto.output.find("it is this drive's own disc"), std::string::npos) << onto.output;
    }
    const TShellResult self = Tool("insert --medium dvd-rom --replace --image " + Q(data));
    EXPECT_EQ(self.status, 1) << self.output;

    const fs::path out = dir / "out.iso";
    WriteFile(out, std::vector<char>(100, 'k'));
    const TShellResult kept = Tool("export " + Q(out));
    EXPECT_EQ(kept.status, 1) << kept.output;
    EXPECT_NE(kept.output.find("exists; give --force"), std::string::npos) << kept.output;
    EXPECT_EQ(fs::file_size(out), 100u);
    ASSERT_EQ(Tool("export --force " + Q(out)).status, 0);
    ExpectReadersAgree(out, src, dir / "x-out");
}

}  // namespace
}  // namespace kav::test
