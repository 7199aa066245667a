// The field's burning programs against the virtual drive through "kavrello-vdrive run": each
// burns onto the media it supports in its default mode and in session/disc at once, and an
// independent reader judges the disc; xorriso and growisofs append sessions and read them back
// through the drive; kavrello-cli sees the same drive through its SG_IO route; a burn killed
// midway leaves a disc that loads. Programs that are missing are skipped with a message.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Build directory holding the tool, the preload library and the CLI.
const std::string kBin = KAVRELLO_BIN_DIR;

bool Have(const std::string& program)
{
    // command -v succeeds for a program on PATH or a shell built-in; any other status counts as
    // missing.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own home, sample trees and environment. Commands run through Shell, or
// through Burn when they must see /dev/sr0 as served by the virtual drive.
class Run : public ::testing::Test {
protected:
    fs::path home;

    void SetUp() override
    {
        char pattern[] = "/tmp/kavrello-vdrive-run-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        // Long operations end at once: the programs' polling is what the run would wait for.
        setenv("KAVRELLO_VDRIVE_BUSY_MS", "0", 1);
        // The run process's socket folder lives here too: a killed run leaves nothing behind.
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        // Fails at once if the tool or the preload library has not been built.
        ASSERT_TRUE(fs::exists(kBin + "/kavrello-vdrive") && fs::exists(kBin + "/libkavrello-vdrive-preload.so"));
        fs::create_directories(home / "tree/sub");
        std::ofstream(home / "tree/a.txt") << "first session\n";
        std::string bytes(300000, '\0');
        // Bytes cycle through 0..250, so the tree holds a binary file that is the same in every
        // run.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7919 % 251);
        std::ofstream(home / "tree/sub/b.bin", std::ios::binary) << bytes;
        fs::create_directories(home / "more");
        std::ofstream(home / "more/c.txt") << "second session\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // A shell command; its exit status, output in `out`.
    int Shell(const std::string& command, std::string* out = nullptr)
    {
        const fs::path log = home / "out.txt";
        // Output goes to out.txt in the home, and each call overwrites it.
        const int rc = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
        if (out) *out = ReadFile(log);
        // Returns -1 when the shell did not exit normally.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Tool() const { return kBin + "/kavrello-vdrive --home '" + home.string() + "' "; }
    int Burn(const std::string& program, std::string* out)
    {
        // run starts the program with /dev/sr0 answered by this home's virtual drive.
        return Shell(Tool() + "run -- " + program, out);
    }
    std::string Image()
    {
        const fs::path image = home / "image.iso";
        // The image is built on first use and reused within the test, and xorriso must be present
        // to build it.
        if (!fs::exists(image)) {
            EXPECT_EQ(Shell("xorriso -as mkisofs -R -J -V IMAGE -o '" + image.string() + "' '" + (home / "tree").string() + "'"), 0);
        }
        return image.string();
    }
    // The disc as the drive exported it starts with the image and has only zeros after it
    // (a reservation or a track is padded to its unit).
    void ExpectDiscHoldsImage(const std::string& image)
    {
        const fs::path disc = home / "disc.iso";
        ASSERT_EQ(Shell(Tool() + "export '" + disc.string() + "'"), 0);
        const std::string want = ReadFile(image), got = ReadFile(disc);
        ASSERT_GE(got.size(), want.size());
        EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
        // Anything after the image must be zero padding.
        EXPECT_EQ(got.find_first_not_of('\0', want.size()), std::string::npos);
    }
    // xorriso extracts the tree of `source` (the node, through the drive, or an image file).
    void ExpectTrees(const std::string& source, const std::vector<std::pair<std::string, std::string>>& trees, bool viaDrive)
    {
        // The extraction folder is cleared first, so files left by an earlier extraction cannot
        // make a diff pass.
        const fs::path out = home / "extracted";
        fs::remove_all(out);
        const std::string extract = "xorriso -indev '" + source + "' -osirrox on -extract / '" + out.string() + "'";
        std::string text;
        // With viaDrive, xorriso runs under run and reads /dev/sr0; otherwise it reads the image
        // file directly. The diff below skips "more", so the root compares equal to the first
        // tree.
        ASSERT_EQ(viaDrive ? Burn(extract, &text) : Shell(extract, &text), 0) << text;
        // The root also holds the directories of later sessions.
        for (const auto& [disc, local] : trees)
            EXPECT_EQ(Shell("diff -r -x more '" + (home / local).string() + "' '" + (out / disc).string() + "'", &text), 0)
                << text;
    }
};

struct Case {
    const char* Name;
    const char* Program;  // what must be installed
    const char* Medium;
    // The command must contain the placeholder, because replace throws when find returns npos.
    const char* Command;  // IMG stands for the image
};

class ImageBurn : public Run, public ::testing::WithParamInterface<Case> {};

TEST_P(ImageBurn, DiscEqualsTheImage)
{
    const Case& c = GetParam();
    if (!Have(c.Program)) GTEST_SKIP() << c.Program << " is not installed (scripts/install-deps.sh)";
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string image = Image();
    ASSERT_EQ(Shell(Tool() + "insert --medium " + c.Medium), 0);
    std::string command = c.Command, out;
    command.replace(command.find("IMG"), 3, image);
    ASSERT_EQ(Burn(command, &out), 0) << out;
    ExpectDiscHoldsImage(image);
}

// The lambda makes each case's Name its test name.
INSTANTIATE_TEST_SUITE_P(
    Programs, ImageBurn,
    ::testing::Values(Case{"cdrskin_cd_r_session_at_once", "cdrskin", "cd-r", "cdrskin dev=/dev/sr0 -sao IMG"},
                      Case{"cdrskin_cd_rw_track_at_once", "cdrskin", "cd-rw", "cdrskin dev=/dev/sr0 -tao blank=as_needed IMG"},
                      Case{"cdrskin_dvd_r_disc_at_once", "cdrskin", "dvd-r", "cdrskin dev=/dev/sr0 -sao IMG"},
                      Case{"cdrskin_dvd_rw", "cdrskin", "dvd-rw", "cdrskin dev=/dev/sr0 blank=as_needed IMG"},
                      Case{"cdrskin_dvd_plus_r", "cdrskin", "dvd+r", "cdrskin dev=/dev/sr0 IMG"},
                      Case{"cdrskin_bd_re", "cdrskin", "bd-re", "cdrskin dev=/dev/sr0 blank=as_needed IMG"},
                      Case{"wodim_cd_r_disc_at_once", "wodim", "cd-r", "wodim dev=/dev/sr0 -dao IMG"},
                      Case{"wodim_cd_rw_track_at_once", "wodim", "cd-rw", "wodim dev=/dev/sr0 -tao IMG"},
                      Case{"growisofs_dvd_r", "growisofs", "dvd-r", "growisofs -Z /dev/sr0=IMG"},
                      Case{"growisofs_dvd_r_disc_at_once", "growisofs", "dvd-r",
                           "growisofs -use-the-force-luke=dao -Z /dev/sr0=IMG"},
                      Case{"growisofs_dvd_plus_r", "growisofs", "dvd+r", "growisofs -Z /dev/sr0=IMG"},
                      Case{"growisofs_dvd_plus_rw", "growisofs", "dvd+rw", "growisofs -Z /dev/sr0=IMG"}),
    [](const auto& info) { return std::string(info.param.Name); });

class TreeBurn : public Run, public ::testing::WithParamInterface<Case> {};

TEST_P(TreeBurn, ReaderFindsTheTree)
{
    const Case& c = GetParam();
    if (!Have(c.Program) || !Have("xorriso")) GTEST_SKIP() << c.Program << " or xorriso is not installed";
    ASSERT_EQ(Shell(Tool() + "insert --medium " + c.Medium), 0);
    std::string command = c.Command, out;
    command.replace(command.find("DIR"), 3, (home / "tree").string());
    ASSERT_EQ(Burn(command, &out), 0) << out;
    const fs::path disc = home / "disc.iso";
    ASSERT_EQ(Shell(Tool() + "export '" + disc.string() + "'"), 0);
    // The disc path "" maps the disc root to the local tree folder.
    ExpectTrees(disc.string(), {{"", "tree"}}, false);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TreeBurn,
    ::testing::Values(Case{"xorriso_cd_rw", "xorriso", "cd-rw", "xorriso -outdev /dev/sr0 -blank as_needed -map DIR / -commit"},
                      Case{"xorriso_cd_r", "xorriso", "cd-r", "xorriso -outdev /dev/sr0 -map DIR / -commit"},
                      Case{"xorriso_dvd_r", "xorriso", "dvd-r", "xorriso -outdev /dev/sr0 -map DIR / -commit"},
                      Case{"xorriso_bd_r", "xorriso", "bd-r", "xorriso -outdev /dev/sr0 -map DIR / -commit"},
                      Case{"growisofs_dvd_r", "growisofs", "dvd-r", "growisofs -Z /dev/sr0 -R -J DIR"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Run, SecondSessionsReadBackThroughTheDrive)
{
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string tree = (home / "tree").string(), more = (home / "more").string();
    struct Append {
        const char* Program;
        const char* Medium;
        std::string First, Second;
    };
    // Each case burns the tree first, then appends the more folder as /more in a second session.
    const std::vector<Append> cases = {
        {"xorriso", "cd-r", "xorriso -outdev /dev/sr0 -map " + tree + " / -commit",
         "xorriso -dev /dev/sr0 -map " + more + " /more -commit"},
        {"xorriso", "dvd+r", "xorriso -outdev /dev/sr0 -map " + tree + " / -commit",
         "xorriso -dev /dev/sr0 -map " + more + " /more -commit"},
        // growisofs has genisoimage read the first session through /dev/fd/N.
        {"growisofs", "dvd-r", "growisofs -Z /dev/sr0 -R -J " + tree, "growisofs -M /dev/sr0 -R -J -graft-points /more=" + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Program) + " on " + c.Medium);
        // A missing program skips only its own case.
        if (!Have(c.Program)) continue;
        // --replace gives each case a fresh blank disc, even after the previous case wrote one.
        ASSERT_EQ(Shell(Tool() + "insert --replace --medium " + c.Medium), 0);
        std::string out;
        ASSERT_EQ(Burn(c.First, &out), 0) << out;
        ASSERT_EQ(Burn(c.Second, &out), 0) << out;
        ASSERT_EQ(Shell(Tool() + "state", &out), 0);
        EXPECT_NE(out.find("status: appendable"), std::string::npos) << out;
        ExpectTrees("/dev/sr0", {{"", "tree"}, {"more", "more"}}, true);
        ASSERT_EQ(Burn("xorriso -indev /dev/sr0 -toc", &out), 0) << out;
        // xorriso's TOC must list two ISO sessions.
        EXPECT_NE(out.find("ISO session  :   2"), std::string::npos) << out;
    }
}

TEST_F(Run, ProgramsAgreeWhereTheNextSessionGoes)
{
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    ASSERT_EQ(Shell(Tool() + "insert --medium cd-r"), 0);
    std::string out;
    ASSERT_EQ(Burn("xorriso -outdev /dev/sr0 -map " + (home / "tree").string() + " / -commit", &out), 0) << out;
    ASSERT_EQ(Shell(Tool() + "state", &out), 0);
    // After one CD-R session, the state lists track 2 in session 2, whose start is where the next
    // session goes.
    const auto at = out.find("track 2 session 2: start ");
    ASSERT_NE(at, std::string::npos) << out;
    // 25 is the length of "track 2 session 2: start ", so this cuts out the number up to the next
    // space.
    const std::string next = out.substr(at + 25, out.find(' ', at + 25) - at - 25);
    // The last session's start and the next writable address, from the TOC and track information.
    for (const std::string program : {"xorriso -as cdrecord", "cdrskin", "wodim"}) {
        if (!Have(program.substr(0, program.find(' ')))) continue;
        ASSERT_EQ(Burn(program + " dev=/dev/sr0 -msinfo", &out), 0) << program;
        // -msinfo prints "0,<start>"; the leading "\n" lets a match on the first output line count
        // as a whole line.
        EXPECT_NE(("\n" + out).find("\n0," + next + "\n"), std::string::npos) << program << ": " << out;
    }
}

TEST_F(Run, NodeReadsAndWritesAsABlockDevice)
{
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string image = Image();
    // A DVD-RAM disc, so plain dd may write at any block.
    ASSERT_EQ(Shell(Tool() + "insert --medium dvd-ram"), 0);
    std::string out;
    ASSERT_EQ(Burn("dd if=" + image + " of=/dev/sr0 bs=32k", &out), 0) << out;
    ExpectDiscHoldsImage(image);
    const auto size = std::to_string(fs::file_size(image));
    EXPECT_EQ(Burn("cmp -n " + size + " /dev/sr0 " + image, &out), 0) << out;
    // A 1000-byte write is not a whole 2048-byte block, so it fails and dd exits with 1.
    EXPECT_EQ(Burn("dd if=" + image + " of=/dev/sr0 bs=1000 count=1", &out), 1) << out;  // whole blocks only
    ASSERT_EQ(Shell(Tool() + "insert --replace --medium dvd+r"), 0);
    // seek=1 with bs=32k starts at byte 32768, which is block 16, but a blank DVD+R is written
    // here only at its next writable address.
    EXPECT_NE(Burn("dd if=" + image + " of=/dev/sr0 bs=32k seek=1", &out), 0) << out;  // not where the disc is writable
}

TEST_F(Run, CliSeesTheSameDriveThroughSgIo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitized program cannot take the interposer (normal build only)";
#else
    ASSERT_TRUE(fs::exists(kBin + "/kavrello-cli"));
    // Without xorriso the tool binary serves as image content, since only the drive's answers are
    // compared.
    ASSERT_EQ(Shell(Tool() + "insert --medium dvd+r --image '" + (Have("xorriso") ? Image() : kBin + "/kavrello-vdrive") + "'"), 0);
    const std::string cli = "env KAVRELLO_VDRIVE_HOME='" + home.string() + "' ";
    for (const char* command : {"devices", "info"}) {
        std::string aspi, sgio;
        // An empty KAVRELLO_DRIVE_MAP makes the CLI use the ASPI route, while V=/dev/sr0 under run
        // sends it through SG_IO; the two outputs must be equal.
        ASSERT_EQ(Shell(cli + "KAVRELLO_DRIVE_MAP= " + kBin + "/kavrello-cli " + command, &aspi), 0) << aspi;
        ASSERT_EQ(Shell(cli + "KAVRELLO_DRIVE_MAP=V=/dev/sr0 " + Tool() + "run -- " + kBin + "/kavrello-cli " + command, &sgio),
                  0)
            << sgio;
        EXPECT_EQ(sgio, aspi) << command;
    }
#endif
}

TEST_F(Run, BurnKilledMidwayLeavesADiscThatLoads)
{
    if (!Have("growisofs") || !Have("xorriso")) GTEST_SKIP() << "growisofs or xorriso is not installed";
    // Creates 24 MiB with one marked byte per 4 KiB, so the burn at 1x is still running when the
    // kill comes.
    std::string big(24 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = char(i >> 12);
    std::ofstream(home / "tree/big.bin", std::ios::binary) << big;
    const std::string image = Image();
    ASSERT_EQ(Shell(Tool() + "insert --medium dvd-r"), 0);
    // At 1x the burn takes about 15 s; the whole process tree is killed after 3.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own lets kill(-child) reach the run process, growisofs and their children
        // together.
        setpgid(0, 0);
        setenv("KAVRELLO_VDRIVE_SIMULATE_SPEED", "1", 1);
        const std::string command = Tool() + "run -- growisofs -speed=1 -Z /dev/sr0=" + image + " >/dev/null 2>&1";
        // execl returns only on failure, and the child then exits with 127.
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The processes of the group finish dying on their own time; their lock goes with them.
    std::string out;
    // Polls up to 100 times, 50 ms apart, until the drive is no longer reported in use.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Shell(Tool() + "state", &out), 0) << out;
        if (out.find("in use by another process") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No "problem" line means the disc files loaded.
    EXPECT_EQ(out.find("problem"), std::string::npos) << out;
    EXPECT_NE(out.find("status: appendable, last session incomplete"), std::string::npos) << out;
    EXPECT_NE(out.find("track 1 session 1: start 0"), std::string::npos) << out;
    // The lock went with the killed process: this one may change the disc.
    EXPECT_EQ(Shell(Tool() + "eject --to interrupted", &out), 0) << out;
}

}  // namespace
