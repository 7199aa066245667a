// kavrello-cli save-iso, judged by independent readers: isoinfo, xorriso, 7z, udfinfo, and a
// boot under qemu. Every extracted file must equal its source byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace kav::test;

const std::string kCli = std::string(KAVRELLO_BIN_DIR) + "/kavrello-cli";

class SaveIso : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kCli)) << kCli; }

    TScratchDir scratch{"kav-int"};
    const fs::path dir = scratch.Path();
};

TEST_F(SaveIso, EveryFileSystemChoiceIsReadWholeByIndependentReaders)
{
    const fs::path src = dir / "src";
    MakeSampleFolder(src);
    const auto expected = ReadTree(src);
    for (const std::string fsChoice : {"iso9660", "joliet", "udf", "joliet-udf"}) {
        SCOPED_TRACE(fsChoice);
        const fs::path image = dir / (fsChoice + ".iso");
        const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs " + fsChoice + " --label SAMPLE");
        ASSERT_EQ(build.status, 0) << build.output;
        ASSERT_TRUE(fs::exists(image));
        EXPECT_EQ(fs::file_size(image) % 65536, 0u);

        const TShellResult primary = Shell("isoinfo -l -i " + Q(image));
        EXPECT_EQ(primary.status, 0) << primary.output;
        EXPECT_NE(primary.output.find("Directory listing of /"), std::string::npos);
        const bool joliet = fsChoice == "joliet" || fsChoice == "joliet-udf";
        const bool udf = fsChoice == "udf" || fsChoice == "joliet-udf";
        if (joliet) {
            // isoinfo knows no UTF-8 output charset: long ASCII names here, the accented and
            // CJK names through 7-Zip's extraction below.
            const TShellResult j = Shell("isoinfo -J -l -i " + Q(image));
            EXPECT_EQ(j.status, 0);
            EXPECT_NE(j.output.find("crosses packets.bin"), std::string::npos) << j.output;
            EXPECT_NE(j.output.find("deep file.dat"), std::string::npos);
        }
        const TShellResult x = Shell("xorriso -abort_on FAILURE -indev " + Q(image) + " -find / -type f");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(x.output.find("FAILURE"), std::string::npos) << x.output;
        const TShellResult list = Shell("7z l " + Q(image));
        EXPECT_EQ(list.status, 0) << list.output;
        EXPECT_EQ(list.output.find("WARNING"), std::string::npos) << list.output;
        if (udf) {
            const TShellResult u = Shell("udfinfo " + Q(image));
            EXPECT_EQ(u.status, 0) << u.output;
            EXPECT_NE(u.output.find("label=SAMPLE"), std::string::npos) << u.output;
        }
        if (joliet || udf) {
            // 7-Zip reads the UDF tree when there is one, else Joliet: names and bytes exact.
            const fs::path out = dir / ("x-" + fsChoice);
            const TShellResult ex = Shell("7z x -y -o" + Q(out) + " " + Q(image));
            ASSERT_EQ(ex.status, 0) << ex.output;
            EXPECT_EQ(ReadTree(out), expected);
        }
    }
}

// Large files: a sparse 5 GiB file (ISO 9660 multi-extent and UDF with several allocation
// descriptors) and a 1.5 GiB file (UDF), read back whole by independent readers.
TEST_F(SaveIso, LargeFilesReadBackWhole)
{
    const fs::path src = dir / "src";
    fs::create_directories(src);
    const std::uint64_t big = 5ull << 30, mid = 3ull << 29;
    auto makeSparse = [](const fs::path& p, std::uint64_t size, unsigned seed) {
        const auto head = RandomBytes(1 << 20, seed), tail = RandomBytes(1 << 20, seed + 1);
        std::ofstream f(p, std::ios::binary);
        f.write(head.data(), std::streamsize(head.size()));
        f.seekp(std::streamoff(size - tail.size()));
        f.write(tail.data(), std::streamsize(tail.size()));
        return std::make_pair(std::string(head.begin(), head.end()), std::string(tail.begin(), tail.end()));
    };
    const auto bigParts = makeSparse(src / "big5.bin", big, 11);
    const auto midParts = makeSparse(src / "mid15.bin", mid, 21);
    const fs::path image = dir / "large.iso";
    const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs joliet-udf");
    ASSERT_EQ(build.status, 0) << build.output;
    fs::remove_all(src);  // keep disk use down: only the image remains

    // Streams a reader's output and keeps its size and first and last MiB.
    auto check = [](const std::string& command, std::uint64_t size, const std::pair<std::string, std::string>& parts) {
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<char> buf(1 << 20);
        std::string head, last;
        std::uint64_t total = 0;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
            if (head.size() < parts.first.size())
                head.append(buf.data(), std::min(n, parts.first.size() - head.size()));
            last.append(buf.data(), n);
            if (last.size() > 2 * parts.second.size())
                last.erase(0, last.size() - parts.second.size());
            total += n;
        }
        pclose(p);
        if (last.size() > parts.second.size())
            last.erase(0, last.size() - parts.second.size());
        EXPECT_EQ(total, size) << command;
        EXPECT_TRUE(head == parts.first) << command;
        EXPECT_TRUE(last == parts.second) << command;
    };
    check("7z e -so " + Q(image) + " big5.bin 2>/dev/null", big, bigParts);
    check("7z e -so " + Q(image) + " mid15.bin 2>/dev/null", mid, midParts);
    check("xorriso -osirrox on -indev " + Q(image) + " -concat pipe + /bin/cat + /big5.bin -- 2>/dev/null", big, bigParts);
    const TShellResult u = Shell("udfinfo " + Q(image));
    EXPECT_EQ(u.status, 0) << u.output;
}

// El Torito: a no-emulation boot sector that prints a word to the first serial port.
TEST_F(SaveIso, BootSectorBootsUnderQemu)
{
    if (!HaveTool("qemu-system-x86_64"))
        GTEST_SKIP() << "qemu-system-x86_64 missing";
    // call next / pop si / add si,21 / push cs / pop ds / cld / mov dx,3F8h /
    // l: lodsb / test al,al / jz h / out dx,al / jmp l / h: hlt / jmp h / "KAVBOOT"
    const unsigned char code[] = {0xE8, 0x00, 0x00, 0x5E, 0x83, 0xC6, 0x15, 0x0E, 0x1F, 0xFC, 0xBA, 0xF8,
                                  0x03, 0xAC, 0x84, 0xC0, 0x74, 0x03, 0xEE, 0xEB, 0xF8, 0xF4, 0xEB, 0xFD};
    std::vector<char> sector(2048, 0);
    std::copy(std::begin(code), std::end(code), sector.begin());
    const std::string word = "KAVBOOT\r\n";
    std::copy(word.begin(), word.end(), sector.begin() + sizeof code);
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    const fs::path src = dir / "src";
    WriteFile(src / "readme.txt", RandomBytes(100, 1));
    WriteFile(dir / "boot.bin", sector);
    const fs::path image = dir / "boot.iso";
    const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --boot " + Q(dir / "boot.bin"));
    ASSERT_EQ(build.status, 0) << build.output;
    const fs::path serial = dir / "serial.txt";
    const TShellResult q = Shell("timeout 60 sh -c \"qemu-system-x86_64 -display none -no-reboot -m 64 -boot d -cdrom " +
                         Q(image) + " -serial file:" + Q(serial) +
                         " & pid=\\$!; for i in \\$(seq 100); do grep -q KAVBOOT " + Q(serial) +
                         " 2>/dev/null && break; sleep 0.5; done; kill \\$pid\"");
    std::ifstream in(serial);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("KAVBOOT"), std::string::npos) << q.output;
}

TEST_F(SaveIso, DisketteSizesGiveTheirMediaType)
{
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", RandomBytes(10, 1));
    const struct { std::size_t size; int media; } rows[] = {{2048, 0}, {1228800, 1}, {1474560, 2}, {2949120, 3}};
    for (const auto& r : rows) {
        const fs::path boot = dir / ("boot-" + std::to_string(r.size));
        WriteFile(boot, std::vector<char>(r.size, 0));
        const fs::path image = dir / "media.iso";
        const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --boot " + Q(boot));
        ASSERT_EQ(build.status, 0) << build.output;
        const TShellResult info = Shell("isoinfo -d -i " + Q(image));
        EXPECT_NE(info.output.find("Boot media " + std::to_string(r.media)), std::string::npos) << info.output;
    }
    WriteFile(dir / "bad.img", std::vector<char>(1000, 0));
    const TShellResult refused = Shell(kCli + " save-iso " + Q(src) + " " + Q(dir / "x.iso") + " --boot " + Q(dir / "bad.img"));
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(fs::exists(dir / "x.iso"));
}

// A failing run leaves neither a half image nor a changed file under the user's name.
TEST_F(SaveIso, FailuresLeaveTheTargetUntouched)
{
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", RandomBytes(10, 1));
    const fs::path image = dir / "keep.iso";
    WriteFile(image, RandomBytes(4096, 9));
    const TShellResult missing = Shell(kCli + " save-iso " + Q(dir / "nope") + " " + Q(image));
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(fs::file_size(image), 4096u);
    const TShellResult badDir = Shell(kCli + " save-iso " + Q(src) + " " + Q(dir / "no" / "x.iso"));
    EXPECT_NE(badDir.status, 0);
    EXPECT_NE(badDir.output.find("cannot create " + (dir / "no" / "x.iso").string() + ": No such file or directory"),
              std::string::npos)
        << badDir.output;
    const TShellResult usage = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs hfs");
    EXPECT_NE(usage.status, 0);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// A label longer than a volume label holds is cut, and the user is told how many characters
// each file system of the image kept.
TEST_F(SaveIso, LongLabelIsCutWithAWarning)
{
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", RandomBytes(10, 1));
    const std::string label(40, 'L');
    const std::string warning = "warning: the volume label \"" + label + "\" is cut: ISO 9660 keeps 32 characters";
    for (const auto& [fsChoice, kept] : std::vector<std::pair<std::string, std::string>>{
             {"iso9660", warning + "\n"}, {"joliet", warning + ", Joliet 16\n"}, {"joliet-udf", warning + ", Joliet 16, UDF 15\n"}}) {
        const TShellResult r =
            Shell(kCli + " save-iso " + Q(src) + " " + Q(dir / "l.iso") + " --fs " + fsChoice + " --label " + label);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(kept), std::string::npos) << r.output;
    }
    // A label every file system holds whole gives no warning.
    const TShellResult fits = Shell(kCli + " save-iso " + Q(src) + " " + Q(dir / "l.iso") + " --label SIXTEENCHARSLONG");
    EXPECT_EQ(fits.output.find("volume label"), std::string::npos) << fits.output;
}

}  // namespace

namespace {

// Ctrl-C aborts through AbortOperation: a non-zero exit, no image under the user's name and no
// temporary file left behind.
TEST_F(SaveIso, InterruptLeavesNoImage)
{
    const fs::path src = dir / "src";
    fs::create_directories(src);
    {
        std::ofstream f(src / "sparse.bin", std::ios::binary);
        f.seekp(std::streamoff((3ull << 30) - 1));
        f.put('x');
    }
    const fs::path image = dir / "out.iso";
    const TShellResult r = Shell("sh -c \"" + kCli + " save-iso " + Q(src) + " " + Q(image) +
                           " & pid=\\$!; sleep 1; kill -INT \\$pid; wait \\$pid; echo rc=\\$?\"");
    EXPECT_EQ(r.output.find("rc=0"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(image));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// --dedup: copies of a file share one extent in every tree, the image shrinks by the copies,
// and every reader still extracts each copy whole.
TEST_F(SaveIso, DedupStoresIdenticalFilesOnce)
{
    const fs::path src = dir / "src";
    const auto bytes = RandomBytes(300000, 11);
    WriteFile(src / "a.bin", bytes);
    WriteFile(src / "copy.bin", bytes);
    WriteFile(src / "sub" / "again.bin", bytes);
    WriteFile(src / "other.bin", RandomBytes(300000, 12));
    const fs::path plain = dir / "plain.iso", dedup = dir / "dedup.iso";
    ASSERT_EQ(Shell(kCli + " save-iso " + Q(src) + " " + Q(plain) + " --fs joliet-udf").status, 0);
    const TShellResult r = Shell(kCli + " save-iso " + Q(src) + " " + Q(dedup) + " --fs joliet-udf --dedup");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("identical files stored once: 602112 bytes saved"), std::string::npos) << r.output;
    EXPECT_LT(fs::file_size(dedup), fs::file_size(plain));

    // isoinfo lists each file with its extent "[ sector 00]": the three copies share one.
    for (const std::string tree : {"", "-J "}) {
        const TShellResult listing = Shell("isoinfo " + tree + "-R -l -i " + Q(dedup));
        std::map<std::string, std::string> extentOf;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
            const auto open = line.find('['), close = line.find(']');
            const bool bin = line.find(".BIN") != std::string::npos || line.find(".bin") != std::string::npos;
            if (open == std::string::npos || close == std::string::npos || !bin)
                continue;
            std::string name = line.substr(close + 1);
            name.erase(0, name.find_first_not_of(' '));
            extentOf[name.substr(0, name.find_first_of(" ;"))] = line.substr(open, close - open);
        }
        ASSERT_EQ(extentOf.size(), 4u) << listing.output;
        std::set<std::string> extents;
        for (const auto& [name, extent] : extentOf)
            extents.insert(extent);
        EXPECT_EQ(extents.size(), 2u) << listing.output;
    }
    ExpectReadersAgree(dedup, src, dir / "x", "udf");
}

}  // namespace
