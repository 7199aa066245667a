// Recording a whole session or disc at once (CD with a cue sheet, DVD-R after a reservation),
// the full TOC of written CDs, and the reports programs ask for around a burn: disc
// structures, performance, OPC, the data buffer and the error recovery page.
#include "VdriveFixture.h"

#include "platform/Mmc.h"

namespace kav::vdrive::test {
namespace {

class Mastering : public VdriveTest {
protected:
    // One cue sheet entry: CTL/ADR 41h (data, ADR 1), track, index, data form, the address as M S F.
    static void Cue(std::vector<std::uint8_t>& sheet, std::uint8_t track, std::uint8_t index, std::uint8_t form,
                    std::int64_t lba)
    {
        const std::int64_t frames = lba + 150;
        sheet.insert(sheet.end(), {0x41, track, index, form, 0, std::uint8_t(frames / 4500),
                                   std::uint8_t(frames / 75 % 60), std::uint8_t(frames % 75)});
    }
    // A session of one mode 1 track at `start` of `blocks` blocks, its 150-block pregap sent by
    // the host in the same form as the track, as burning programs write data CDs.
    static std::vector<std::uint8_t> DataSession(std::int64_t start, std::uint32_t blocks, std::uint8_t form)
    {
        std::vector<std::uint8_t> sheet;
        Cue(sheet, 0x00, 0, 0x14, start - 150 - (start ? 4500 : 0));  // lead-in
        Cue(sheet, 0x01 + (start ? 1 : 0), 0, form, start - 150);
        Cue(sheet, 0x01 + (start ? 1 : 0), 1, form, start);
        Cue(sheet, 0xAA, 1, 0x14, start + blocks);
        return sheet;
    }
    Answer SendCue(const std::vector<std::uint8_t>& sheet)
    {
        const auto n = std::uint32_t(sheet.size());
        return Send({mmc::SEND_CUE_SHEET, 0, 0, 0, 0, 0, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 0},
                    0, sheet);
    }
    Answer WriteAt(std::int64_t lba, const std::vector<std::uint8_t>& data, std::uint16_t blocks)
    {
        const auto a = std::uint32_t(lba);
        return Send({mmc::WRITE_10, 0, std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a), 0,
                     std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0},
                    0, data);
    }
    // A raw mode 1 sector around 2048 user bytes: sync pattern, header, user data, EDC/ECC area.
    static std::vector<std::uint8_t> RawSector(std::uint8_t fill)
    {
        std::vector<std::uint8_t> s(2352, 0xEC);
        std::fill(s.begin(), s.begin() + 12, 0xFF);
        s[0] = s[11] = 0;
        s[15] = 1;
        std::fill(s.begin() + 16, s.begin() + 16 + 2048, fill);
        return s;
    }
    Answer FullToc(std::uint8_t session = 1)
    {
        return Send({mmc::READ_TOC_PMA_ATIP, 0x02, 0x02, 0, 0, 0, session, 0x04, 0, 0}, 1024);
    }
    struct TocEntry {
        int Session, AdrCtl, Point;
        std::int64_t Atime, Ptime;
    };
    static std::vector<TocEntry> Entries(const Answer& toc)
    {
        std::vector<TocEntry> out;
        const std::size_t end = 2 + Be16(toc.Data, 0);
        const auto lba = [](int m, int s, int f) { return std::int64_t((m * 60 + s) * 75 + f) - (m < 90 ? 150 : 450150); };
        for (std::size_t at = 4; at + 11 <= end; at += 11) {
            const auto* e = &toc.Data[at];
            out.push_back({e[0], e[1], e[3], lba(e[4], e[5], e[6]), lba(e[8], e[9], e[10])});
        }
        return out;
    }
    static const TocEntry* Point(const std::vector<TocEntry>& entries, int session, int point)
    {
        for (const auto& e : entries)
            if (e.Session == session && e.Point == point) return &e;
        return nullptr;
    }
};

TEST_F(Mastering, CdSessionAtOnceFromTheCueSheet)
{
    InsertDisc(MediumKind::CdR);
    const Answer feature = Config(mmc::FEATURE_CD_MASTERING);
    ASSERT_GE(Be32(feature.Data, 0), 12u);
    EXPECT_EQ(feature.Data[10] & 0x01, 1);  // current
    EXPECT_EQ(feature.Data[12] & 0x20, 0x20);  // session at once
    EXPECT_EQ(feature.Data[12] & 0x18, 0);     // no raw modes
    ASSERT_TRUE(WriteParameters(0x02, 0xC4).Good());  // session at once, next session allowed
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "5/2C/00");  // no cue sheet yet

    // Cue sheets that cannot be recorded.
    auto audio = DataSession(0, 300, 0x10);
    audio[8 * 2 + 3] = 0x00;  // CD-DA sent by the host: not in a store of data blocks
    EXPECT_EQ(SendCue(audio).SenseText(), "5/26/00");
    EXPECT_EQ(SendCue(DataSession(300, 300, 0x10)).SenseText(), "5/26/00");  // not where the program area starts
    EXPECT_EQ(SendCue(DataSession(0, 400000, 0x10)).SenseText(), "5/26/00");  // lead-out beyond the disc
    auto truncated = DataSession(0, 300, 0x10);
    truncated.resize(20);
    EXPECT_EQ(SendCue(truncated).SenseText(), "5/26/00");

    ASSERT_TRUE(SendCue(DataSession(0, 400, 0x10)).Good());
    EXPECT_EQ(WriteAt(0, std::vector<std::uint8_t>(2048, 1), 1).SenseText(), "5/21/02");  // the pregap comes first
    ASSERT_TRUE(WriteAt(-150, std::vector<std::uint8_t>(150 * 2048, 0), 150).Good());
    for (std::uint32_t lba = 0; lba < 400; lba += 100)
        ASSERT_TRUE(Write(lba, 100, std::uint8_t(lba / 100 + 1)).Good()) << lba;
    EXPECT_EQ(Write(400, 1, 9).SenseText(), "5/63/00");  // the lead-out
    ASSERT_TRUE(Sync().Good());  // the drive writes lead-in and lead-out: the session is complete

    const Answer rdi = Rdi();
    EXPECT_EQ(rdi.Data[2], 0x01);  // appendable, last session empty
    const Answer t1 = Rti(1);
    EXPECT_EQ(Be32(t1.Data, 8), 0u);
    EXPECT_EQ(Be32(t1.Data, 24), 400u);  // no run-out after a session-at-once track
    EXPECT_EQ(Be32(Rti(2).Data, 8), 400u + 11400);
    EXPECT_EQ(Read(399, 1).Data[0], 4);
    EXPECT_EQ(Read(0, 1).Data[2047], 1);

    // Second session, sent as whole sectors: the user data is what reaches the disc.
    ASSERT_TRUE(SendCue(DataSession(11800, 300, 0x11)).Good());
    std::vector<std::uint8_t> raw;
    for (int i = 0; i < 150; ++i) {
        const auto s = RawSector(0);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    ASSERT_TRUE(WriteAt(11800 - 150, raw, 150).Good());
    raw.clear();
    for (int i = 0; i < 300; ++i) {
        const auto s = RawSector(std::uint8_t(0x40 + i % 3));
        raw.insert(raw.end(), s.begin(), s.end());
    }
    EXPECT_EQ(WriteAt(11800, std::vector<std::uint8_t>(300 * 2048, 0), 300).SenseText(), "5/1A/00");  // too little data
    ASSERT_TRUE(WriteAt(11800, raw, 300).Good());
    ASSERT_TRUE(WriteParameters(0x02, 0x04).Good());  // no next session: the disc closes
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(Rdi().Data[2], 0x0E);  // complete
    const Answer back = Read(11800, 3);
    ASSERT_TRUE(back.Good());
    EXPECT_EQ(back.Data[0], 0x40);
    EXPECT_EQ(back.Data[2048 + 2047], 0x41);
    EXPECT_EQ(back.Data[4096], 0x42);

    const auto toc = Entries(FullToc());
    ASSERT_NE(Point(toc, 2, 0xA2), nullptr);
    EXPECT_EQ(Point(toc, 1, 0xA2)->Ptime, 400);
    EXPECT_EQ(Point(toc, 2, 0x02)->Ptime, 11800);
    EXPECT_EQ(Point(toc, 2, 0xA2)->Ptime, 12100);
    EXPECT_EQ(Point(toc, 1, 0xB0)->Atime, 11800);  // the next session's program area
    EXPECT_EQ(Point(toc, 2, 0xB0), nullptr);        // none after the closing session
}

TEST_F(Mastering, CdSessionAtOnceAsATestWriteRecordsNothing)
{
    InsertDisc(MediumKind::CdRw);
    ASSERT_TRUE(WriteParameters(0x12, 0xC4).Good());  // test write, session at once
    ASSERT_TRUE(SendCue(DataSession(0, 300, 0x10)).Good());
    ASSERT_TRUE(WriteAt(-150, std::vector<std::uint8_t>(150 * 2048, 0), 150).Good());
    ASSERT_TRUE(Write(0, 300, 7).Good());
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(Rdi().Data[2], 0x10);  // still blank
    ASSERT_TRUE(WriteParameters(0x02, 0xC4).Good());
    ASSERT_TRUE(SendCue(DataSession(0, 300, 0x10)).Good());  // the real burn may follow
}

TEST_F(Mastering, FullTocOfTrackAtOnceSessions)
{
    InsertDisc(MediumKind::CdR);
    EXPECT_EQ(FullToc().SenseText(), "5/24/00");  // no complete session yet
    ASSERT_TRUE(WriteParameters(0x01, 0xC4).Good());
    ASSERT_TRUE(Write(0, 300, 1).Good());
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(Write(452, 300, 2).Good());  // second track of the session after run-out and pregap
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(Close(2, 0).Good());
    const auto toc = Entries(FullToc());
    ASSERT_NE(Point(toc, 1, 0xA0), nullptr);
    const Answer raw = FullToc();
    EXPECT_EQ(raw.Data[2], 1);
    EXPECT_EQ(raw.Data[3], 1);
    EXPECT_EQ(Point(toc, 1, 0x01)->Ptime, 0);
    EXPECT_EQ(Point(toc, 1, 0x02)->Ptime, 452);
    EXPECT_EQ(Point(toc, 1, 0xA2)->Ptime, 754);  // after the second track's run-out
    EXPECT_EQ(Point(toc, 1, 0xB0)->Atime, 754 + 11400);
    EXPECT_EQ(Point(toc, 1, 0xB0)->Ptime, 359849);  // last possible lead-out
    EXPECT_EQ(Point(toc, 1, 0xC0)->AdrCtl, 0x54);
    EXPECT_EQ(FullToc(2).SenseText(), "5/24/00");  // no second complete session
    InsertOptions formatted;
    formatted.Formatted = true;
    InsertDisc(MediumKind::DvdPlusRw, formatted);
    ASSERT_TRUE(Write(0, 16, 1).Good());
    EXPECT_EQ(FullToc().SenseText(), "5/24/00");  // CD only
}

TEST_F(Mastering, DvdMinusRDiscAtOnceAfterReservation)
{
    for (const bool reserve : {true, false}) {
        InsertDisc(MediumKind::DvdR);
        ASSERT_TRUE(WriteParameters(0x02, 0x05).Good());  // disc at once
        if (reserve) {
            ASSERT_TRUE(Reserve(100).Good());  // rounded up to 112
        }
        EXPECT_EQ(Write(16, 16, 1).SenseText(), "5/21/02");
        for (std::uint32_t lba = 0; lba < 96; lba += 32) ASSERT_TRUE(Write(lba, 32, 3).Good()) << reserve << lba;
        ASSERT_TRUE(Write(96, 4, 3).Good());
        ASSERT_TRUE(Sync().Good());
        EXPECT_EQ(Rdi().Data[2], 0x0E) << reserve;  // one complete session, disc closed
        EXPECT_EQ(Be32(Rti(1).Data, 24), reserve ? 112u : 100u);
        EXPECT_EQ(Write(112, 16, 1).SenseText(), "5/21/02");
        EXPECT_EQ(Read(99, 1).Data[0], 3);
    }
}

TEST_F(Mastering, DiscStructures)
{
    const auto structure = [&](std::uint8_t format, std::uint8_t layer = 0, std::uint16_t len = 2052) {
        return Send({mmc::READ_DISC_STRUCTURE, 0, 0, 0, 0, 0, layer, format, std::uint8_t(len >> 8), std::uint8_t(len), 0, 0},
                    len);
    };
    struct Case {
        MediumKind Kind;
        std::uint8_t Book, Layers;
        std::uint32_t End;  // last physical sector of the data area
    };
    for (const Case c : {Case{MediumKind::DvdPlusR, 0xA, 0x00, 0x26053F}, Case{MediumKind::DvdR, 0x2, 0x00, 0x26101F},
                         Case{MediumKind::DvdRam, 0x1, 0x00, 0x25311F}, Case{MediumKind::DvdPlusRDl, 0xE, 0x20, 0xFCFFFF}}) {
        InsertDisc(c.Kind);
        const Answer pfi = structure(0x00);
        ASSERT_TRUE(pfi.Good()) << pfi.SenseText();
        EXPECT_EQ(Be16(pfi.Data, 0), 2050u);
        EXPECT_EQ(pfi.Data[4] >> 4, c.Book);
        EXPECT_EQ(pfi.Data[6] & 0x60, c.Layers);
        EXPECT_EQ(Be32(pfi.Data, 12), c.End) << MediumName(c.Kind);
        const Answer list = structure(0xFF);
        ASSERT_TRUE(list.Good());
        EXPECT_EQ(Be16(list.Data, 0), 2u + (c.Kind == MediumKind::DvdPlusRDl ? 16 : 12));
    }
    // The dual-layer disc: layer 0 ends halfway, both layers answer, the boundary is open while blank.
    EXPECT_EQ(Be32(structure(0x00).Data, 16), 0x030000u + 2086912 - 1);
    EXPECT_TRUE(structure(0x00, 1).Good());
    EXPECT_EQ(structure(0x00, 2).SenseText(), "5/24/00");
    const Answer boundary = structure(0x20, 0, 12);
    ASSERT_TRUE(boundary.Good());
    EXPECT_EQ(boundary.Data[4] & 0x80, 0);
    EXPECT_EQ(Be32(boundary.Data, 8), 2086912u);
    InsertDisc(MediumKind::DvdPlusR);
    EXPECT_EQ(structure(0x20, 0, 12).SenseText(), "5/24/00");
    EXPECT_EQ(structure(0x0E).SenseText(), "5/24/00");
    InsertDisc(MediumKind::CdR);
    EXPECT_EQ(structure(0x00).SenseText(), "5/30/00");
}

TEST_F(Mastering, PerformanceOpcBufferAndErrorRecovery)
{
    const auto performance = [&](std::uint8_t type, std::uint8_t byte1 = 0) {
        return Send({mmc::GET_PERFORMANCE, byte1, 0, 0, 0, 0, 0, 0, 0, 16, type, 0}, 8 + 16 * 16);
    };
    EXPECT_EQ(Be32(performance(0x03).Data, 0), 4u);  // no medium, no speeds
    InsertDisc(MediumKind::DvdPlusR);
    const Answer speeds = performance(0x03);
    ASSERT_TRUE(speeds.Good());
    const Answer page = ModeSense(0x2A);
    const std::uint32_t count = Be16(page.Data, 8 + 30);
    ASSERT_EQ(Be32(speeds.Data, 0), 4 + 16 * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(Be32(speeds.Data, 8 + 16 * i + 12), Be16(page.Data, 8 + 32 + 4 * i + 2));  // as page 2Ah lists them
        EXPECT_EQ(Be32(speeds.Data, 8 + 16 * i + 4), 2295103u);
    }
    const Answer nominal = performance(0x00, 0x10 | 0x04);  // write performance, nominal
    ASSERT_TRUE(nominal.Good());
    EXPECT_EQ(Be32(nominal.Data, 0), 4u + 16);
    EXPECT_EQ(Be32(nominal.Data, 8 + 4), Be16(page.Data, 8 + 28));
    EXPECT_EQ(Be32(performance(0x00, 0x10 | 0x01).Data, 0), 4u);  // no exceptions
    EXPECT_EQ(performance(0x05).SenseText(), "5/24/00");
    const Answer feature = Config(mmc::FEATURE_REAL_TIME_STREAMING);
    EXPECT_EQ(feature.Data[12] & 0x02, 0x02);  // write speed descriptors offered

    EXPECT_TRUE(Send({mmc::SEND_OPC_INFORMATION, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}).Good());

    const Answer descriptor = Send({mmc::READ_BUFFER, 0x03, 0, 0, 0, 0, 0, 0, 4, 0}, 4);
    ASSERT_TRUE(descriptor.Good());
    EXPECT_EQ(Be32(descriptor.Data, 0) & 0xFFFFFF, 4096u * 1024);
    EXPECT_TRUE(Send({mmc::READ_BUFFER, 0x02, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096).Good());
    EXPECT_EQ(Send({mmc::READ_BUFFER, 0x03, 1, 0, 0, 0, 0, 0, 4, 0}, 4).SenseText(), "5/24/00");

    Answer recovery = ModeSense(0x01);
    ASSERT_TRUE(recovery.Good());
    EXPECT_EQ(recovery.Data[8], 0x01);
    EXPECT_EQ(recovery.Data[9], 0x0A);
    std::vector<std::uint8_t> list(recovery.Data.begin(), recovery.Data.begin() + 8 + 12);
    list[0] = list[1] = 0;
    list[8 + 3] = 3;  // read retry count
    ASSERT_TRUE(Send({mmc::MODE_SELECT_10, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 0, list).Good());
    EXPECT_EQ(ModeSense(0x01).Data[8 + 3], 3);
    EXPECT_EQ(ModeSense(0x41).Data[8 + 3], 0xFF);  // changeable
    list[8 + 5] = 1;                               // reserved
    EXPECT_EQ(Send({mmc::MODE_SELECT_10, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 0, list).SenseText(), "5/26/00");
}

TEST_F(Mastering, DdcdAndHdDvdRecordLikeTheirKin)
{
    // DDCD-R: its drives also record a disc at once without a cue sheet, from block 0.
    InsertDisc(MediumKind::DdcdR);
    EXPECT_EQ(Config(mmc::FEATURE_DDCD_R_WRITE).Data[10] & 1, 1);
    EXPECT_EQ(Config(mmc::FEATURE_CD_READ).Data[10] & 1, 0);
    ASSERT_TRUE(WriteParameters(0x02, 0x05).Good());
    EXPECT_EQ(Write(16, 16, 1).SenseText(), "5/21/02");
    ASSERT_TRUE(Write(0, 300, 1).Good());
    ASSERT_TRUE(Write(300, 100, 2).Good());
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(Rdi().Data[2], 0x0E);
    EXPECT_EQ(Read(399, 1).Data[0], 2);
    // DDCD-RW takes a cue sheet as a CD-RW does, and blanks.
    InsertDisc(MediumKind::DdcdRw);
    ASSERT_TRUE(WriteParameters(0x02, 0xC4).Good());
    ASSERT_TRUE(SendCue(DataSession(0, 300, 0x10)).Good());
    ASSERT_TRUE(WriteAt(-150, std::vector<std::uint8_t>(150 * 2048, 0), 150).Good());
    ASSERT_TRUE(Write(0, 300, 5).Good());
    ASSERT_TRUE(Sync().Good());
    EXPECT_EQ(Rdi().Data[2], 0x11);  // erasable, appendable
    ASSERT_TRUE(Blank(1).Good());
    EXPECT_EQ(Rdi().Data[2], 0x10);
    EXPECT_EQ(Be16(Config(0, 0, 8).Data, 6), 0x22u);

    // HD DVD-R: incremental borders as DVD-R; HD DVD-RAM: random access as DVD-RAM.
    InsertDisc(MediumKind::HdDvdR);
    EXPECT_EQ(Config(mmc::FEATURE_HD_DVD_WRITE).Data[10] & 1, 1);
    EXPECT_EQ(Config(mmc::FEATURE_DVD_READ).Data[10] & 1, 0);
    ASSERT_TRUE(WriteParameters(0x00, 0xC5, 16, 16).Good());  // incremental, next border allowed
    ASSERT_TRUE(Write(0, 32, 3).Good());
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(Close(1, 1).Good());
    ASSERT_TRUE(Close(2, 0).Good());
    EXPECT_EQ(Rdi().Data[2], 0x01);
    const Answer pfi = Send({mmc::READ_DISC_STRUCTURE, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8);
    ASSERT_TRUE(pfi.Good());
    EXPECT_EQ(pfi.Data[4] >> 4, 0x6);  // HD DVD-R book
    InsertDisc(MediumKind::HdDvdRam);
    ASSERT_TRUE(Write(1000, 32, 4).Good());
    ASSERT_TRUE(Write(64, 32, 5).Good());
    EXPECT_EQ(Read(1031, 1).Data[0], 4);
    EXPECT_EQ(Be32(Config(mmc::FEATURE_RANDOM_WRITABLE).Data, 12), 9765599u);
}

}  // namespace
}  // namespace kav::vdrive::test
