/*
 * Checks how the capability, medium and switch queries decode replies from a scripted fake drive.
 * Each test installs per-opcode handlers in TFakeDrive::On, builds a device on the drive with
 * test::DeviceOn, runs a query, and then checks two things: the fields left in the device and the
 * command bytes the drive recorded. A handler stays in place until it is replaced, so the later
 * steps of a test build on the earlier ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "FakeDrive.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DriveControl.h"

namespace kav {
namespace {

using test::Check;
using test::Good;
using test::ModeReply;
using test::TFakeDrive;
using test::TSent;

// Builds a 64-byte page 2Ah image. Byte 1 = 0x3E counts the 62 bytes after it. Each speed is
// stored high byte first, e.g. 7056 = 0x1B90 goes out as 0x1B, 0x90.
std::vector<Byte> CapabilitiesPage(std::uint16_t maxRead, std::uint16_t curRead, std::uint16_t maxWrite,
                                   std::uint16_t curWrite, Byte readInfo = 0x3F, Byte writeInfo = 0x37,
                                   Byte otherInfo = 0x80)
{
    std::vector<Byte> p(64, 0);
    p[0] = 0x2A;
    p[1] = 0x3E;
    p[2] = readInfo;
    p[3] = writeInfo;
    p[4] = otherInfo;
    p[8] = Byte(maxRead >> 8), p[9] = Byte(maxRead);
    // Bytes 10-11 hold 0x0100, and NumVolLevels[0] is expected to read 0x01, which shows the field
    // keeps the wire byte order.
    p[10] = 0x01, p[11] = 0x00;
    p[12] = 0x08, p[13] = 0x00;  // 2048 KB buffer
    p[14] = Byte(curRead >> 8), p[15] = Byte(curRead);
    p[18] = Byte(maxWrite >> 8), p[19] = Byte(maxWrite);
    p[20] = Byte(curWrite >> 8), p[21] = Byte(curWrite);
    // A marker in the last page byte that shows the copy reaches byte 63 and goes no further.
    p[63] = 0xEE;
    return p;
}

// Answers the two page 2Ah requests: defaults with one set of speeds, current with another.
void AnswerCapabilities(TFakeDrive& drive, bool blockDescriptor)
{
    // MODE SENSE byte 2 carries page control above the page code: 0xAA asks for the default values
    // of page 2Ah and 0x2A for the current ones. Any other page, such as the page 30h request,
    // gets ILLEGAL REQUEST, and QueryCapabilities still succeeds.
    drive.On[0x5A] = [blockDescriptor](const TSent& s) {
        if (s.Cdb[2] == 0xAA) return Good(ModeReply(CapabilitiesPage(7056, 0, 8467, 0), blockDescriptor));
        if (s.Cdb[2] == 0x2A) return Good(ModeReply(CapabilitiesPage(5645, 4234, 7056, 1765), blockDescriptor));
        return Check(5, 0x24, 0);
    };
}

TEST(Capabilities, PageBehindHeaderOrBlockDescriptor)
{
    // The page must be found and decoded the same way with or without a block descriptor in front
    // of it.
    for (const bool blockDescriptor : {false, true}) {
        TFakeDrive drive;
        auto device = test::DeviceOn(drive);
        AnswerCapabilities(drive, blockDescriptor);
        // Every probe is refused, so the flags rest on page 2Ah alone; all seven probes are still
        // sent.
        drive.On[0x46] = [](const TSent&) { return Check(5, 0x20, 0); };
        ASSERT_TRUE(QueryCapabilities(*device));
        const TModePage2A& p = device->ModePage2A;
        EXPECT_EQ(p.PageCode, 0x2A);
        EXPECT_EQ(p.DeviceMaxReadSpeed, 7056);
        EXPECT_EQ(p.DeviceMaxWriteSpeed, 8467);
        EXPECT_EQ(p.MaxReadSpeed, 5645);
        EXPECT_EQ(p.CurReadSpeed, 4234);
        EXPECT_EQ(p.MaxWriteSpeed, 7056);
        EXPECT_EQ(p.CurWriteSpeed, 1765);
        EXPECT_EQ(p.BufferSize, 2048);
        EXPECT_EQ(p.NumVolLevels[0], 0x01);  // as received
        EXPECT_EQ(p.Others[41], 0xEE);       // page byte 63, the last one copied
        EXPECT_EQ(p.Others[42], 0);
        EXPECT_EQ(device->CurWriteSpeed, 1765);
        EXPECT_TRUE(device->dc.Read_DVDRAM);
        EXPECT_TRUE(device->dc.Write_DVDRAM);
        EXPECT_FALSE(device->dc.Write_DVDRW);
        EXPECT_TRUE(device->dc.UnderRunProtection);
        EXPECT_TRUE(DeviceIsBurner(*device));
        // Seven feature probes after three MODE SENSE.
        EXPECT_EQ(drive.SentWith(0x5A).size(), 3u);
        EXPECT_EQ(drive.SentWith(0x46).size(), 7u);
        // The third MODE SENSE asks for the page 30h defaults with 128 bytes allocated.
        EXPECT_EQ(drive.SentWith(0x5A)[2].Cdb, (std::vector<Byte>{0x5A, 0, 0xB0, 0, 0, 0, 0, 0, 0x80, 0}));

        EXPECT_EQ(DeviceMaxReadSpeed(*device), 7056);
        EXPECT_EQ(ReadSpeed(*device), 4234);
        EXPECT_EQ(DeviceMaxWriteSpeed(*device), 8467);
        EXPECT_EQ(MaxWriteSpeed(*device), 7056);
        EXPECT_EQ(WriteSpeed(*device), 1765);
    }
}

// The flags and page bytes set beforehand must be cleared when MODE SENSE fails, and no feature
// probe may follow.
TEST(Capabilities, FailedModeSenseLeavesEverythingZero)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    device->dc.Read_BDR = true;
    device->ModePage2A.WriteInfo = 1;
    drive.On[0x5A] = [](const TSent&) { return Check(5, 0x24, 0); };
    EXPECT_FALSE(QueryCapabilities(*device));
    EXPECT_FALSE(device->dc.Read_BDR);
    EXPECT_FALSE(DeviceIsBurner(*device));
    EXPECT_EQ(WriteSpeed(*device), 0);
    EXPECT_TRUE(drive.SentWith(0x46).empty());
}

TEST(Capabilities, FeatureProbes)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    // Page 2Ah without write bits; no page 30h.
    drive.On[0x5A] = [](const TSent& s) {
        // Masking off the page-control bits answers the default and current requests alike, with a
        // page whose write byte is zero.
        if ((s.Cdb[2] & 0x3F) == 0x2A) return Good(ModeReply(CapabilitiesPage(0, 0, 0, 0, 0x3B, 0x00, 0x00)));
        return Check(5, 0x24, 0);
    };
    // A drive with a BD-RE inserted: answers 0041h (BD write) and 002Fh with the DVD-RW bit.
    drive.On[0x46] = [](const TSent& s) {
        const std::uint16_t feature = std::uint16_t(s.Cdb[2] << 8 | s.Cdb[3]);
        // A header-only reply with current profile 0043h. For the two answered features, an 8-byte
        // descriptor follows and the length becomes 12: the 4 header bytes after the length field
        // plus the descriptor.
        std::vector<Byte> r = {0, 0, 0, 4, 0, 0, 0x00, 0x43};
        if (feature == 0x0041 || feature == 0x002F) {
            r[3] = 12;
            r.insert(r.end(), {Byte(feature >> 8), Byte(feature), 0x01, 4, 0x02, 0, 0, 0});
        }
        return Good(r);
    };
    ASSERT_TRUE(QueryCapabilities(*device));
    const TDC& dc = device->dc;
    EXPECT_TRUE(dc.Write_BDR && dc.Write_BDRE);
    EXPECT_TRUE(dc.Read_DVDRW && dc.Write_DVDRW);
    EXPECT_FALSE(dc.Read_BDROM || dc.Read_DVDPLUSR || dc.Read_DVDPLUSRDL || dc.Read_HDDVDROM);
    // The BD and DVD-RW write flags set by the probes do not make the device a burner while the
    // page's write byte is zero.
    EXPECT_FALSE(DeviceIsBurner(*device));
    // The first probe asks for feature 002Ah alone (RT 2) with 112 bytes allocated.
    EXPECT_EQ(drive.SentWith(0x46)[0].Cdb, (std::vector<Byte>{0x46, 0x02, 0x00, 0x2A, 0, 0, 0, 0, 0x70, 0}));

    // No medium (profile 0) and header-only replies: every probe but DVD+R DL counts as
    // present; the write bits come from what ConfigHeader held before.
    drive.On[0x46] = [](const TSent&) { return Good({0, 0, 0, 4, 0, 0, 0, 0}); };
    // Header-only replies leave these ConfigHeader fields as they are set here, and the probes
    // read them, so info 0x03 and feature code 003Bh decide the flags checked below.
    device->ConfigHeader.info = 0x03;
    device->ConfigHeader.FeatureCode[0] = 0x00;
    device->ConfigHeader.FeatureCode[1] = 0x3B;
    ASSERT_TRUE(QueryCapabilities(*device));
    EXPECT_TRUE(dc.Read_DVDPLUSR && dc.Read_DVDPLUSRW && dc.Write_DVDPLUSR && dc.Write_DVDPLUSRW);
    EXPECT_TRUE(dc.Read_DVDPLUSRDL && dc.Write_DVDPLUSRDL);  // the feature code left there
    EXPECT_TRUE(dc.Read_DVDRW && dc.Write_DVDRW);
    EXPECT_TRUE(dc.Read_BDROM && dc.Read_BDR && dc.Read_BDRE && dc.Write_BDR && dc.Write_BDRE);
    EXPECT_TRUE(dc.Read_HDDVDROM && dc.Read_HDDVDR && dc.Read_HDDVDRAM && dc.Write_HDDVDR && dc.Write_HDDVDRAM);
    EXPECT_EQ(DeviceCan(*device, dcReadHDDVDROM), 1);
    EXPECT_EQ(DeviceCan(*device, 15), 0);

    device->ConfigHeader.info = 0x00;
    device->ConfigHeader.FeatureCode[1] = 0x2A;
    ASSERT_TRUE(QueryCapabilities(*device));
    EXPECT_TRUE(dc.Read_DVDPLUSR);
    EXPECT_FALSE(dc.Write_DVDPLUSR || dc.Read_DVDPLUSRDL || dc.Read_DVDRW);
}

TEST(Capabilities, DiscIsByProfile)
{
    // Unlisted profiles and profile 0 give mtUNKNOWN, while CurrentProfile keeps the raw number in
    // every case.
    constexpr std::pair<std::uint16_t, TMedium> cases[] = {
        {0x0000, mtUNKNOWN},   {0x0008, mtCDROM},    {0x0009, mtCDR},       {0x000A, mtCDRW},
        {0x0010, mtDVDROM},    {0x0011, mtDVDR},     {0x0012, mtDVDRAM},    {0x0013, mtDVDRWRO},
        {0x0014, mtDVDRWSR},   {0x0015, mtUNKNOWN},  {0x001A, mtDVDPLUSRW}, {0x001B, mtDVDPLUSR},
        {0x0020, mtDDCDROM},   {0x0021, mtDDCDR},    {0x0022, mtDDCDRW},    {0x002B, mtDVDPLUSRDL},
        {0x0040, mtBDROM},     {0x0041, mtBDRSR},    {0x0042, mtBDRRR},     {0x0043, mtBDRE},
        {0x0050, mtHDDVDROM},  {0x0051, mtHDDVDR},   {0x0052, mtHDDVDRAM},  {0xFFFF, mtUNKNOWN},
    };
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    for (const auto& [profile, medium] : cases) {
        drive.On[0x46] = [profile](const TSent&) { return Good({0, 0, 0, 4, 0, 0, Byte(profile >> 8), Byte(profile)}); };
        EXPECT_EQ(DiscIs(*device), medium) << std::hex << profile;
        EXPECT_EQ(device->ConfigHeader.CurrentProfile, profile);
    }
    EXPECT_EQ(drive.Sent.back().Cdb, (std::vector<Byte>{0x46, 0x02, 0, 0, 0, 0, 0, 0, 0x72, 0}));
}

TEST(Capabilities, DiscIsFallsBackToCdDetection)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    // With GET CONFIGURATION refused, DiscIs falls back to ATIP, then to disc information, then to
    // TEST UNIT READY, as the steps below show.
    drive.On[0x46] = [](const TSent&) { return Check(5, 0x20, 0); };

    // An ATIP reply in which only byte 6 changes from case to case.
    auto atip = [](Byte byte6) {
        return [byte6](const TSent&) { return Good({0, 0x1C, 0, 0, 0, 0, byte6, 0}); };
    };
    drive.On[0x43] = atip(0xC0);
    EXPECT_EQ(DiscIs(*device), mtCDRW);
    drive.On[0x43] = atip(0x80);
    EXPECT_EQ(DiscIs(*device), mtCDR);
    drive.On[0x43] = atip(0x00);
    EXPECT_EQ(DiscIs(*device), mtCDROM);
    // READ TOC/PMA/ATIP with the MSF bit set, format 4, and 30 bytes allocated.
    EXPECT_EQ(drive.SentWith(0x43).back().Cdb, (std::vector<Byte>{0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 0x1E, 0}));

    // A pressed CD whose ATIP read fails reads as CD-R: the erasable bit is all there is.
    drive.On[0x43] = [](const TSent&) { return Check(5, 0x24, 0); };
    drive.On[0x51] = [](const TSent&) { return Good({0, 0x20, 0x0E, 1, 1, 1, 1}); };
    EXPECT_EQ(DiscIs(*device), mtCDR);
    // Disc information byte 2 differs from the previous reply only in bit 0x10.
    drive.On[0x51] = [](const TSent&) { return Good({0, 0x20, 0x1E, 1, 1, 1, 1}); };
    EXPECT_EQ(DiscIs(*device), mtCDRW);

    // With disc information also refused, a ready unit gives CD-ROM, and not ready with no medium
    // (2/3Ah) gives mtUNKNOWN.
    drive.On[0x51] = [](const TSent&) { return Check(5, 0x20, 0); };
    EXPECT_EQ(DiscIs(*device), mtCDROM);  // ready
    drive.On[0x00] = [](const TSent&) { return Check(2, 0x3A, 0); };
    EXPECT_EQ(DiscIs(*device), mtUNKNOWN);
}

TEST(Capabilities, DeviceCanSwitches)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    device->dc.Write_BDRE = true;
    device->dc.UnderRunProtection = true;
    EXPECT_EQ(DeviceCan(*device, dcWriteBDRE), 1);
    EXPECT_EQ(DeviceCan(*device, dcUnderRunProtection), 1);
    EXPECT_EQ(DeviceCan(*device, dcWriteBDR), 0);
    EXPECT_EQ(DeviceCan(*device, 0), 0);

    // The debug log goes under XDG_STATE_HOME, which here is the scratch directory.
    const test::TScratchDir scratch("kav-devicecan");
    const auto home = scratch.Path();
    ::setenv("XDG_STATE_HOME", home.c_str(), 1);
    EXPECT_EQ(DeviceCan(*device, dcCloseDebugLog), 0);
    EXPECT_EQ(DeviceCan(*device, dcOpenDebugLog), 1);
    Ignore(TestUnitReady(*device));
    EXPECT_EQ(DeviceCan(*device, dcOpenDebugLog), 1);  // closes the first log and creates the file anew
    EXPECT_EQ(DeviceCan(*device, dcCloseDebugLog), 1);
    // Only the header line remains: the command logged under the first open is gone, and closing
    // adds nothing.
    EXPECT_EQ(std::filesystem::file_size(home / "kavrello" / "dskwr.elg"), std::string("Kavrello 0.2\r\n").size());

    // This switch answers 0 but sets device->TV.
    EXPECT_FALSE(device->TV);
    EXPECT_EQ(DeviceCan(*device, dcTruncateWriteAddress), 0);
    EXPECT_TRUE(device->TV);
}

}  // namespace
}  // namespace kav
