// Each medium through its life: blank -> written -> track or session closed -> appended ->
// finalised -> erased or reformatted, with the replies hosts judge at each step.
#include <cctype>

#include "VdriveFixture.h"

namespace kav::vdrive::test {
namespace {

// Drives each emulated medium through its life cycle with the VdriveTest fixture's command
// helpers, checking disc and track information, sense text and read-back data after each step.
// LifeCycle sets a 400 ms busy time on the drive, so immediate commands such as formats, blanks
// and immediate syncs or closes leave it not ready until WaitReady or a long enough sleep.
// DiscByte2, Sessions and Track read fields of the disc and track information replies that the
// tests compare against expected layouts. The three parameterised suites run one sequence for each
// pair of related media. The fixed tests cover the rewritable, random-writable, BD-R and pressed
// ROM cases, each starting by inserting a fresh disc.
class LifeCycle : public VdriveTest {
protected:
    void SetUp() override
    {
        VdriveTest::SetUp();
        // Every later wait, and the 500 ms sleep in the DVD-RAM test, depends on this busy time.
        ASSERT_TRUE(SetBusyMilliseconds("vdrive0", 400).Ok());
    }
    // Uses at() so that a short reply throws instead of reading past the data. In these tests an
    // erasable medium sets 0x10 in this byte.
    std::uint8_t DiscByte2() { return Rdi().Data.at(2); }
    std::uint8_t Sessions() { return Rdi().Data.at(4); }
    // Start, NWA, free, size of a track by number.
    std::array<std::uint32_t, 4> Track(std::uint8_t n)
    {
        const Answer a = Rti(n);
        EXPECT_TRUE(a.Good()) << "track " << int(n) << ": " << a.SenseText();
        // On failure the EXPECT above has already been recorded, and the all-zero array makes the
        // caller's comparison fail as well instead of reading a short reply.
        if (!a.Good()) return {};
        // Offsets 8, 12, 16 and 24 of the track information reply hold start, next writable
        // address, free blocks and track size, in the order the Arr comparisons use.
        return {Be32(a.Data, 8), Be32(a.Data, 12), Be32(a.Data, 16), Be32(a.Data, 24)};
    }
    Answer Page05(std::uint8_t multiSession)
    {
        // For example, multiSession 3 gives 3 << 6 | 4 = 0xC4, and multiSession 0 gives 0x04.
        return WriteParameters(0x01, std::uint8_t(multiSession << 6 | 4));  // track at once, data
    }
};

using Arr = std::array<std::uint32_t, 4>;

class CdLifeCycle : public LifeCycle, public ::testing::WithParamInterface<MediumKind> {};

TEST_P(CdLifeCycle, TrackAtOnceSessionsAndBlank)
{
    const bool rw = GetParam() == MediumKind::CdRw;
    // Later disc-status expectations OR this bit in, so one sequence checks both CD-R and CD-RW.
    const std::uint8_t erasable = rw ? 0x10 : 0;
    InsertDisc(GetParam());
    const Answer atip = Send({0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 0x1E, 0}, 30);  // the engine's CD probe
    ASSERT_TRUE(atip.Good());
    EXPECT_EQ(atip.Data[6], rw ? 0xC0 : 0x80);
    // 79:59:74 is 79*4500 + 59*75 + 74 = 359999 frames, and minus the 150-frame offset that gives
    // the 359849-block track size checked below.
    EXPECT_EQ(Be32(atip.Data, 12) >> 8, 0x4F3B4Au);  // last possible lead-out 79:59:74
    ASSERT_TRUE(Page05(3).Good());
    ASSERT_TRUE(Write(0, 100, 0x11).Good());
    EXPECT_EQ(DiscByte2(), erasable | 0x05);  // incomplete session, incomplete disc
    // Free is the size minus the next writable address: 359849 - 100 = 359749.
    EXPECT_EQ(Track(1), (Arr{0, 100, 359749, 359849}));
    // Block 50 lies behind the next writable address of 100, so the write is refused.
    EXPECT_EQ(Write(50, 1, 0).SenseText(), "5/21/02");
    ASSERT_TRUE(Sync().Good());  // ends the track: run-out written, padded to 300 blocks
    // After the sync the 100 written blocks count as a 300-block track with nothing left to write.
    EXPECT_EQ(Track(1), (Arr{0, 0, 0, 300}));
    // 300 + 2 + 150 = 452: the run-out at blocks 300 and 301, then the next track's 150-block
    // pregap.
    EXPECT_EQ(Track(2)[0], 300u + 2 + 150);  // next track of the open session
    EXPECT_EQ(Read(300, 1).SenseText(), "5/64/00");  // run-out
    ASSERT_TRUE(Close(2, 0).Good());
    EXPECT_EQ(DiscByte2(), erasable | 0x01);  // appendable, empty last session
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(Track(2)[0], 302u + 11400);  // lead-out 6750, lead-in 4500, pregap 150
    EXPECT_EQ(Be32(Rti(2, 2).Data, 8), 11702u);   // by session number
    EXPECT_EQ(Rti(0, 0).Data[2], 1);              // by address
    // 11702 - 4650 = 7052 blocks. Adding the 150-frame offset gives 7202 = 1*4500 + 36*75 + 2, so
    // the bytes read 00 01 24h 02.
    EXPECT_EQ(Be32(Rdi().Data, 16), 0x00012402u);  // next lead-in at 11702 - 4650: 01:36:02
    const Answer toc = Send({0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
    ASSERT_TRUE(toc.Good());
    EXPECT_EQ(toc.Data[3], 1);  // last complete session
    // Append a second session and finalize it.
    ASSERT_TRUE(Write(11702, 10, 0x22).Good());
    ASSERT_TRUE(Sync(true).Good());
    // The immediate sync returns at once, and the 400 ms busy time from SetUp keeps the drive not
    // ready meanwhile.
    EXPECT_EQ(Tur().SenseText(), "2/04/07");  // immediate: still draining
    EXPECT_EQ(WaitReady(), "");
    ASSERT_TRUE(Page05(0).Good());
    // Page05(0) clears the multi-session bits first, so this close finalises the disc instead of
    // leaving it appendable.
    ASSERT_TRUE(Close(2, 0, true).Good());
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(DiscByte2(), erasable | 0x0E);
    EXPECT_EQ(Sessions(), 2);
    // A finalised disc reports no next lead-in address.
    EXPECT_EQ(Be32(Rdi().Data, 16), 0xFFFFFFFFu);
    // The invisible track no longer exists once the disc is finalised.
    EXPECT_EQ(Rti(0xFF).SenseText(), "5/24/00");
    EXPECT_EQ(Write(12002, 1, 0).SenseText(), "5/21/02");
    EXPECT_EQ(Read(99, 1).Data[0], 0x11);
    // 11711 = 11702 + 9 is the last of the ten blocks written into the second session.
    EXPECT_EQ(Read(11711, 1).Data[0], 0x22);
    // Erase: only CD-RW blanks.
    const Answer blank = Blank(1, true);
    // CD-R refuses the blank and the test stops here, so the checks below run only on CD-RW.
    if (!rw) {
        EXPECT_EQ(blank.SenseText(), "5/30/05");
        return;
    }
    ASSERT_TRUE(blank.Good());
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(DiscByte2(), 0x10);
    // After blanking, the whole 359849-block track is free again from address 0.
    EXPECT_EQ(Track(1), (Arr{0, 0, 359849, 359849}));
    EXPECT_EQ(Read(0, 1).SenseText(), "5/21/00");
    ASSERT_TRUE(Write(0, 1, 0x33).Good());
}

INSTANTIATE_TEST_SUITE_P(Cd, CdLifeCycle, ::testing::Values(MediumKind::CdR, MediumKind::CdRw),
                         [](const auto& info) {
                             // GoogleTest parameter names may contain only letters, digits and
                             // underscores, so every other character of the medium name becomes
                             // '_'.
                             std::string name(MediumName(info.param));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

class DvdMinusLifeCycle : public LifeCycle, public ::testing::WithParamInterface<MediumKind> {};

// The engine's DVD-R sequence: incremental page, time stamp, reservation, packets, close
// track n+1, n+2 (invisible), session n+3.
TEST_P(DvdMinusLifeCycle, IncrementalBordersAndFinalize)
{
    const std::uint8_t erasable = GetParam() == MediumKind::DvdRwSequential ? 0x10 : 0;
    InsertDisc(GetParam());
    // Write type 0x01 is refused here, while the incremental page on the next line is accepted.
    EXPECT_EQ(WriteParameters(0x01, 0xC4).SenseText(), "5/26/00");  // no track at once on DVD
    ASSERT_TRUE(WriteParameters(0x60, 0xE5, 16, 16).Good());
    std::vector<std::uint8_t> stamp(22, 0);
    stamp[1] = 0x14;
    const std::string time = "20261213014500";
    std::copy(time.begin(), time.end(), stamp.begin() + 8);
    EXPECT_TRUE(Send({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, 0, stamp).Good());
    // Putting a non-digit into the time text makes the same command fail, so the drive checks the
    // stamp's characters.
    stamp[8] = 'x';
    EXPECT_EQ(Send({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, 0, stamp).SenseText(), "5/26/00");
    ASSERT_TRUE(Reserve(100).Good());
    EXPECT_EQ(Rti(1).Data[6] & 0xC0, 0xC0);  // reserved, blank
    // 100 blocks round up to 7 ECC blocks of 16, which is 112.
    EXPECT_EQ(Track(1), (Arr{0, 0, 112, 112}));  // rounded up to 16-block ECC blocks
    EXPECT_EQ(Track(2)[0], 112u);
    ASSERT_TRUE(Write(0, 32, 0x44).Good());
    // 32 + 96 = 128 blocks would end past the 112-block reservation.
    EXPECT_EQ(Write(32, 96, 0).SenseText(), "5/63/00");  // past the reservation
    // After 32 blocks, 112 - 32 = 80 blocks remain free.
    EXPECT_EQ(Track(1), (Arr{0, 32, 80, 112}));
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(Close(1, 1).Good());
    // Succeeds although there is nothing to close, as the engine's sequence expects.
    ASSERT_TRUE(Close(1, 2).Good());  // the invisible track: nothing to close
    ASSERT_TRUE(Close(2, 3).Good());
    EXPECT_EQ(DiscByte2(), erasable | 0x01);
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(Read(100, 1).Data[0], 0);  // reservation padded
    // 112 + 28688 = 28800, the address the next write uses.
    EXPECT_EQ(Track(2)[0], 112u + 28688);  // border-out and border-in
    ASSERT_TRUE(Write(28800, 16, 0x55).Good());
    EXPECT_EQ(DiscByte2(), erasable | 0x05);
    // The session cannot close while track 2 holds written data and is still open, so track 2 is
    // closed first.
    EXPECT_EQ(Close(2, 0).SenseText(), "5/72/03");  // open track in the border
    ASSERT_TRUE(Close(1, 2).Good());
    // 0xE5 carries multi-session bits 11b and 0x25 carries 00b. With 00b set, the next session
    // close closes the disc.
    ASSERT_TRUE(WriteParameters(0x60, 0x25, 16, 16).Good());  // multi-session 00b: close the disc
    ASSERT_TRUE(Close(2, 0).Good());
    EXPECT_EQ(DiscByte2(), erasable | 0x0E);
    // 28816 follows the 16 blocks written at 28800 and lies past the closed disc.
    EXPECT_EQ(Write(28816, 16, 0).SenseText(), "5/21/02");
    if (!erasable) {
        EXPECT_EQ(Blank(0).SenseText(), "5/30/05");
        return;
    }
    // DVD-RW: quick format to restricted overwrite as the engine asks (list A), write, close.
    ASSERT_TRUE(Format({0, 0xA2, 0, 8, 0, 0, 0x03, 0xE8, 0x54, 0, 0, 0x10}).Good());
    EXPECT_EQ(Rdi(42).SenseText(), "2/04/04");
    EXPECT_EQ(WaitReady(), "");
    // The current profile in the configuration header changes with the format here and changes
    // back after the blank below.
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x13u);
    // The format descriptor's block count bytes 00 00 03 E8 are 1000.
    EXPECT_EQ(Track(1)[1], 1000u);  // intermediate: next writable address after the format
    ASSERT_TRUE(Write(0, 32, 0x66).Good());
    ASSERT_TRUE(Close(2, 0, true).Good());
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(DiscByte2(), 0x1E);
    EXPECT_EQ(Read(31, 1).Data[0], 0x66);
    ASSERT_TRUE(Blank(0, true).Good());
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x14u);
    EXPECT_EQ(DiscByte2(), 0x10);
}

INSTANTIATE_TEST_SUITE_P(Dvd, DvdMinusLifeCycle, ::testing::Values(MediumKind::DvdR, MediumKind::DvdRwSequential),
                         [](const auto& info) {
                             std::string name(MediumName(info.param));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

class DvdPlusLifeCycle : public LifeCycle, public ::testing::WithParamInterface<MediumKind> {};

// The engine's DVD+R sequence: close fragment n+1, close session 255; finalize with 6.
TEST_P(DvdPlusLifeCycle, SessionsStayOpenUntilFinalized)
{
    InsertDisc(GetParam());
    // DVD+R accepts the write parameters without using them.
    ASSERT_TRUE(WriteParameters(0x02, 0x04).Good());  // accepted and ignored
    ASSERT_TRUE(Write(0, 50, 0x77).Good());
    ASSERT_TRUE(Close(1, 1).Good());
    ASSERT_TRUE(Close(2, 0xFF).Good());
    EXPECT_EQ(DiscByte2(), 0x01);
    EXPECT_EQ(Sessions(), 2);
    // 50 written blocks plus 2048 put the next session at 2098.
    EXPECT_EQ(Track(2)[0], 50u + 2048);
    ASSERT_TRUE(Write(2098, 20, 0x78).Good());
    // 2098 + 20 - 1 = 2117 is the last recorded block, so the write at 2118 below is past it.
    EXPECT_EQ(Be32(Capacity().Data, 0), 2117u);
    ASSERT_TRUE(Close(1, 2).Good());
    ASSERT_TRUE(Close(6, 0).Good());
    EXPECT_EQ(DiscByte2(), 0x0E);
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(Write(2118, 1, 0).SenseText(), "5/21/02");
    EXPECT_EQ(Blank(0).SenseText(), "5/30/05");
    EXPECT_EQ(Format({0, 0x82, 0, 8, 0, 0x23, 0x05, 0x40, 0x98, 0, 0, 0}).SenseText(), "5/30/06");
}

INSTANTIATE_TEST_SUITE_P(Dvd, DvdPlusLifeCycle, ::testing::Values(MediumKind::DvdPlusR, MediumKind::DvdPlusRDl),
                         [](const auto& info) {
                             std::string name(MediumName(info.param));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(LifeCycle, DvdPlusRwFormatWriteCloseReformat)
{
    InsertDisc(MediumKind::DvdPlusRw);
    EXPECT_EQ(Write(0, 32, 1).SenseText(), "5/30/05");  // not formatted
    EXPECT_EQ(Close(2, 0).SenseText(), "5/30/10");
    // Descriptor bytes 00 23 05 40 are 2295104, the formatted size that the capacity and track
    // checks below expect.
    const std::vector<std::uint8_t> listD{0, 0x82, 0, 8, 0, 0x23, 0x05, 0x40, 0x98, 0, 0, 0};
    ASSERT_TRUE(Format(listD).Good());
    EXPECT_EQ(Tur().SenseText(), "2/04/04");
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(DiscByte2(), 0x1E);
    EXPECT_EQ(Rdi().Data[7] & 3, 2);  // background format running
    ASSERT_TRUE(Write(1000, 32, 0x88).Good());
    // Block 500 was never written, yet it reads back as zeros.
    EXPECT_EQ(Read(500, 1).Data[0], 0);  // formatted area reads as zeros
    ASSERT_TRUE(Write(0, 16, 0x89).Good());
    // Ends the background format, which changes the status in byte 7 from 2 to 1.
    ASSERT_TRUE(Close(3, 0xFF).Good());
    EXPECT_EQ(Rdi().Data[7] & 3, 1);
    // 0x23053F = 2295103, the last block of the 2295104 formatted blocks.
    EXPECT_EQ(Be32(Capacity().Data, 0), 0x23053Fu);
    EXPECT_EQ(Track(1), (Arr{0, 0, 0, 2295104}));
    EXPECT_EQ(Write(2295104, 1, 0).SenseText(), "5/21/02");
    // The write starts inside the medium, but 2295100 + 8 runs past its end, and the reply differs
    // from the write at 2295104 above.
    EXPECT_EQ(Write(2295100, 8, 0).SenseText(), "5/63/00");
    EXPECT_EQ(Blank(0).SenseText(), "5/30/05");
    ASSERT_TRUE(Format(listD).Good());  // reformat (erase): the disc stays readable
    EXPECT_EQ(WaitReady(), "");
    // 1031 is the last of the 32 blocks written at 1000 before the reformat.
    EXPECT_EQ(Read(1031, 1).Data[0], 0x88);
}

TEST_F(LifeCycle, RandomWritableDvdRamAndBdRe)
{
    InsertDisc(MediumKind::DvdRam);
    ASSERT_TRUE(Write(4000, 32, 0x99).Good());
    ASSERT_TRUE(Write(0, 32, 0x9A).Good());
    EXPECT_EQ(Close(1, 0).SenseText(), "5/24/00");
    EXPECT_EQ(Close(2, 0, true).SenseText(), "5/24/00");
    EXPECT_EQ(Read(4031, 1).Data[0], 0x99);
    ASSERT_TRUE(Send({0x04, 0x11, 0, 0, 0, 0}, 0, {0, 0x82, 0, 8, 0, 0x22, 0x21, 0x20, 0, 0, 8, 0}).Good());
    EXPECT_EQ(Tur().SenseText(), "2/04/04");
    // 500 ms outlasts the 400 ms busy time set in SetUp.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Tur().Good());
    // Unlike the quick BD-RE reformat below, which keeps 0xBB at block 11826175.
    EXPECT_EQ(Read(4031, 1).Data[0], 0);  // full format certifies the disc anew

    InsertDisc(MediumKind::BdRe);
    EXPECT_EQ(Write(0, 32, 1).SenseText(), "5/30/05");
    ASSERT_TRUE(Format({0, 0x82, 0, 8, 0, 0, 0x02, 0x80, 0xC0, 0, 0x10, 0}).Good());  // quick, with spares
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(Be32(Capacity().Data, 0), 11826176u - 1);
    EXPECT_EQ(DiscByte2(), 0x1E);
    // Writes the last 32 of the 11826176 formatted blocks, and block 11826176 itself is then
    // refused.
    ASSERT_TRUE(Write(11826176 - 32, 32, 0xBB).Good());
    EXPECT_EQ(Write(11826176, 32, 0).SenseText(), "5/21/02");
    EXPECT_EQ(Close(2, 0).SenseText(), "5/24/00");
    ASSERT_TRUE(Format({0, 0x82, 0, 8, 0, 0, 0x02, 0x80, 0xC0, 0, 0x10, 0}).Good());  // quick reformat
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(Read(11826175, 1).Data[0], 0xBB);
}

TEST_F(LifeCycle, BdRTracksSessionsFinalize)
{
    InsertDisc(MediumKind::BdR);
    ASSERT_TRUE(Write(0, 64, 0xC1).Good());
    EXPECT_EQ(Close(1, 0).SenseText(), "5/24/00");  // the engine's CLOSE TRACK 0 is refused
    ASSERT_TRUE(Close(2, 0, true).Good());          // closing the session closes the track
    EXPECT_EQ(WaitReady(), "");
    EXPECT_EQ(DiscByte2(), 0x01);
    // The session close left no gap, so track 2 starts right after the 64 written blocks.
    EXPECT_EQ(Track(2)[0], 64u);
    ASSERT_TRUE(Write(64, 32, 0xC2).Good());
    ASSERT_TRUE(Close(1, 2).Good());
    // 64 + 32 = 96, so track 3 follows track 2 directly.
    EXPECT_EQ(Track(3)[0], 96u);
    ASSERT_TRUE(Close(6, 0).Good());
    EXPECT_EQ(DiscByte2(), 0x0E);
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(Write(96, 1, 0).SenseText(), "5/21/02");
}

TEST_F(LifeCycle, PressedRomReadsAndRefusesWrites)
{
    const std::string image = home + "/rom.iso";
    {
        // Ten full blocks and 100 bytes of an eleventh, so the last block is partial.
        std::vector<std::uint8_t> bytes(10 * 2048 + 100, 0x5A);
        FILE* f = std::fopen(image.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    InsertOptions o;
    o.Image = image;
    InsertDisc(MediumKind::DvdRom, o);
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x10u);
    EXPECT_EQ(DiscByte2(), 0x0E);
    // The partial eleventh block counts, so the last block address is 10.
    EXPECT_EQ(Be32(Capacity().Data, 0), 10u);
    EXPECT_EQ(Read(10, 1).Data[99], 0x5A);
    // The part of the last block beyond the image reads back as zeros.
    EXPECT_EQ(Read(10, 1).Data[100], 0);
    EXPECT_EQ(Read(11, 1).SenseText(), "5/21/00");
    EXPECT_EQ(Write(11, 1, 0).SenseText(), "7/27/00");
    EXPECT_EQ(Close(2, 0).SenseText(), "7/27/00");
    EXPECT_FALSE(Insert("vdrive0", MediumKind::BdRom).Ok());  // a ROM needs an image
}

}  // namespace
}  // namespace kav::vdrive::test
