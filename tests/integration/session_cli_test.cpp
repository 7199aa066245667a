// kavrello-cli on the virtual drive the way a new user goes: burn a folder, add a second
// folder as a new session (--append, --into), list the disc and read its label; burn an ISO
// image file and list it. xorriso reads the last session of the exported disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <cctype>
#include <utility>
#include <vector>

#include "tests/integration/CliFixture.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

const std::string kBin = KAVRELLO_BIN_DIR;

class SessionCli : public TCliTest<> {
protected:
    SessionCli() : TCliTest("kav-session-cli") {}
};

TEST_F(SessionCli, AppendListAndLabel)
{
    const fs::path first = dir / "first", second = dir / "second";
    WriteFile(first / "notes.txt", RandomBytes(1000, 1));
    WriteFile(first / "photos" / "one.jpg", RandomBytes(70000, 2));
    WriteFile(second / "two.jpg", RandomBytes(5000, 3));
    WriteFile(second / "notes.txt", RandomBytes(10, 4));  // a newer notes.txt, not under --into

    ASSERT_EQ(ToolResult("insert --medium dvd+r").status, 0);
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
    ASSERT_EQ(ToolResult("export " + Q(dir / "disc.iso")).status, 0);
    if (HaveTool("xorriso")) {
        const TShellResult st = ToolResult("state");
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

    ASSERT_EQ(ToolResult("insert --medium dvd+r").status, 0);
    const TShellResult burn = Cli("burn-iso " + Q(image) + " --virtual");
    ASSERT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(Cli("ls --virtual").output.find("/inside.bin"), std::string::npos);
    // The disc holds data now: a second image would need its first sector.
    const TShellResult again = Cli("burn-iso " + Q(image) + " --virtual");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already holds data"), std::string::npos) << again.output;
}

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// An ASCII text as a Joliet identifier holds it: UCS-2, big-endian.
std::string Ucs2(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += '\0';
        out += c;
    }
    return out;
}

// Offsets of the volume descriptors of an image ("CD001" at byte 1 of sectors 16 on).
std::vector<std::size_t> Descriptors(const std::string& image)
{
    std::vector<std::size_t> at;
    for (std::size_t s = 16; (s + 1) * 2048 <= image.size() && s < 64; ++s)
        if (image.compare(s * 2048 + 1, 5, "CD001") == 0) at.push_back(s * 2048);
    return at;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Images other programs made, with a few bytes changed: `ls` lists every file it can read,
// says what it could not, and its exit status tells the two apart.
TEST_F(SessionCli, ListSaysWhatItCouldNotRead)
{
    if (!HaveTool("genisoimage") || !HaveTool("xorriso")) GTEST_SKIP() << "genisoimage or xorriso missing";
    const fs::path src = dir / "src";
    for (const char* name : {"alpha.txt", "bravo.txt", "charlie.txt", "sub/echo.txt"})
        WriteFile(src / name, RandomBytes(3000, 1));
    const fs::path joliet = dir / "joliet.iso", other = dir / "xorriso.iso", udf = dir / "udf.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -o " + Q(joliet) + " " + Q(src)).status, 0);
    ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -J -o " + Q(other) + " " + Q(src)).status, 0);
    ASSERT_EQ(Cli("save-iso " + Q(src) + " " + Q(udf) + " --fs udf").status, 0);

    // A record among good ones whose data lies far beyond the image.
    std::string bytes = ReadBytes(joliet);
    const std::size_t bravo = bytes.find(Ucs2("bravo.txt"));
    ASSERT_NE(bravo, std::string::npos);
    bytes.replace(bravo - 33 + 2, 8, "\xf0\xff\xff\x7f\x7f\xff\xff\xf0");
    WriteBytes(dir / "bad-record.iso", bytes);
    // A supplementary descriptor without Joliet's escape sequences.
    bytes = ReadBytes(other);
    bool blanked = false;
    for (const std::size_t at : Descriptors(bytes))
        if (bytes[at] == 2) {
            bytes.replace(at + 88, 32, std::string(32, '\0'));
            blanked = true;
        }
    ASSERT_TRUE(blanked);
    WriteBytes(dir / "not-joliet.iso", bytes);
    // UDF only: the ISO 9660 descriptors gone.
    bytes = ReadBytes(udf);
    for (const std::size_t at : Descriptors(bytes)) bytes.replace(at, 2048, std::string(2048, '\0'));
    WriteBytes(dir / "udf-only.iso", bytes);

    struct TCase {
        const char* Image;
        int Status;
        std::vector<std::string> Listed, Said;
    };
    const TCase cases[] = {
        {"bad-record.iso", 1, {"/alpha.txt", "/charlie.txt", "/sub/echo.txt"}, {"warning: \\bravo.txt: "}},
        {"not-joliet.iso", 0, {"/alpha.txt", "/bravo.txt", "/charlie.txt", "/sub/echo.txt"}, {}},
        {"udf-only.iso", 1, {}, {"udf"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Image);
        const TShellResult ls = Cli("ls " + Q(dir / c.Image));
        EXPECT_EQ(ls.status, c.Status) << ls.output;
        const std::string out = Lower(ls.output);
        for (const std::string& path : c.Listed) EXPECT_NE(out.find(path + "\n"), std::string::npos) << path << "\n" << ls.output;
        for (const std::string& text : c.Said) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << ls.output;
        if (c.Status == 1) {
            EXPECT_EQ(out.find("/bravo.txt\n"), std::string::npos) << ls.output;
        }
    }

    // On a disc, a session whose files cannot be read is not hidden by appending another.
    ASSERT_EQ(ToolResult("insert --medium dvd+r").status, 0);
    ASSERT_EQ(Cli("burn-iso " + Q(dir / "udf-only.iso") + " --virtual").status, 0);
    const std::string before = ToolResult("state").output;
    const fs::path more = dir / "more";
    WriteFile(more / "new.txt", RandomBytes(10, 2));
    const TShellResult append = Cli("burn " + Q(more) + " --virtual --append");
    EXPECT_EQ(append.status, 1) << append.output;
    EXPECT_NE(append.output.find("this disc's files cannot be carried into a new session"), std::string::npos)
        << append.output;
    EXPECT_EQ(Cli("ls --virtual").status, 1);
    EXPECT_EQ(ToolResult("state").output, before);
}

// Escape sequences in a disc's label and names are shown escaped, never sent to the terminal;
// a ';' inside a name stays, the version suffix at its end goes.
TEST_F(SessionCli, HostileTextIsShownEscaped)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path src = dir / "src";
    WriteFile(src / "evil_[2Jname.txt", RandomBytes(10, 1));
    WriteFile(src / "a_b.txt", RandomBytes(10, 2));
    const fs::path image = dir / "hostile.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -V LABEL -o " + Q(image) + " " + Q(src)).status, 0);
    std::string bytes = ReadBytes(image);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"evil_[2J", "evil\x1b[2J"}, {"a_b.txt", "a;b.txt"}}) {
        const std::size_t at = bytes.find(Ucs2(from));
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, 2 * from.size(), Ucs2(to));
    }
    for (const std::size_t at : Descriptors(bytes))
        if (bytes[at] == 2) bytes.replace(at + 40, 32, Ucs2(std::string("\x1b]0;pw\x07") + "LABEL    "));
    WriteBytes(image, bytes);

    const TShellResult ls = Cli("ls " + Q(image));
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_EQ(ls.output.find('\x1b'), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("/evil\\x1b[2Jname.txt\n"), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("/a;b.txt\n"), std::string::npos) << ls.output;

    ASSERT_EQ(ToolResult("insert --medium dvd+r").status, 0);
    ASSERT_EQ(Cli("burn-iso " + Q(image) + " --virtual").status, 0);
    EXPECT_EQ(Cli("label --virtual").output, "\\x1b]0;pw\\x07LABEL\n");
}

// A chain of 65,536 folders, one sector each (about 130 MB, in a file deleted afterwards): `ls`
// walks it without recursion, lists as deep as the image's directory table reaches (65,535
// folders, the path tables' limit) and says where it stopped.
TEST_F(SessionCli, ListsAChainOfSixtyFiveThousandFolders)
{
    constexpr std::uint32_t kLevels = 65536, kFirst = 18;  // the root and 65,535 below it
    const fs::path image = dir / "deep.iso";
    {
        std::ofstream out(image, std::ios::binary);
        std::string sector(2048, '\0');
        const auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                s[at + std::size_t(i)] = char(v >> (8 * i));
                s[at + 7 - std::size_t(i)] = char(v >> (8 * i));
            }
        };
        // ECMA-119 9.1: a directory record of a one-sector folder.
        const auto record = [&](std::string& s, std::size_t at, std::uint32_t extent, char id) {
            s[at] = 34;
            put32(s, at + 2, extent);
            put32(s, at + 10, 2048);
            s[at + 25] = 2;
            s[at + 28] = 1;
            s[at + 31] = 1;
            s[at + 32] = 1;
            s[at + 33] = id;
            return at + 34;
        };
        for (int i = 0; i < 16; ++i) out << sector;
        std::string pvd = sector;
        pvd[0] = 1;
        pvd.replace(1, 6, "CD001\x01");
        put32(pvd, 80, kFirst + kLevels);
        record(pvd, 156, kFirst, '\0');
        out << pvd;
        std::string end = sector;
        end.replace(0, 7, "\xff" "CD001\x01");
        out << end;
        for (std::uint32_t level = 0; level < kLevels; ++level) {
            std::string d = sector;
            const std::uint32_t self = kFirst + level;
            std::size_t at = record(d, 0, self, '\0');
            at = record(d, at, level == 0 ? self : self - 1, '\1');
            if (level + 1 < kLevels) record(d, at, self + 1, 'd');
            out << d;
        }
    }
    // The listing itself is some 4 GB of paths: only what is said on stderr is kept.
    const TShellResult ls = Shell("{ " + kBin + "/kavrello-cli ls " + Q(image) + " 2>&1 >/dev/null; }");
    fs::remove(image);
    EXPECT_EQ(ls.status, 1) << ls.output.substr(0, 2000);
    EXPECT_NE(ls.output.find("no more entries"), std::string::npos) << ls.output.substr(0, 2000);
    EXPECT_LT(ls.output.size(), 10000u);
}

}  // namespace
}  // namespace kav::test
