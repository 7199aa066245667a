// Drive behaviour around the medium: unit attention and media events, removal lock, long
// operations, fault injection, speeds and buffer, write parameters, test write, the command
// log, and commands from several threads.
#include "VdriveFixture.h"

#include <atomic>

namespace kav::vdrive::test {
namespace {

using Behaviour = VdriveTest;


TEST_F(Behaviour, UnitAttentionAndMediaEventsFollowTheTray)
{
    // GET EVENT STATUS NOTIFICATION, polled, asking for the media class (0x10). The reply header's
    // length is 6, byte 4 holds the event code and byte 5 the media status.
    const auto gesn = [&] { return Send({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8); };
    ASSERT_TRUE(Insert("vdrive0", MediumKind::DvdPlusR).Ok());
    EXPECT_TRUE(Send({0x12, 0, 0, 0, 36, 0}, 36).Good());  // exempt from the unit attention
    // The profile at bytes 6-7 is DVD+R (0x1B, as in the Media cases), even while the unit
    // attention is still pending.
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x1Bu);         // likewise
    Answer e = gesn();
    ASSERT_TRUE(e.Good());
    EXPECT_EQ(Be16(e.Data, 0), 6u);
    EXPECT_EQ(e.Data[4], 2);     // new media, reported once
    EXPECT_EQ(e.Data[5], 0x02);  // present, tray closed
    EXPECT_EQ(gesn().Data[4], 0);
    // The first command that is not exempt receives the pending unit attention exactly once, and
    // the retry succeeds.
    EXPECT_EQ(Rdi().SenseText(), "6/28/00");
    EXPECT_TRUE(Rdi().Good());
    EXPECT_EQ(Send({0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).SenseText(), "5/24/00");  // polled only

    ASSERT_TRUE(Send({0x1E, 0, 0, 0, 1, 0}).Good());  // prevent removal
    // Mode page data follows the 8-byte header, hence 8 + offset. Bit 1 of page byte 6 shows the
    // removal lock.
    EXPECT_EQ(ModeSense(0x2A).Data[8 + 6] & 0x02, 0x02);
    EXPECT_EQ(Send({0x1B, 0, 0, 0, 0x02, 0}).SenseText(), "5/53/02");
    EXPECT_FALSE(Eject("vdrive0").Ok());
    ASSERT_TRUE(Send({0x1E, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(Send({0x1B, 0, 0, 0, 0x02, 0}).Good());  // eject
    e = gesn();
    EXPECT_EQ(e.Data[4], 3);  // media removal
    EXPECT_EQ(e.Data[5], 0x01);
    // An open tray reports ASCQ 02, where a closed empty tray reports 01.
    EXPECT_EQ(Tur().SenseText(), "2/3A/02");
    // Loading the tray raises a fresh unit attention and a new-media event, just as inserting the
    // disc did.
    ASSERT_TRUE(Send({0x1B, 1, 0, 0, 0x03, 0}).Good());  // load, immediate
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    EXPECT_EQ(gesn().Data[4], 2);
}

TEST_F(Behaviour, LongOperationsReportProgress)
{
    // A 600 ms busy time keeps the blank running long enough to sample the drive mid-operation.
    ASSERT_TRUE(SetBusyMilliseconds("vdrive0", 600).Ok());
    InsertDisc(MediumKind::CdRw);
    ASSERT_TRUE(Write(0, 16, 1).Good());
    ASSERT_TRUE(Blank(0, true).Good());
    // REQUEST SENSE while busy gives sense key 2 with 04/07 and a valid progress field. The
    // following lines show that READ TRACK INFORMATION is refused but INQUIRY and MODE SENSE are
    // still answered.
    const Answer rs = Send({0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_TRUE(rs.Good());
    EXPECT_EQ(rs.Data[2] & 0x0F, 2);
    EXPECT_EQ(rs.Data[12], 0x04);
    EXPECT_EQ(rs.Data[13], 0x07);
    EXPECT_EQ(rs.Data[15], 0x80);  // progress indication valid
    EXPECT_EQ(Rti(1).SenseText(), "2/04/07");
    EXPECT_TRUE(Send({0x12, 0, 0, 0, 36, 0}, 36).Good());
    EXPECT_TRUE(ModeSense(0x2A).Good());
    EXPECT_EQ(WaitReady(), "");
    // 0x10 matches the blank CD-RW entry of the Media cases, so the blank took effect.
    EXPECT_EQ(Rdi().Data[2], 0x10);
    const Answer idle = Send({0x03, 0, 0, 0, 18, 0}, 18);
    EXPECT_EQ(idle.Data[0], 0x70);
    EXPECT_EQ(idle.Data[2], 0);
    EXPECT_EQ(idle.Data[12], 0);
}

// One fault setting and the outcomes of three commands issued in order, as compared by the lambda
// in CommandsSeeTheFault.
struct FaultCase {
    const char* Name;
    Faults Fault;
    std::string FirstWrite;   // outcome of WRITE 32 blocks at 0: "busy", "" (good) or sense
    std::string SecondWrite;  // the same again
    std::string ReadBack;     // READ of block 0 afterwards
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

class FaultInjection : public VdriveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInjection, CommandsSeeTheFault)
{
    InsertDisc(MediumKind::DvdRam);
    ASSERT_TRUE(SetFaults("vdrive0", GetParam().Fault).Ok());
    // A busy target status counts as "busy" only together with the error status of the request;
    // any other pairing gives "bad", which no case expects.
    const auto outcome = [](const Answer& a) -> std::string {
        if (a.TargStat == aspi::STATUS_BUSY) return a.Status == aspi::SS_ERR ? "busy" : "bad";
        return a.Good() ? "" : a.SenseText();
    };
    EXPECT_EQ(outcome(Write(0, 32, 7)), GetParam().FirstWrite);
    EXPECT_EQ(outcome(Write(0, 32, 7)), GetParam().SecondWrite);
    EXPECT_EQ(outcome(Read(0, 1)), GetParam().ReadBack);
}

// Builds Faults from positional values: busy count, not-ready count, write error LBA, read error
// LBA, medium removed.
Faults F(int busy, int notReady, std::optional<std::uint32_t> w, std::optional<std::uint32_t> r, bool removed)
{
    Faults f;
    f.Busy = busy;
    f.NotReady = notReady;
    f.WriteErrorLba = w;
    f.ReadErrorLba = r;
    f.MediumRemoved = removed;
    return f;
}

// The cases show how long each fault lasts. Busy 1 affects only the first command and not-ready 2
// the first two. LBA 20 lies within blocks 0-31, so both writes fail. A read error at 0 leaves the
// writes good. Removal affects every command.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    ::testing::Values(FaultCase{"busy", F(1, 0, {}, {}, false), "busy", "", ""},
                      FaultCase{"not_ready", F(0, 2, {}, {}, false), "2/04/01", "2/04/01", ""},
                      FaultCase{"write_error", F(0, 0, 20, {}, false), "3/0C/00", "3/0C/00", ""},
                      FaultCase{"read_error", F(0, 0, {}, 0, false), "", "", "3/11/00"},
                      FaultCase{"removed", F(0, 0, {}, {}, true), "2/3A/01", "2/3A/01", "2/3A/01"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Behaviour, FaultSenseCarriesTheAddressAndRemovalEndsWithUnitAttention)
{
    InsertDisc(MediumKind::DvdRam);
    ASSERT_TRUE(SetFaults("vdrive0", F(0, 0, 40, {}, false)).Ok());
    // Blocks 32-63 include LBA 40. The sense has the valid bit set (0x70 | 0x80) and the failing
    // LBA in bytes 3-6.
    const Answer a = Write(32, 32, 1);
    EXPECT_EQ(a.Sense[0], 0xF0);  // information valid
    EXPECT_EQ(Be32(a.Sense, 3), 40u);
    // Blocks 0-31 miss LBA 40, so this write succeeds.
    EXPECT_TRUE(Write(0, 32, 1).Good());
    ASSERT_TRUE(SetFaults("vdrive0", F(0, 0, {}, {}, true)).Ok());
    // Clearing the removal acts as a reinsertion, which raises a unit attention that the next
    // command sees once.
    ASSERT_TRUE(SetFaults("vdrive0", Faults{}).Ok());
    EXPECT_EQ(Tur().SenseText(), "6/28/00");
    EXPECT_TRUE(Tur().Good());
}

TEST_F(Behaviour, SpeedsSnapToTheMediumAndShowInPage2A)
{
    InsertDisc(MediumKind::CdR);
    struct Case {
        std::uint16_t Requested, Selected;
    };
    // The cases fit this rule: take the largest supported speed at most one above the request,
    // otherwise the lowest. So 4233 reaches 4234, 4232 drops to 2822, 0xFFFF gives the maximum
    // 8467, and 100 gets 706.
    for (const Case c : {Case{1765, 1764}, Case{0xFFFF, 8467}, Case{100, 706}, Case{4232, 2822}, Case{4233, 4234}}) {
        ASSERT_TRUE(Send({0xBB, 1, 0xFF, 0xFF, std::uint8_t(c.Requested >> 8), std::uint8_t(c.Requested), 0, 0, 0, 0,
                          0, 0})
                        .Good());
        const Answer p = ModeSense(0x2A);
        EXPECT_EQ(Be16(p.Data, 8 + 20), c.Selected) << c.Requested;
        EXPECT_EQ(Be16(p.Data, 8 + 28), c.Selected) << c.Requested;
        // 0xAA asks for page 2Ah with default values, which keep the maximum speed whatever was
        // selected.
        EXPECT_EQ(Be16(ModeSense(0xAA).Data, 8 + 20), 8467u);  // defaults keep the maximum
    }
    InsertDisc(MediumKind::DvdPlusR);
    std::vector<std::uint8_t> perf(28, 0);
    perf[11] = 0xFF;                  // end LBA
    perf[14] = 0x2B, perf[15] = 0x48; // read 11080 kB
    perf[18] = 0x03, perf[19] = 0xE8; // per 1000 ms
    perf[22] = 0x15, perf[23] = 0xA4; // write 5540 kB
    perf[26] = 0x03, perf[27] = 0xE8; // per 1000 ms
    // SET STREAMING with one 28-byte descriptor. The selected read and write rates then appear in
    // page 2Ah.
    ASSERT_TRUE(Send({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0, perf).Good());
    EXPECT_EQ(Be16(ModeSense(0x2A).Data, 8 + 20), 5540u);
    EXPECT_EQ(Be16(ModeSense(0x2A).Data, 8 + 14), 11080u);
    perf[27] = 0;
    perf[26] = 0;
    // A zero time field is an invalid field; a parameter list of 20 bytes is too short for the
    // descriptor and is a length error.
    EXPECT_EQ(Send({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0, perf).SenseText(), "5/26/00");
    EXPECT_EQ(Send({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 0, perf).SenseText(), "5/1A/00");
}

TEST_F(Behaviour, BufferFillsWithSimulatedSpeed)
{
    InsertDisc(MediumKind::CdR);
    // 0x02C2 is 706 kB/s.
    ASSERT_TRUE(Send({0xBB, 0, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}).Good());  // write at 4x, 706 kB/s
    // READ BUFFER CAPACITY: bytes 4-7 hold the total, 4 MiB, and bytes 8-11 the free space.
    const auto free = [&] {
        const Answer a = Send({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
        EXPECT_EQ(Be32(a.Data, 4), 4096u * 1024);
        return Be32(a.Data, 8);
    };
    EXPECT_EQ(free(), 4096u * 1024);
    ASSERT_TRUE(SetSimulatedSpeed("vdrive0", true).Ok());
    // 16 writes of 32 blocks of 2048 bytes put 1 MiB into the buffer faster than the simulated
    // drain empties it.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(Write(std::uint32_t(i) * 32, 32, 1).Good());
    EXPECT_LT(free(), 4096u * 1024 - 512 * 1024);  // 1 MiB in, draining at 706 kB/s
    // Synchronizing empties the buffer completely.
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(free(), 4096u * 1024);
}

TEST_F(Behaviour, WriteParametersAreChecked)
{
    InsertDisc(MediumKind::CdR);
    Answer sensed = ModeSense(0x05, 512);
    std::vector<std::uint8_t> list(sensed.Data.begin(), sensed.Data.begin() + 60);
    // The mode data length is cleared before the page list is sent back with MODE SELECT.
    list[0] = list[1] = 0;
    // Returns the sense text, which is "0/00/00" when the select succeeds. 0x10 sets page format.
    const auto select = [&](std::vector<std::uint8_t> l, std::uint8_t byte1 = 0x10) {
        return Send({0x55, byte1, 0, 0, 0, 0, 0, 0, std::uint8_t(l.size()), 0}, 0, l).SenseText();
    };
    EXPECT_EQ(select(list), "0/00/00");
    EXPECT_EQ(select(list, 0x11), "5/24/00");  // save pages
    EXPECT_EQ(select(list, 0x00), "5/24/00");  // page format required
    auto bad = list;
    bad[8 + 1] = 0x40;
    EXPECT_EQ(select(bad), "5/1A/00");          // page runs past the list
    bad = list;
    bad[8 + 4] = 5;
    EXPECT_EQ(select(bad), "5/26/00");          // reserved data block type
    bad = list;
    bad[8 + 2] = 0x23, bad[8 + 5] = 16;
    EXPECT_EQ(select(bad), "5/26/00");          // CD link size is 7
    EXPECT_EQ(select(std::vector<std::uint8_t>(list.begin(), list.begin() + 20)), "5/1A/00");
    auto page2a = ModeSense(0x2A).Data;
    // Trims the reply to the header, the two page header bytes and the page length.
    page2a.resize(8 + 2 + page2a[9]);
    page2a[0] = page2a[1] = 0;
    EXPECT_EQ(select(page2a), "0/00/00");
    page2a[8 + 12] ^= 1;
    EXPECT_EQ(select(page2a), "5/26/00");       // nothing in page 2Ah is changeable
    // Session at once needs a cue sheet; raw is not a mode for 2048-byte blocks.
    ASSERT_TRUE(WriteParameters(0x02, 0x04).Good());
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "5/2C/00");
    ASSERT_TRUE(WriteParameters(0x03, 0x04).Good());
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "5/64/00");
}

TEST_F(Behaviour, TestWriteRecordsNothing)
{
    InsertDisc(MediumKind::CdR);
    ASSERT_TRUE(WriteParameters(0x11, 0xC4).Good());  // test write, track at once
    ASSERT_TRUE(Write(0, 32, 1).Good());
    ASSERT_TRUE(Write(32, 32, 1).Good());          // the simulated next writable address moves
    // The next writable address has moved to 64, so rewriting at 0 is an invalid write address.
    EXPECT_EQ(Write(0, 32, 1).SenseText(), "5/21/02");
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(Close(2, 0).Good());
    EXPECT_EQ(Rdi().Data[2], 0x00);  // still blank
    // Nothing was recorded, so block 0 is beyond the end of the recorded data.
    EXPECT_EQ(Read(0, 1).SenseText(), "5/21/00");
    ASSERT_TRUE(WriteParameters(0x01, 0xC4).Good());
    // The real write at 0 succeeds, which confirms the test write left the disc blank.
    EXPECT_TRUE(Write(0, 32, 1).Good());
}

TEST_F(Behaviour, CommandLogListsCommandsInOrder)
{
    // Clearing first leaves exactly the two commands below in the log.
    ASSERT_TRUE(ClearCommandLog("vdrive0").Ok());
    Tur();
    Send({0x12, 0, 0, 0, 36, 0}, 36);
    const auto log = CommandLog("vdrive0");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Cdb[0], 0x00);
    // TEST UNIT READY without a disc ends in check condition with 3A.
    EXPECT_EQ(log[0].Status, 0x02);
    EXPECT_EQ(log[0].Asc, 0x3A);
    EXPECT_EQ(log[0].Text(), "CDB 00 00 00 00 00 00 | data 0 - | status 02 | sense 2/3A/01");
    EXPECT_EQ(log[1].Text(), "CDB 12 00 00 00 24 00 | data 36 in | status 00");
}

TEST_F(Behaviour, CommandsFromSeveralThreads)
{
    InsertDisc(MediumKind::DvdRam);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread writes 25 runs of 16 blocks starting at t*1000. The last run ends at
                // t*1000 + 400, so the threads never overlap, and each run must read back its own
                // fill byte t+1 at both ends.
                const std::uint32_t lba = std::uint32_t(t * 1000 + i * 16);
                if (!Write(lba, 16, std::uint8_t(t + 1)).Good()) ++failures;
                const Answer r = Read(lba, 16);
                if (!r.Good() || r.Data[0] != t + 1 || r.Data.back() != t + 1) ++failures;
                if (!Rdi().Good()) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    // Failures are counted in an atomic and checked once, after all threads have joined.
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kav::vdrive::test
