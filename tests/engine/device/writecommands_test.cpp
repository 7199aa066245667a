/*
 * Tests the drive write commands against a fake drive that records every command sent and answers
 * each opcode through the handlers set in On. SetWriteParameters asks the drive for page 05h
 * through the 0x5A handler, changes the write settings for the medium, and sends the page back.
 * The tests then inspect the last sent command's CDB and data buffer, and the copy left in
 * device->ModePage05. Other cases check the exact CDB and payload bytes of the close, reserve,
 * timestamp, streaming and format commands. They also check how a check-condition reply makes a
 * call fail and sets DeviceError.
 */
#include <gtest/gtest.h>

#include "FakeDrive.h"
#include "engine/device/WriteCommands.h"

namespace kav {
namespace {

using test::Check;
using test::Good;
using test::ModeReply;
using test::TFakeDrive;
using test::TSent;

using TCdb = std::vector<Byte>;

// The drive's page 05h: length 32h, vendor bytes at the end that must survive.
std::vector<Byte> DrivePage05(Byte length = 0x32)
{
    // The buffer holds the two-byte page header plus length bytes: 0x32 gives 52 bytes, so the
    // last two are indexes 50 and 51.
    std::vector<Byte> p(length + 2, 0x00);
    p[0] = 0x85;  // PS set, as drives report saveable pages
    p[1] = length;
    p[2] = 0x61;
    p[5] = 0x07;
    // Bytes from 16 onward are filled with 0xA5 so a test can see which of them the
    // write-parameters code rewrites; the last two are then overwritten with distinct markers.
    for (std::size_t i = 16; i < p.size(); ++i) p[i] = 0xA5;
    p[length] = 0x5A;
    p[length + 1] = 0xC3;
    return p;
}

// One expected outcome per medium and multisession choice; each field is compared with a bit field
// of the page sent back, and Packet with bytes 10 to 13 big-endian.
struct TPageCase {
    TMedium Medium;
    bool Multisession;
    Byte WriteType, TrackMode, Session, FP;
    std::uint32_t Packet;
    Byte Link, LSV;
};

TEST(WriteCommands, PagePerMedium)
{
    constexpr TPageCase cases[] = {
        {mtCDR, false, 1, 4, 0, 0, 0, 0, 0},         {mtCDR, true, 1, 4, 3, 0, 0, 0, 0},
        {mtCDRW, true, 1, 4, 3, 0, 0, 0, 0},         {mtBDRE, false, 1, 4, 0, 0, 0, 0, 0},
        {mtDDCDR, false, 2, 5, 0, 0, 0, 0, 0},       {mtDDCDRW, true, 2, 5, 3, 0, 0, 0, 0},
        {mtDVDRW, false, 0, 5, 0, 0, 0, 0, 0},       {mtDVDRW, true, 0, 5, 3, 0, 0, 0, 0},
        {mtDVDR, false, 0, 5, 3, 1, 16, 16, 1},      {mtDVDRWRO, false, 0, 5, 3, 0, 16, 16, 1},
        {mtDVDRWSR, false, 0, 5, 3, 0, 16, 16, 1},   {mtDVDPLUSRW, false, 2, 4, 0, 0, 0, 16, 1},
        {mtDVDPLUSRW, true, 2, 4, 3, 0, 0, 16, 1},   {mtDVDPLUSR, true, 2, 4, 3, 1, 16, 16, 1},
        {mtDVDPLUSR, false, 2, 4, 0, 0, 0, 0, 1},    {mtDVDPLUSRDL, false, 2, 4, 0, 0, 0, 0, 1},
        {mtDVDPLUSRDL, true, 2, 4, 3, 0, 0, 0, 1},
    };
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    drive.On[0x5A] = [](const TSent&) { return Good(ModeReply(DrivePage05())); };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "medium " << int(c.Medium) << " multisession " << c.Multisession);
        // The same device and drive serve every case, so each case reads the last command sent,
        // which must be the select.
        ASSERT_TRUE(SetWriteParameters(*device, false, false, c.Medium, c.Multisession));
        const TSent& select = drive.Sent.back();
        // Byte 8 gives a parameter list length of 60: the 8-byte mode header plus the 52-byte
        // page, because this reply has no block descriptor.
        ASSERT_EQ(select.Cdb, (TCdb{0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}));
        ASSERT_EQ(select.Out.size(), 60u);
        // The page starts right after the 8-byte header.
        const Byte* p = &select.Out[8];
        EXPECT_EQ(p[0], 0x05);
        EXPECT_EQ(p[1], 0x32);
        EXPECT_EQ(p[2] & 0x0F, c.WriteType);
        EXPECT_EQ((p[2] >> 5) & 1, c.LSV);
        // Bit 0x40 and bit 0x10 of byte 2 must both be clear when neither underrun protection nor
        // test write is asked for.
        EXPECT_EQ(p[2] & 0x50, 0);  // no BUFE, no test write
        EXPECT_EQ(p[3] & 0x0F, c.TrackMode);
        EXPECT_EQ(p[3] >> 6, c.Session);
        EXPECT_EQ((p[3] >> 5) & 1, c.FP);
        EXPECT_EQ(p[4], 0x08);
        EXPECT_EQ(p[5], c.Link);
        EXPECT_EQ(GetBE32(AtC<4>(std::span<const Byte>(p, 16), 10)), c.Packet);
        EXPECT_EQ(p[14], 0x00);
        // Bytes 14 and 15 hold 0x0096 for every medium in the table.
        EXPECT_EQ(p[15], 0x96);
        EXPECT_EQ(select.Out[0], 0);  // mode data length is reserved in MODE SELECT
        EXPECT_EQ(select.Out[1], 0);
        // The first 16 bytes sent must also be left in device->ModePage05.
        EXPECT_EQ(std::memcmp(&device->ModePage05, p, 16), 0);
    }
}

TEST(WriteCommands, PageKeepsTheDriveFraming)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    drive.On[0x5A] = [](const TSent& s) {
        // The sense request asks for page 05h, with allocation length 0x0200 (512) in bytes 7 and
        // 8.
        EXPECT_EQ(s.Cdb, (TCdb{0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}));
        return Good(ModeReply(DrivePage05(), true));
    };
    ASSERT_TRUE(SetWriteParameters(*device, false, false, mtCDR, false));
    const TSent& select = drive.Sent.back();
    // With a block descriptor the select data is 8 header bytes, 8 descriptor bytes and 52 page
    // bytes: 0x32 + 18 = 68, and the page moves to offset 16.
    ASSERT_EQ(select.Out.size(), 0x32u + 18);
    EXPECT_EQ(select.Out[7], 8);  // block descriptor length as the drive sent it
    const Byte* p = &select.Out[16];
    EXPECT_EQ(p[0], 0x05);
    // The 0xA5 filler from byte 16 up to the last two bytes comes back zeroed, while the markers
    // at 50 and 51 are kept.
    for (int i = 16; i < 50; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[50], 0x5A);
    EXPECT_EQ(p[51], 0xC3);
}

TEST(WriteCommands, TestWriteAndUnderrunProtection)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    drive.On[0x5A] = [](const TSent&) { return Good(ModeReply(DrivePage05())); };
    // Points at the page in the last select buffer, at offset 8 because these replies carry no
    // block descriptor.
    auto page = [&drive] { return &drive.Sent.back().Out[8]; };

    ASSERT_TRUE(SetWriteParameters(*device, true, false, mtCDR, false));
    // Test write sets the session bits of byte 3 to 3 and bit 0x10 of byte 2, which the table test
    // found clear.
    EXPECT_EQ(page()[3] >> 6, 3);
    EXPECT_EQ(page()[2] & 0x10, 0x10);

    ASSERT_TRUE(SetWriteParameters(*device, false, true, mtCDR, false));
    EXPECT_EQ(page()[2] & 0x40, 0);  // the drive does not report underrun-free recording
    // With OtherInfo 0x80 in the cached page 2A, DVD-R gets 0x40 plus its LSV bit 0x20 and write
    // type 0, so byte 2 is exactly 0x60.
    device->ModePage2A.OtherInfo = 0x80;
    ASSERT_TRUE(SetWriteParameters(*device, false, true, mtDVDR, false));
    EXPECT_EQ(page()[2], 0x60);
    // DVD+R DL keeps 0x40 clear even when page 2A has 0x80 set.
    ASSERT_TRUE(SetWriteParameters(*device, false, true, mtDVDPLUSRDL, false));
    EXPECT_EQ(page()[2] & 0x40, 0);

    // The mode sense now fails with a check condition; the call returns false after sending just
    // that one command, so no select follows a failed read.
    drive.On[0x5A] = [](const TSent&) { return Check(5, 0x24, 0); };
    const std::size_t sent = drive.Sent.size();
    EXPECT_FALSE(SetWriteParameters(*device, false, false, mtCDR, false));
    EXPECT_EQ(drive.Sent.size(), sent + 1);
}

TEST(WriteCommands, CommandBytes)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    // Immediate completion sets byte 1 to 1 and Wait leaves it 0; the close function goes in byte
    // 2 and the track number in byte 5.
    EXPECT_TRUE(CloseTrackSession(*device, cfCloseDvdPlusRw, 0, TCompletion::Immediate));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x5B, 1, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(CloseTrackSession(*device, cfFinalizeDisc, 2, TCompletion::Wait));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x5B, 0, 6, 0, 0, 2, 0, 0, 0, 0}));
    // CloseTrackOrSession takes the completion before the track number, unlike CloseTrackSession,
    // yet builds the same CDB layout.
    EXPECT_TRUE(CloseTrackOrSession(*device, cfCloseTrack, TCompletion::Immediate, 1));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x5B, 1, 1, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(CloseTrackOrSession(*device, cfCloseSession, TCompletion::Wait, 1));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x5B, 0, 2, 0, 0, 1, 0, 0, 0, 0}));
    // Sector 2295104 is 0x00230540, written big-endian in bytes 5 to 8.
    EXPECT_TRUE(ReserveTrack(*device, 2295104));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x53, 0, 0, 0, 0, 0x00, 0x23, 0x05, 0x40, 0}));

    std::tm t{};
    t.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 11 must come out as "12" in the stamp digits, and tm_year counts
    // from 1900.
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 1;
    t.tm_min = 2;
    t.tm_sec = 3;
    EXPECT_TRUE(SendTimeStamp(*device, t));
    // Byte 7 selects format 0x0F, and bytes 8 and 9 give 22: the 8-byte header plus 14 stamp
    // digits.
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}));
    // The header's first two bytes, 0x0014 = 20, count the data after the length field itself: 22
    // - 2.
    TCdb stamp = {0, 0x14, 0, 0, 0, 0, 0, 0};
    for (const char c : std::string("20261213010203")) stamp.push_back(Byte(c));
    EXPECT_EQ(drive.Sent.back().Out, stamp);

    // The descriptor is 28 bytes: sector 2295104 lands at bytes 8 to 11, 11080 at 12, 5540 at 20
    // and the last 1000 at 24, all big-endian, and byte 0 stays 0.
    EXPECT_TRUE(SetStreamingPerformance(*device, 2295104, 11080, 1000, 5540, 1000));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}));
    const TCdb& d = drive.Sent.back().Out;
    ASSERT_EQ(d.size(), 28u);
    EXPECT_EQ(TCdb(d.begin() + 8, d.begin() + 12), (TCdb{0x00, 0x23, 0x05, 0x40}));
    EXPECT_EQ(GetBE32(AtC<4>(std::span<const Byte>(d), 12)), 11080u);
    EXPECT_EQ(GetBE32(AtC<4>(std::span<const Byte>(d), 20)), 5540u);
    EXPECT_EQ(GetBE32(AtC<4>(std::span<const Byte>(d), 24)), 1000u);
    EXPECT_EQ(d[0], 0);

    Byte list[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00};
    // The parameter list is passed through unchanged and byte 1 of the CDB takes 0x11 as given;
    // the fake drive records Flags 0x50 for this command.
    EXPECT_TRUE(FormatUnit(*device, 0x11, list, 12));
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0x04, 0x11, 0, 0, 0, 0}));
    EXPECT_EQ(drive.Sent.back().Out, TCdb(list, list + 12));
    EXPECT_EQ(drive.Sent.back().Flags, 0x50);

    // Sense key 5 with ASC 0x72 and ASCQ 0x03 makes the call fail and leaves DeviceError as ASC
    // shifted left 8 bits ORed with ASCQ: 0x72 << 8 | 0x03 = 0x7203.
    drive.On[0x5B] = [](const TSent&) { return Check(5, 0x72, 0x03); };
    EXPECT_FALSE(CloseTrackSession(*device, cfCloseSession, 0, TCompletion::Wait));
    EXPECT_EQ(device->DeviceError, 0x7203);
}

}  // namespace
}  // namespace kav
