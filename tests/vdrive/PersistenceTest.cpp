// Discs outlive the process: re-insertion in another process, the lock that keeps a second
// process off a drive in use, refusal of damaged or newer disc files, and drives.conf.
#include "VdriveFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace kav::vdrive::test {
namespace {

// Every test here works on the disc files under the fixture's home, so a second process started
// through Tool sees the same drives as this one.
class Persistence : public VdriveTest {
protected:
    // Runs the tool in a child process; returns its exit status and output.
    std::pair<int, std::string> Tool(const std::string& args)
    {
        // The home is wrapped in single quotes so a path with spaces reaches the tool as one
        // argument, and stderr is merged into stdout so error messages land in the returned text.
        const std::string command =
            std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home '" + home + "' " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = p ? pclose(p) : -1;
        // The code is -1 when popen failed or the tool did not end with exit(), for example when a
        // signal killed it, so a crash never looks like success or like the refusal code 1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary mode; a missing file gives an empty string rather than an
        // error.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void WriteFile(const std::string& path, const std::string& text)
    {
        // Truncates first, so a shorter text fully replaces a longer earlier file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string Meta() const { return home + "/vdrive0/disc.meta"; }
};

TEST_F(Persistence, DiscReinsertedInAnotherProcessReportsTheSameState)
{
    // Builds a two-session DVD+R. Session 1 is 40 blocks closed with CLOSE TRACK (function 1) and
    // then CLOSE SESSION (function 2). Session 2 starts at 2088 and holds 24 blocks, so its next
    // writable address is 2088 + 24 = 2112.
    InsertDisc(MediumKind::DvdPlusR);
    ASSERT_TRUE(Write(0, 40, 0xA1).Good());
    ASSERT_TRUE(Close(1, 1).Good());
    ASSERT_TRUE(Close(2, 0xFF).Good());
    ASSERT_TRUE(Write(2088, 24, 0xA2).Good());  // second session, track still open
    // Disc and track information are captured before the eject so the reloaded disc can be
    // compared byte for byte.
    const auto rdi = Rdi().Data;
    std::vector<std::vector<std::uint8_t>> tracks;
    for (std::uint8_t n = 1; n <= 2; ++n) tracks.push_back(Rti(n).Data);
    // START STOP UNIT with byte 4 = 0x02 sets load/eject with start clear, so the disc is ejected.
    ASSERT_TRUE(Send({0x1B, 0, 0, 0, 0x02, 0}).Good());  // eject: saved, drive left to others

    auto [code, out] = Tool("load");
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("state");
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("medium: dvd+r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status: appendable, last session incomplete, sessions 2"), std::string::npos) << out;
    EXPECT_NE(out.find("track 2 session 2: start 2088 size 2293016 nwa 2112"), std::string::npos) << out;
    // Exporting session 1 alone must give just its 40 blocks of 0xA1 and nothing of session 2.
    std::tie(code, out) = Tool("export --session 1 '" + home + "/s1.img'");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(ReadFile(home + "/s1.img"), std::string(40 * 2048, char(0xA1)));

    Release();  // a fresh library instance in this process
    // Release drops this process's library state, and the next command reloads the disc from its
    // files.
    EXPECT_EQ(Tur().SenseText(), "0/00/00");  // disc present at start: no unit attention
    EXPECT_EQ(Rdi().Data, rdi);
    for (std::uint8_t n = 1; n <= 2; ++n) EXPECT_EQ(Rti(n).Data, tracks[n - 1]);
    // Block 2111 is the last of session 2's 24 blocks (2088..2111), and byte 2047 is its final
    // byte.
    EXPECT_EQ(Read(2111, 1).Data[2047], 0xA2);
    // Writing at 2112, the saved next writable address, checks that the reloaded track is still
    // open.
    ASSERT_TRUE(Write(2112, 8, 0xA3).Good());  // and the disc goes on from where it was
}

TEST_F(Persistence, AnotherProcessChangesTheDiscAsTheButtonDoes)
{
    InsertDisc(MediumKind::DvdR);
    // Right after InsertDisc this process holds the drive, so another process reports it as in
    // use.
    auto [code, out] = Tool("list");
    EXPECT_NE(out.find("in use by another process"), std::string::npos) << out;
    // This process has the drive and sends nothing: the tool's eject still gets through.
    std::tie(code, out) = Tool("eject");
    ASSERT_EQ(code, 0) << out;
    // 2/3A/02 means medium not present with the tray open, so the tool's eject reached this
    // process's drive.
    EXPECT_EQ(Tur().SenseText(), "2/3A/02");
    std::tie(code, out) = Tool("load");
    ASSERT_EQ(code, 0) << out;
    // A disc loaded by another process shows here as a unit attention on the next command, after
    // which the drive is ready.
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    EXPECT_TRUE(Tur().Good());

    // Not while the medium is locked in or a write runs.
    ASSERT_TRUE(Send({0x1E, 0, 0, 0, 1, 0}).Good());
    // The PREVENT ALLOW MEDIUM REMOVAL just sent with byte 4 = 1 locks the medium, so the tool
    // must refuse with exit code 1.
    std::tie(code, out) = Tool("eject");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("locked the medium in"), std::string::npos) << out;
    // Unlocks again, so the next refusal can only come from the running write.
    ASSERT_TRUE(Send({0x1E, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(WriteParameters(0x00, 0x05, 16, 16).Good());
    ASSERT_TRUE(Write(0, 16, 1).Good());
    std::tie(code, out) = Tool("insert --medium cd-r --replace");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("a write is running"), std::string::npos) << out;
    EXPECT_TRUE(Tur().Good());

    // Waits 2.1 s so the write above no longer counts as running when the replace is tried again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::tie(code, out) = Tool("insert --medium cd-r --replace");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    // Bytes 6-7 of the GET CONFIGURATION header hold the current profile, and 0x09 is CD-R, the
    // medium just inserted.
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x09u);
}

TEST_F(Persistence, ChangedDiscFoundAfterAnotherProcessLoadedIt)
{
    InsertDisc(MediumKind::CdR);
    // Giving up the drive by ejecting is what lets the tool insert without an in-use refusal.
    ASSERT_TRUE(Send({0x1B, 0, 0, 0, 0x02, 0}).Good());  // the tray opens; this process lets go
    auto [code, out] = Tool("insert --medium bd-re --formatted --replace");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    // Profile 0x43 is BD-RE, the formatted disc that the tool inserted.
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x43u);
    EXPECT_EQ(Rdi().Data[2], 0x1E);
}

TEST_F(Persistence, DamagedOrNewerDiscFilesAreRefusedNotReset)
{
    InsertDisc(MediumKind::DvdR);
    // Records 16 blocks, so the saved track's next writable address is 16; this is checked after
    // the good file is restored.
    ASSERT_TRUE(WriteParameters(0x60, 0xE5, 16, 16).Good());
    ASSERT_TRUE(Write(0, 16, 1).Good());
    Release();
    const std::string good = ReadFile(Meta());
    struct Case {
        std::string Text, Problem;
    };
    std::string damaged = good;
    // 9 is the length of "capacity ", so this flips the lowest bit of the first character of the
    // capacity value; only the check value gives the damage away.
    damaged[damaged.find("capacity ") + 9] ^= 1;
    std::string newer = good;
    // Changes the first " 1" at a line end to " 2", which the expected message shows is the format
    // number.
    newer.replace(newer.find(" 1\n"), 3, " 2\n");
    for (const Case& c : {Case{damaged, "check value does not match"},
                          Case{good.substr(0, good.size() / 2), "is damaged"},
                          Case{newer, "written by a newer version of the virtual drive (format 2"}}) {
        WriteFile(Meta(), c.Text);
        // Release makes the next call read disc.meta afresh instead of using the state held in
        // memory.
        Release();
        const DiscState s = State("vdrive0");
        EXPECT_NE(s.Problem.find(c.Problem), std::string::npos) << s.Problem;
        // 3/31/00 means medium format corrupted. Writes get the same sense, so nothing is written
        // over the refused disc.
        EXPECT_EQ(Tur().SenseText(), "3/31/00");
        EXPECT_EQ(Write(16, 16, 1).SenseText(), "3/31/00");
        EXPECT_FALSE(Load("vdrive0").Ok());
        auto [code, out] = Tool("state");
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find(c.Problem), std::string::npos) << out;
        // Releases again so that nothing held in memory could be saved before the file is
        // compared.
        Release();
        EXPECT_EQ(ReadFile(Meta()), c.Text);  // left as found
    }
    // Restoring the saved text brings the disc back.
    WriteFile(Meta(), good);
    Release();
    EXPECT_TRUE(Tur().Good());
    EXPECT_EQ(Rti(1).Data[13], 0);
    // Bytes 12-15 of track information hold the next writable address, and 16 shows that the 16
    // blocks written earlier survived.
    EXPECT_EQ(Be32(Rti(1).Data, 12), 16u);
}

TEST_F(Persistence, ConfiguredDrives)
{
    // Drive writer sits at 0:0:0 and cdonly at 1:2:0, so two host adapters are in use. The cdonly
    // drive reads three CD kinds, writes only CD-R, and has test write and underrun protection
    // turned off.
    WriteFile(home + "/drives.conf",
              "# two drives\n[drive writer]\naddress = 0:0:0\nletter = E\n"
              "[drive cdonly]\nvendor = OLDCO\nproduct = CD Writer\nrevision = 2.1\naddress = 1:2:0\n"
              "letter = F\nreads = cd-rom, cd-r, cd-rw\nwrites = cd-r\ntest-write = no\n"
              "underrun-protection = no\nbuffer-kib = 2048\nwrite-speed-limit = 3000\nread-speed-limit = 2000\n");
    Release();
    // The ASPI result carries the status in its high byte (0x01, completed) and the host adapter
    // count in its low byte: 2, for adapters 0 and 1.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    ha = 1;
    target = 2;
    const Answer inq = Send({0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(inq.Good());
    // INQUIRY bytes 8-35 hold the vendor (8 bytes), product (16) and revision (4), each padded
    // with spaces.
    EXPECT_EQ(std::string(inq.Data.begin() + 8, inq.Data.begin() + 36), "OLDCO   CD Writer       2.1 ");
    const Answer caps = ModeSense(0x2A);
    EXPECT_EQ(caps.Data[8 + 2], 0x07);  // CD-R, CD-RW, method 2
    EXPECT_EQ(caps.Data[8 + 3], 0x01);  // CD-R only, no test write
    EXPECT_EQ(caps.Data[8 + 4] & 0x80, 0);
    EXPECT_EQ(Be16(caps.Data, 8 + 12), 2048u);  // buffer KiB
    EXPECT_EQ(Be16(caps.Data, 8 + 18), 2822u);  // CD-R speeds up to the drive's limit
    EXPECT_EQ(Be16(caps.Data, 8 + 30), 3u);
    EXPECT_EQ(Be16(caps.Data, 8 + 8), 1764u);
    EXPECT_EQ(ModeSense(0x30).SenseText(), "5/24/00");  // no underrun page
    // A GET CONFIGURATION data length of 4 means only the header follows, with no descriptor for
    // that feature.
    EXPECT_EQ(Be32(Config(0x002A).Data, 0), 4u);          // no DVD+RW feature
    ASSERT_TRUE(Insert("cdonly", MediumKind::DvdPlusR).Ok());
    // The first command after the insert gets the unit attention. The second gets 2/30/00,
    // incompatible medium, because cdonly does not read DVD+R.
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    EXPECT_EQ(Tur().SenseText(), "2/30/00");
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0u);
    ASSERT_TRUE(Insert("cdonly", MediumKind::CdRw).Ok());
    // Consumes the unit attention that the CD-RW insert raised.
    Tur();
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "5/30/05");  // reads CD-RW, does not write it
    EXPECT_EQ(WriteParameters(0x51, 0xC4).SenseText(), "5/26/00");  // BUFE and test write not offered

    WriteFile(home + "/drives.conf", "[drive a]\naddress = 0:0:0\nspeed = 4\n");
    Release();
    // A configuration with an error yields no drives at all, so the adapter count is 0.
    EXPECT_EQ(GetASPI32SupportInfo(), 0u);
    std::string error;
    Drives(&error);
    EXPECT_NE(error.find("line 3: unknown setting \"speed\""), std::string::npos) << error;
    auto [code, out] = Tool("list");
    EXPECT_EQ(code, 1);
    // A drive name containing "../" is refused.
    WriteFile(home + "/drives.conf", "[drive ../x]\n");
    Release();
    Drives(&error);
    EXPECT_NE(error.find("drive names use"), std::string::npos) << error;
}

TEST_F(Persistence, ToolCreatesDrivesAndPressesImages)
{
    // With no drives.conf the default vdrive0 exists at 0:0:0, and the new drive takes 0:1:0.
    auto [code, out] = Tool("create second --writes cd-r,dvd+r --product 'Second Burner'");
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("list");
    EXPECT_NE(out.find("vdrive0      0:0:0 V:"), std::string::npos) << out;
    EXPECT_NE(out.find("second       0:1:0 W: KAVRELLO Second Burner"), std::string::npos) << out;
    std::tie(code, out) = Tool("create second");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("defined twice"), std::string::npos) << out;
    // Three blocks of 'x' pressed onto a CD-ROM must export back unchanged.
    WriteFile(home + "/image.iso", std::string(3 * 2048, 'x'));
    std::tie(code, out) = Tool("insert --drive second --medium cd-rom --image '" + home + "/image.iso'");
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("export --drive second '" + home + "/copy.iso'");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(ReadFile(home + "/copy.iso"), std::string(3 * 2048, 'x'));
    std::tie(code, out) = Tool("insert --medium dvd-x");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("unknown medium dvd-x"), std::string::npos) << out;
    // remove takes the disc out, and the drive stays and reports no medium.
    std::tie(code, out) = Tool("remove --drive second");
    EXPECT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("state --drive second");
    EXPECT_NE(out.find("medium: none"), std::string::npos) << out;
}

TEST_F(Persistence, WriterKilledMidBurnLeavesADiscThatLoads)
{
    int ready[2];
    // Through this pipe the child tells the parent it has been writing for more than 1.3 s; only
    // then is the child killed.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The burning program: incremental DVD-R, 16 blocks at a time, until it is killed.
        close(ready[0]);
        // On any failed step the child leaves with its own exit code instead of running on into
        // the parent's code.
        if (!Insert("vdrive0", MediumKind::DvdR).Ok()) _exit(2);
        Tur();
        if (!WriteParameters(0x00, 0x05, 16, 16).Good()) _exit(3);
        const auto start = std::chrono::steady_clock::now();
        bool told = false;
        for (std::uint32_t lba = 0;; lba += 16) {
            // The fill byte 1 + (lba / 16) % 200 tags each 16-block packet: at lba 160 it is 1 +
            // 10 = 11. The parent uses the same formula on the last packet.
            if (!Write(lba, 16, std::uint8_t(1 + lba / 16 % 200)).Good()) _exit(4);
            // After the write at 160, which covers blocks 160..175, SYNCHRONIZE CACHE makes the
            // first 176 blocks durable.
            if (lba == 160 && !Sync().Good()) _exit(5);
            if (!told && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1300)) {
                // told stays false if this write fails, and the loop keeps writing until the kill.
                told = write(ready[1], "w", 1) == 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    close(ready[1]);
    char c = 0;
    // Blocks until the child has written; if the child exits first, read returns 0 and the
    // assertion fails.
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer did not get going";
    close(ready[0]);
    // SIGKILL gives the child no chance to save or unlock.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // WIFSIGNALED confirms that the kill ended the child and not one of its _exit codes.
    ASSERT_TRUE(WIFSIGNALED(status));

    // The lock went with the process; the disc loads with an incomplete track holding at
    // least what was synchronised and what the last save (at most a second old) recorded.
    const DiscState st = State("vdrive0");
    ASSERT_TRUE(st.Problem.empty()) << st.Problem;
    ASSERT_TRUE(st.Present);
    EXPECT_EQ(st.DiscStatus, "appendable");
    EXPECT_EQ(st.SessionState, "incomplete");
    ASSERT_FALSE(st.Tracks.empty());
    const std::uint32_t nwa = st.Tracks[0].NextWritable;
    // A next writable address above 176 shows that at least the synchronised blocks survived.
    EXPECT_GT(nwa, 176u);
    EXPECT_EQ(nwa % 16, 0u);
    const Answer last = Read(nwa - 1, 1);
    ASSERT_TRUE(last.Good()) << last.SenseText();
    // Block nwa - 1 lies in the packet that starts at nwa - 16. For example, with nwa 320 that
    // packet starts at 304 and holds 1 + 19 = 20.
    EXPECT_EQ(last.Data[0], 1 + (nwa - 16) / 16 % 200);
    ASSERT_TRUE(WriteParameters(0x00, 0x05, 16, 16).Good());
    EXPECT_TRUE(Write(nwa, 16, 0xEE).Good());  // and the burn can go on from there
}

TEST_F(Persistence, InsertKeepsWrittenDiscsAndTheShelfGivesThemBack)
{
    std::filesystem::create_directories(home + "/tree");
    WriteFile(home + "/tree/a.txt", "kept");
    const std::string image = home + "/backup.iso";
    const std::string mkisofs =
        "xorriso -as mkisofs -quiet -V BACKUP_1 -o '" + image + "' '" + home + "/tree' >/dev/null 2>&1";
    if (std::system(mkisofs.c_str()) != 0) GTEST_SKIP() << "xorriso is missing";
    auto [code, out] = Tool("insert --medium dvd+r --image '" + image + "'");
    ASSERT_EQ(code, 0) << out;
    // A drive holding a written disc refuses a plain insert and names the --replace option.
    std::tie(code, out) = Tool("insert --medium cd-r");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("holds a disc (dvd+r, complete, 1 session, label \"BACKUP_1\")"), std::string::npos) << out;
    EXPECT_NE(out.find("--replace"), std::string::npos) << out;

    // eject --to puts the disc on the shelf under the name backup and leaves the tray open.
    std::tie(code, out) = Tool("eject --to backup");
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("list");
    EXPECT_NE(out.find("no disc (tray open)"), std::string::npos) << out;
    EXPECT_NE(out.find("shelf:\n  backup       dvd+r, complete, 1 session, label \"BACKUP_1\""), std::string::npos) << out;
    std::tie(code, out) = Tool("insert --medium cd-r");  // an empty tray takes a disc
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("shelve backup");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("already has a disc named backup"), std::string::npos) << out;
    // Without --replace, taking a disc from the shelf is refused while the tray holds the blank
    // CD-R.
    std::tie(code, out) = Tool("insert --from backup");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("holds a disc (cd-r, blank)"), std::string::npos) << out;
    std::tie(code, out) = Tool("insert --from nothing --replace");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("no disc named nothing"), std::string::npos) << out;

    std::tie(code, out) = Tool("insert --from backup --replace");
    ASSERT_EQ(code, 0) << out;
    std::tie(code, out) = Tool("export '" + home + "/back.iso'");
    ASSERT_EQ(code, 0) << out;
    // The disc from the shelf exports as the same bytes as the image it was made from.
    EXPECT_EQ(ReadFile(home + "/back.iso"), ReadFile(image));
    std::tie(code, out) = Tool("list");
    // Taking the disc from the shelf empties the shelf, so the list has no shelf section.
    EXPECT_EQ(out.find("shelf:"), std::string::npos) << out;
    // Profile 0x1B is DVD+R, so this process finds the disc that the tool inserted.
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x1Bu);  // this process finds the disc from the shelf
}

}  // namespace
}  // namespace kav::vdrive::test
