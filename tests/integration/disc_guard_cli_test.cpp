// kavrello-cli burn on the virtual drive: a rewritable disc's files are replaced only when the
// user says so, and a test write that the drive would carry out for real is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/integration/CliFixture.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

class DiscGuardCli : public TCliTest<> {
protected:
    DiscGuardCli() : TCliTest("kav-guard-cli") {}
    fs::path Folder(const std::string& name, unsigned seed)
    {
        const fs::path src = dir / name;
        WriteFile(src / (name + ".txt"), RandomBytes(3000, seed));
        WriteFile(src / "sub" / "data.bin", RandomBytes(70000, seed + 1));
        WriteFile(src / "sub" / "more.bin", RandomBytes(1000, seed + 2));
        return src;
    }
};

// Without --append a burn would hide the files of a rewritable disc that holds a volume: refused,
// naming the volume, unless --overwrite. Then only the new files are reachable. A blank disc,
// and a write-once disc, burn as before. (Which media count, and formatted but empty discs: the
// engine's tests; each burn of a rewritable disc here waits out the drive's 5-second polls.)
TEST_F(DiscGuardCli, ARewritableDiscWithDataIsReplacedOnlyWhenAsked)
{
    const fs::path first = Folder("first", 1), second = Folder("second", 11);
    struct Case {
        const char* Insert;
        bool Asked;        // a disc with data is refused without --overwrite
        bool Overwritable; // one volume from block 0: the exported disc is what readers see
    };
    for (const Case c : {Case{"dvd+rw", true, true}, Case{"dvd+r", false, false}}) {
        SCOPED_TRACE(c.Insert);
        Tool(std::string("insert --replace --medium ") + c.Insert);
        // Blank or formatted but empty: no question.
        TShellResult r = Cli("burn " + Q(first) + " --virtual --label FIRST");
        ASSERT_EQ(r.status, 0) << r.output;

        r = Cli("burn " + Q(second) + " --virtual --label SECOND");
        if (!c.Asked) {
            EXPECT_EQ(r.status, 0) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("holds data (label \"FIRST\", 3 files, written 20"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--overwrite"), std::string::npos) << r.output;
        EXPECT_NE(Cli("ls --virtual").output.find("/first.txt"), std::string::npos);

        r = Cli("burn " + Q(second) + " --virtual --label SECOND --overwrite");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string listed = Cli("ls --virtual").output;
        EXPECT_NE(listed.find("/second.txt"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("/first.txt"), std::string::npos) << listed;
        if (c.Overwritable) {
            Tool("export " + Q(dir / "replaced.iso"));
            ExpectReadersAgree(dir / "replaced.iso", second, dir / "replaced");
            fs::remove_all(dir / "replaced");
        }
    }
}

// --test-write only where the drive simulates; elsewhere refused with nothing written.
TEST_F(DiscGuardCli, TestWriteOnlyWhereTheDriveSimulates)
{
    const fs::path src = Folder("src", 21);
    for (const char* medium : {"dvd+r", "bd-re --formatted", "dvd-rw-ro"}) {
        SCOPED_TRACE(medium);
        Tool(std::string("insert --replace --medium ") + medium);
        const std::string before = State();
        const TShellResult r = Cli("burn " + Q(src) + " --virtual --test-write");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("cannot test-write"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("nothing was written"), std::string::npos) << r.output;
        EXPECT_EQ(State(), before);
    }
    Tool("insert --replace --medium dvd-r");
    const TShellResult r = Cli("burn " + Q(src) + " --virtual --test-write");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Test-wrote DVD-R"), std::string::npos) << r.output;
    EXPECT_NE(State().find("status: blank"), std::string::npos);
}

}  // namespace
}  // namespace kav::test
