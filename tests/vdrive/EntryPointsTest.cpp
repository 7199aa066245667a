// The ASPI entry points and the reporting commands of an idle drive.
#include "VdriveFixture.h"

namespace kav::vdrive::test {
namespace {

using EntryPoints = VdriveTest;

TEST_F(EntryPoints, SupportInfoAdapterInquiryAndDiskInfo)
{
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);  // SS_COMP, one host adapter

    aspi::TSRB_HAInquiry hai{};
    hai.SRB_Cmd = aspi::SC_HA_INQUIRY;
    EXPECT_EQ(SendASPI32Command(&hai), aspi::SS_COMP);
    EXPECT_EQ(hai.HA_Count, 1);
    hai.SRB_HaId = 1;
    EXPECT_EQ(SendASPI32Command(&hai), aspi::SS_INVALID_HA);

    aspi::TSRB_GetDiskInfo di{};
    di.SRB_Cmd = aspi::SC_GET_DISK_INFO;
    EXPECT_EQ(SendASPI32Command(&di), aspi::SS_COMP);
    EXPECT_EQ('A' + di.SRB_Int13HDriveInfo, 'V');
    di.SRB_Target = 3;
    EXPECT_EQ(SendASPI32Command(&di), aspi::SS_NO_DEVICE);

    std::uint8_t unknown[64] = {0x55};
    EXPECT_EQ(SendASPI32Command(unknown), aspi::SS_INVALID_CMD);
}

TEST_F(EntryPoints, InquiryAnswersPerAddressAsTheEngineScans)
{
    const Answer a = Send({0x12, 0, 0, 0, 0x40, 0}, 64);
    ASSERT_TRUE(a.Good());
    EXPECT_EQ(a.Data[0], 0x05);  // CD/DVD device
    EXPECT_EQ(a.Data[1], 0x80);  // removable
    EXPECT_EQ(std::string(a.Data.begin() + 8, a.Data.begin() + 36), "KAVRELLOVirtual Burner  1.00");
    EXPECT_EQ(a.Data[63], 0);    // 96-byte reply cut at the allocation length

    lun = 1;  // the target has no LUN 1
    const Answer noLun = Send({0x12, 0, 0, 0, 0x40, 0}, 64);
    EXPECT_TRUE(noLun.Good());
    EXPECT_EQ(noLun.Data[0], 0x7F);
    EXPECT_EQ(Tur().SenseText(), "5/25/00");
    lun = 0;
    target = 1;  // nobody there
    const Answer none = Send({0x12, 0, 0, 0, 0x40, 0}, 64);
    EXPECT_EQ(none.Status, aspi::SS_ERR);
    EXPECT_EQ(none.HaStat, 0x11);
    ha = 1;
    EXPECT_EQ(Send({0x12, 0, 0, 0, 0x40, 0}, 64).Status, aspi::SS_INVALID_HA);
}

TEST_F(EntryPoints, NoMediumAndUnknownCommands)
{
    const Answer tur = Tur();
    EXPECT_EQ(tur.Status, aspi::SS_ERR);
    EXPECT_EQ(tur.TargStat, aspi::STATUS_CHKCOND);
    EXPECT_EQ(tur.SenseText(), "2/3A/01");
    EXPECT_EQ(tur.Sense[0], 0x70);
    EXPECT_EQ(tur.Sense[7], 0x0A);
    EXPECT_EQ(Rdi().SenseText(), "2/3A/01");
    const Answer cfg = Config(0, 0, 8);
    ASSERT_TRUE(cfg.Good());
    EXPECT_EQ(Be16(cfg.Data, 6), 0u);  // no current profile
    EXPECT_EQ(Send({0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}).SenseText(), "5/20/00");
    EXPECT_EQ(Send({0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}, 8).SenseText(), "5/24/00");  // RT 11b
    EXPECT_EQ(ModeSense(0xC5).SenseText(), "5/39/00");                            // saved values
    EXPECT_EQ(ModeSense(0x07).SenseText(), "5/24/00");                            // no such page
    // Eject and load work without a disc; the tray state shows in the sense.
    EXPECT_TRUE(Send({0x1B, 0, 0, 0, 0x02, 0}).Good());
    EXPECT_EQ(Tur().SenseText(), "2/3A/02");
    EXPECT_TRUE(Send({0x1B, 0, 0, 0, 0x03, 0}).Good());
    EXPECT_EQ(Tur().SenseText(), "2/3A/01");
}

// Capabilities page and the feature probes of the engine: the default drive reads and writes
// every medium.
TEST_F(EntryPoints, CapabilitiesOfTheDefaultDrive)
{
    for (const bool defaults : {true, false}) {
        const Answer a = ModeSense(defaults ? 0xAA : 0x2A);
        ASSERT_TRUE(a.Good());
        const auto& p = a.Data;
        EXPECT_EQ(Be16(p, 6), 0u);  // no block descriptor
        EXPECT_EQ(p[8], 0x2A);
        EXPECT_EQ(p[8 + 2], 0x3F);   // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
        EXPECT_EQ(p[8 + 3], 0x37);   // writes CD-R, CD-RW, test write, DVD-R, DVD-RAM
        EXPECT_EQ(p[8 + 4] & 0x80, 0x80);  // underrun-free recording
        EXPECT_EQ(Be16(p, 8 + 18), 8467u);   // max write speed of CD-R (no medium)
        EXPECT_EQ(Be16(p, 8 + 20), 8467u);
        EXPECT_EQ(Be16(p, 8 + 12), 4096u);   // buffer KiB
        EXPECT_EQ(Be16(p, 8 + 30), 7u);      // speed descriptors
    }
    EXPECT_TRUE(ModeSense(0xB0).Good());  // vendor page 30h: underrun protection
    struct Probe {
        std::uint16_t Feature;
        std::uint8_t Info;
    };
    for (const Probe p : {Probe{0x002A, 1}, {0x003B, 1}, {0x002F, 0x46}, {0x0040, 0}, {0x0041, 0}}) {
        const Answer a = Config(p.Feature);
        ASSERT_TRUE(a.Good());
        EXPECT_EQ(Be16(a.Data, 8), p.Feature);
        EXPECT_EQ(a.Data[12], p.Info) << std::hex << p.Feature;
        EXPECT_EQ(Be32(a.Data, 0) + 4, 8u + 4 + a.Data[11]);
    }
    const Answer hd = Config(0x0050);  // HD DVD Read: HD DVD-R and HD DVD-RAM
    ASSERT_EQ(Be32(hd.Data, 0), 12u);
    EXPECT_EQ(hd.Data[12], 1);
    EXPECT_EQ(hd.Data[14], 1);
}

struct MediumCase {
    MediumKind Kind;
    std::uint16_t Profile;
    std::uint8_t DiscByte2;     // READ DISC INFORMATION byte 2 of the blank disc
    std::uint32_t TrackSize;    // READ TRACK INFORMATION track 1
    std::uint8_t TrackByte6;    // RT, blank, packet, FP, data mode
    bool NwaValid;
    std::uint32_t Rfc;          // READ FORMAT CAPACITIES current/maximum blocks
    std::uint8_t RfcType;
};

void PrintTo(const MediumCase& c, std::ostream* os) { *os << MediumName(c.Kind); }

class Media : public VdriveTest, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(Media, BlankDiscReports)
{
    const MediumCase& m = GetParam();
    InsertDisc(m.Kind);
    const Answer cfg = Config(0, 0, 8);
    EXPECT_EQ(Be16(cfg.Data, 6), m.Profile);
    const Answer rdi = Rdi();
    ASSERT_TRUE(rdi.Good());
    EXPECT_EQ(Be16(rdi.Data, 0), 0x20u);
    EXPECT_EQ(rdi.Data[2], m.DiscByte2);
    EXPECT_EQ(rdi.Data[3], 1);
    EXPECT_EQ(rdi.Data[4], 1);  // one (empty) session
    EXPECT_EQ(rdi.Data[5], 1);
    EXPECT_EQ(rdi.Data[6], 1);
    const Answer rti = Rti(1);
    ASSERT_TRUE(rti.Good());
    EXPECT_EQ(rti.Data[2], 1);
    EXPECT_EQ(Be32(rti.Data, 8), 0u);
    EXPECT_EQ(Be32(rti.Data, 24), m.TrackSize);
    EXPECT_EQ(rti.Data[6], m.TrackByte6);
    EXPECT_EQ(rti.Data[7] & 1, m.NwaValid ? 1 : 0);
    const Answer rfc = Send({0x23, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0}, 124);
    ASSERT_TRUE(rfc.Good());
    EXPECT_EQ(Be32(rfc.Data, 4), m.Rfc);
    EXPECT_EQ(rfc.Data[8] & 3, m.RfcType);
    EXPECT_EQ(rfc.Data[3] % 8, 0);
    const Answer cap = Capacity();
    ASSERT_TRUE(cap.Good());
    EXPECT_EQ(Be32(cap.Data, 4), 2048u);
    // The profile is current in the profile list and in page 2Ah the speeds follow the medium.
    const Answer list = Config(0, 2, 256);
    bool current = false;
    for (std::size_t at = 12; at + 4 <= 12u + list.Data[11]; at += 4)
        if (Be16(list.Data, at) == m.Profile) current = list.Data[at + 2] & 1;
    EXPECT_TRUE(current);
}

using K = MediumKind;
INSTANTIATE_TEST_SUITE_P(
    AllWritable, Media,
    ::testing::Values(MediumCase{K::CdR, 0x09, 0x00, 359849, 0x4F, true, 359849, 1},
                      MediumCase{K::CdRw, 0x0A, 0x10, 359849, 0x4F, true, 359849, 1},
                      MediumCase{K::DvdR, 0x11, 0x00, 2297888, 0x6F, true, 2297888, 1},
                      MediumCase{K::DvdRwSequential, 0x14, 0x10, 2297888, 0x6F, true, 2297888, 1},
                      MediumCase{K::DvdRwRestricted, 0x13, 0x1E, 2297888, 0x31, false, 2297888, 2},
                      MediumCase{K::DvdPlusR, 0x1B, 0x00, 2295104, 0x4F, true, 2295104, 1},
                      MediumCase{K::DvdPlusRDl, 0x2B, 0x00, 4173824, 0x4F, true, 4173824, 1},
                      MediumCase{K::DvdPlusRw, 0x1A, 0x10, 2295104, 0x4F, false, 2295104, 1},
                      MediumCase{K::DvdRam, 0x12, 0x1F, 2236704, 0x01, false, 2236704, 2},
                      MediumCase{K::BdR, 0x41, 0x00, 12219392, 0x6F, true, 12219392, 1},
                      MediumCase{K::BdRe, 0x43, 0x10, 12219392, 0x4F, false, 12219392, 1},
                      MediumCase{K::HdDvdR, 0x51, 0x00, 7324192, 0x6F, true, 7324192, 1},
                      MediumCase{K::HdDvdRam, 0x52, 0x1F, 9765600, 0x01, false, 9765600, 2},
                      MediumCase{K::DdcdR, 0x21, 0x00, 634765, 0x4F, true, 634765, 1},
                      MediumCase{K::DdcdRw, 0x22, 0x10, 634765, 0x4F, true, 634765, 1}),
    [](const auto& info) {
        std::string n(MediumName(info.param.Kind));
        std::string out;
        for (const char c : n) out += c == '+' ? std::string("plus") : c == '-' ? std::string("_") : std::string(1, c);
        return out;
    });

}  // namespace
}  // namespace kav::vdrive::test
