// A burn stopped part-way (Ctrl-C, or the program killed) on each kind of disc, then a new burn
// and an added session: the virtual drive paces the stopped burn at a chosen speed and the
// program is stopped once the given share of the image is on the disc. After each step the
// disc is read as its readers read it, xorriso through the drive and 7-Zip on the exported
// disc (at its last session): every file they list equals its source, or the step was refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/integration/CliFixture.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;
using TTree = std::map<std::string, std::string>;

struct TStopCase {
    const char* Name;
    const char* Medium;
    bool StopAnAppend;  // the stopped burn adds a session to a disc that holds a first volume
    int Percent;        // share of the image on the disc when the program is stopped
    int Signal;         // SIGINT (Ctrl-C) or SIGKILL
    const char* Speed;  // a speed at which the stopped burn lasts about a second
};

class InterruptedBurn : public TCliTest<::testing::TestWithParam<TStopCase>> {
protected:
    InterruptedBurn() : TCliTest("kav-stopped-burn") {}

    void SetUp() override
    {
        if (!HaveTool("xorriso") || !HaveTool("7z")) GTEST_SKIP() << "xorriso or 7z is not installed";
        TCliTest::SetUp();
        ::setenv("KAVRELLO_VDRIVE_TIME_SCALE", "1000", 1);  // a closing disc's 5-second polls in 5 ms
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // the run tool's socket folder
        // A small drive buffer, so that what is on the disc follows the paced writes closely.
        fs::create_directories(dir / "home");
        std::ofstream(dir / "home" / "drives.conf") << "[drive vdrive0]\naddress = 0:0:0\nletter = V\nbuffer-kib = 256\n";
        WriteFile(dir / "first" / "first.txt", RandomBytes(3000, 1));
        WriteFile(dir / "first" / "old" / "kept.bin", RandomBytes(200000, 2));
        WriteFile(dir / "stopped" / "a.bin", RandomBytes(100000, 3));
        WriteFile(dir / "stopped" / "big.bin", RandomBytes(4 << 20, 4));
        WriteFile(dir / "stopped" / "z.txt", RandomBytes(5000, 5));
        WriteFile(dir / "new" / "new.txt", RandomBytes(7000, 6));
        WriteFile(dir / "new" / "sub" / "new.bin", RandomBytes(300000, 7));
        WriteFile(dir / "more" / "more.bin", RandomBytes(90000, 8));
    }

    std::uint64_t DataSize() const
    {
        struct stat st{};
        return ::stat((dir / "home" / "vdrive0" / "disc.data").c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    }

    // Starts the burn of `folder` with the drive paced, and sends `signal` once `percent` of
    // the folder's bytes have reached the disc. The program's output and exit status.
    TShellResult StopBurn(const std::string& folder, const TStopCase& c)
    {
        const std::uint64_t before = DataSize();
        std::uint64_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / folder))
            if (e.is_regular_file()) bytes += e.file_size();
        const fs::path log = dir / "stopped.log";
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("KAVRELLO_VDRIVE_SIMULATE_SPEED", "1", 1);
            const std::string cli = kBin + "/kavrello-cli", source = (dir / folder).string();
            if (c.StopAnAppend)
                ::execl(cli.c_str(), cli.c_str(), "burn", source.c_str(), "--virtual", "--speed", c.Speed, "--append",
                        static_cast<char*>(nullptr));
            else
                ::execl(cli.c_str(), cli.c_str(), "burn", source.c_str(), "--virtual", "--speed", c.Speed,
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        TShellResult r;
        if (child < 0) return r;
        const std::uint64_t target = before + bytes * std::uint64_t(c.Percent) / 100;
        int status = 0;
        bool ended = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (DataSize() < target && std::chrono::steady_clock::now() < until) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ended) {
            ::kill(child, c.Signal);
            ::waitpid(child, &status, 0);
        }
        EXPECT_FALSE(ended) << "the burn ended before it could be stopped at " << c.Percent << " %";
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        r.output = Shell("cat " + Q(log)).output;
        return r;
    }

    // 7-Zip and xorriso read the exported disc at its last session (as a reader of a
    // multi-session disc starts there), and with `viaDrive` xorriso reads it through the drive:
    // each must find exactly `want`.
    void ExpectDiscReads(const TTree& want, const std::string& step, bool viaDrive)
    {
        SCOPED_TRACE(step);
        const fs::path image = dir / ("disc-" + step + ".iso");
        Tool("export " + Q(image));
        if (const std::uint32_t start = LastSessionStart(); start != 0) {
            // The descriptors of the last session where a reader of the first session looks.
            const TShellResult dd = Shell("dd if=" + Q(image) + " of=" + Q(image) + " bs=2048 skip=" +
                                          std::to_string(start + 16) + " seek=16 count=16 conv=notrunc");
            ASSERT_EQ(dd.status, 0) << dd.output;
        }
        const fs::path z = dir / ("7z-" + step);
        const TShellResult zr = Shell("7z x -tiso -y -o" + Q(z) + " " + Q(image));
        EXPECT_EQ(zr.status, 0) << zr.output;
        EXPECT_EQ(Differences(z, want), "") << "7-Zip on the export";
        const std::string xorriso = "xorriso -abort_on NEVER -return_with SORRY 0 -osirrox on -indev ";
        const fs::path x = dir / ("x-" + step);
        const TShellResult xr = Shell(xorriso + Q(image) + " -extract / " + Q(x));
        EXPECT_EQ(xr.status, 0) << xr.output;
        EXPECT_EQ(Differences(x, want), "") << "xorriso on the export";
        if (!viaDrive) return;
        const fs::path d = dir / ("drive-" + step);
        const TShellResult dr = Shell(kBin + "/kavrello-vdrive run -- " + xorriso + "/dev/sr0 -extract / " + Q(d));
        EXPECT_EQ(dr.status, 0) << dr.output;
        EXPECT_EQ(Differences(d, want), "") << "xorriso through the drive";
    }
    // What an extracted tree lacks, holds beyond `want`, or holds different, by name.
    static std::string Differences(const fs::path& root, const TTree& want)
    {
        if (fs::exists(root)) fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        const TTree got = fs::exists(root) ? ReadTree(root) : TTree{};
        std::string out;
        for (const auto& [name, bytes] : want) {
            const auto it = got.find(name);
            if (it == got.end()) out += " missing:" + name;
            else if (it->second != bytes) out += " differs:" + name;
        }
        for (const auto& entry : got)
            if (!want.count(entry.first)) out += " extra:" + entry.first;
        return out;
    }
    // The first block of the last recorded session of a disc that records sessions; 0 for the
    // others.
    std::uint32_t LastSessionStart()
    {
        const std::string state = State();
        std::uint32_t start = 0;
        std::string last;
        for (std::size_t at = state.find(": start "); at != std::string::npos; at = state.find(": start ", at + 1)) {
            const std::size_t line = state.rfind('\n', at) + 1;
            const std::size_t lineEnd = state.find('\n', at);
            if (state.substr(line, lineEnd - line).find("invisible") != std::string::npos) continue;
            const std::string head = state.substr(line, at - line);  // "track N session M"
            const std::string session = head.substr(head.rfind(' ') + 1);
            if (session != last) {
                last = session;
                start = std::uint32_t(std::stoul(state.substr(at + 8)));
            }
        }
        return start;
    }
    TTree Tree(std::initializer_list<const char*> folders) const
    {
        TTree all;
        for (const char* f : folders) all.merge(ReadTree(dir / f));
        return all;
    }
};

TEST_P(InterruptedBurn, DiscReadsWholeFilesAfterwards)
{
    const TStopCase& c = GetParam();
    Tool(std::string("insert --medium ") + c.Medium);
    TTree before;
    if (c.StopAnAppend) {
        const TShellResult first = Cli("burn " + Q(dir / "first") + " --virtual");
        ASSERT_EQ(first.status, 0) << first.output;
        before = Tree({"first"});
    }

    const TShellResult stopped = StopBurn("stopped", c);
    if (c.Signal == SIGINT) {
        EXPECT_EQ(stopped.status, 130) << stopped.output;
        // The user learns which files the disc lacks.
        EXPECT_NE(stopped.output.find("big.bin"), std::string::npos) << stopped.output;
    }
    if (c.StopAnAppend) {
        // The earlier volume stays the one readers find, whole.
        ExpectDiscReads(before, "stopped", false);
    } else {
        const std::string state = State();
        EXPECT_NE(state.find("last session incomplete"), std::string::npos) << state;
    }

    // A new burn: on a disc that records sessions it closes the stopped one and adds its own;
    // a rewritable disc that holds a volume may refuse to be overwritten without being asked.
    const TShellResult again = Cli("burn " + Q(dir / "new") + " --virtual");
    TTree now = before;
    if (again.status == 0) {
        now = Tree({"new"});
    } else {
        EXPECT_TRUE(c.StopAnAppend) << again.output;
        EXPECT_EQ(again.output.find("Burnt"), std::string::npos) << again.output;
    }
    ExpectDiscReads(now, "again", false);

    const TShellResult append = Cli("burn " + Q(dir / "more") + " --virtual --append");
    ASSERT_EQ(append.status, 0) << append.output;
    now.merge(Tree({"more"}));
    ExpectDiscReads(now, "append", true);
}

// Ctrl-C on a DVD-R: the session the writer closes ends where its data stopped, so that the
// listing and the next session's import keep only the files it holds whole, and name the rest.
class StoppedDvdMinusR : public InterruptedBurn {};

TEST_F(StoppedDvdMinusR, ListAndAppendKeepOnlyWholeFiles)
{
    Tool("insert --medium dvd-r");
    const TShellResult stopped = StopBurn("stopped", TStopCase{"DvdMinusRCtrlC", "dvd-r", false, 50, SIGINT, "2"});
    EXPECT_EQ(stopped.status, 130) << stopped.output;

    // big.bin holds nearly all the bytes: half of them never leaves it whole.
    const TShellResult ls = Cli("ls --virtual");
    EXPECT_NE(ls.status, 0) << ls.output;
    const auto warned = [&ls](const std::string& name) {
        for (std::size_t at = ls.output.find(name); at != std::string::npos; at = ls.output.find(name, at + 1)) {
            const std::size_t begin = ls.output.rfind('\n', at) + 1;
            const std::string line = ls.output.substr(begin, ls.output.find('\n', at) - begin);
            if (line.find("beyond what the session recorded") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(warned("big.bin")) << ls.output;

    // The files the listing kept are the ones the next session carries, each equal to its source.
    const TShellResult append = Cli("burn " + Q(dir / "more") + " --virtual --append");
    ASSERT_EQ(append.status, 0) << append.output;
    EXPECT_NE(append.output.find("big.bin"), std::string::npos) << append.output;
    TTree want = Tree({"more"});
    for (const auto& [name, bytes] : Tree({"stopped"}))
        if (!warned(name.substr(name.rfind('/') + 1))) want[name] = bytes;
    EXPECT_EQ(want.count("big.bin"), 0U);
    ExpectDiscReads(want, "append", true);
}

INSTANTIATE_TEST_SUITE_P(
    Media, InterruptedBurn,
    ::testing::Values(TStopCase{"CdRKilled", "cd-r", false, 50, SIGKILL, "16"},
                      TStopCase{"DvdPlusRKilled", "dvd+r", false, 50, SIGKILL, "2"},
                      TStopCase{"DvdMinusRKilled", "dvd-r", false, 50, SIGKILL, "2"},
                      TStopCase{"BdRKilled", "bd-r", false, 50, SIGKILL, "1"},
                      TStopCase{"DvdPlusRwAppendKilled", "dvd+rw", true, 50, SIGKILL, "2"},
                      TStopCase{"BdReAppendKilled", "bd-re", true, 50, SIGKILL, "1"},
                      TStopCase{"DvdPlusRwCtrlCAt95", "dvd+rw", true, 95, SIGINT, "2"},
                      TStopCase{"DvdPlusRwKilledAt95", "dvd+rw", true, 95, SIGKILL, "2"},
                      TStopCase{"BdReCtrlCAt95", "bd-re", true, 95, SIGINT, "1"},
                      TStopCase{"BdReKilledAt95", "bd-re", true, 95, SIGKILL, "1"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kav::test
