/*
 * Tests the command transport between the device record and a drive, using two fakes that never
 * meet in one test. TFakeDrive answers commands by opcode through its On table and records each
 * request in Sent; TFakeSystem plays the device node, recording opens, closes and the fields of
 * each SG_IO call, with OnSgIo shaping the reply. The tests cover when commands are refused, how
 * sense and target status reach DeviceError, LastSenseInfo and TargetBusy, the layout of a
 * debug-log line, the handle and time-out rules of the pass-through route, and DecodeSense on
 * fixed and descriptor sense.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FakeDrive.h"
#include "FakeSystem.h"
#include "engine/device/DriveControl.h"
#include "engine/component/DeviceErrors.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"

namespace kav {
namespace {

using test::Check;
using test::DeviceOn;
using test::Good;
using test::TFakeDrive;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Log path in the temporary directory tagged with the run's random seed; each caller removes the
// file itself.
std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("kav-device-") + name + "-" +
                                                      std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
        .string();
}

TEST(Transport, RefusesBeforeInitialisationOrWithoutSelection)
{
    TFakeDrive drive;
    auto device = DeviceOn(drive);
    const std::string log = TempPath("refuse.elg");
    ASSERT_TRUE(OpenDebugLog(*device, log));
    // A marker value: refused commands must leave DeviceError as it was.
    device->DeviceError = 0x1234;

    device->ASPIInitialized = false;
    EXPECT_EQ(SendCommand(*device, {0, 0, 0, 0, 0, 0}).Status, aspi::SS_ERR);
    device->ASPIInitialized = true;
    device->HaID = kNoAddress;
    EXPECT_FALSE(TestUnitReady(*device));
    device->HaID = 0;
    device->Target = kNoAddress;
    EXPECT_FALSE(TestUnitReady(*device));

    // None of the three refusals reached the drive or the log, which holds only the version line
    // written when it was opened.
    EXPECT_TRUE(drive.Sent.empty());
    EXPECT_EQ(device->DeviceError, 0x1234);
    CloseDebugLog(*device);
    EXPECT_EQ(ReadFile(log), "Kavrello 0.2\r\n");
    std::filesystem::remove(log);
}

TEST(Transport, SenseBusyAndStaleDeviceError)
{
    TFakeDrive drive;
    auto device = DeviceOn(drive);
    // Check(2, 0x24, 0x00) answers with key 2 and ASC/ASCQ 24h/00h; DeviceError keeps ASC in its
    // high byte and ASCQ in its low one, giving 0x2400.
    drive.On[0x00] = [](const test::TSent&) { return Check(2, 0x24, 0x00); };
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_EQ(device->DeviceError, 0x2400);
    EXPECT_EQ(device->LastSenseInfo.AddSenseCode, 0x24);
    EXPECT_FALSE(device->TargetBusy);

    // A later good command clears the sense but keeps the error for the error query.
    drive.On.erase(0x00);
    EXPECT_TRUE(TestUnitReady(*device));
    EXPECT_EQ(device->DeviceError, 0x2400);
    EXPECT_EQ(device->LastSenseInfo.AddSenseCode, 0);
    EXPECT_EQ(device->LastSenseInfo.ErrorCode, 0);

    // An error status with target status BUSY sets TargetBusy; the check-condition reply above
    // left it false.
    drive.On[0x00] = [](const test::TSent&) {
        test::TReply r;
        r.Status = aspi::SS_ERR;
        r.TargStat = aspi::STATUS_BUSY;
        return r;
    };
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_TRUE(device->TargetBusy);

    // Each command is stamped with the selected address and the fixed request fields.
    device->HaID = 1;
    device->Target = 2;
    device->Lun = 3;
    Ignore(TestUnitReady(*device));
    EXPECT_EQ(drive.Sent.back().HaId, 1);
    EXPECT_EQ(drive.Sent.back().Target, 2);
    EXPECT_EQ(drive.Sent.back().Lun, 3);
    // 0x40 is the flag word of a command without data; the next test shows reads carrying 0x48 and
    // writes 0x50.
    EXPECT_EQ(drive.Sent.back().Flags, 0x40);
}

TEST(Transport, WaitsForPendingRequests)
{
    TFakeDrive drive;
    auto device = DeviceOn(drive);
    drive.On[0x25] = [](const test::TSent&) {
        // The reply is marked pending, yet SendCommand returns SS_COMP with the data copied in, so
        // it waits for the request to finish rather than returning early.
        test::TReply r = Good({0x00, 0x11, 0x22, 0x33, 0, 0, 8, 0});
        r.Pending = true;
        return r;
    };
    std::array<Byte, 8> data{};
    EXPECT_EQ(SendCommand(*device, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::In, data.data(), 8).Status, aspi::SS_COMP);
    EXPECT_EQ(data[3], 0x33);
}

TEST(Transport, TruncatesWriteAddressesOnlyInTvMode)
{
    TFakeDrive drive;
    auto device = DeviceOn(drive);
    std::vector<Byte> buffer(2048);
    device->bmAvgWriteSpeed = device->bmAvgReadSpeed = 1;  // no capability query in between
    device->TV = true;
    // In TV mode block 70000 (0x11170) goes out in the write as 0x00001170, only its low 16 bits;
    // the read of the same block keeps the full 0x00011170.
    Ignore(Write10(*device, 70000, 1, 2048, buffer.data()));
    Ignore(Read10(*device, 70000, 1, buffer.data()));
    const auto writes = drive.SentWith(0x2A);
    const auto reads = drive.SentWith(0x28);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(std::vector<Byte>(writes[0].Cdb.begin() + 2, writes[0].Cdb.begin() + 6), (std::vector<Byte>{0, 0, 0x11, 0x70}));
    EXPECT_EQ(std::vector<Byte>(reads[0].Cdb.begin() + 2, reads[0].Cdb.begin() + 6), (std::vector<Byte>{0, 1, 0x11, 0x70}));
    EXPECT_EQ(writes[0].Flags, 0x50);
    EXPECT_EQ(reads[0].Flags, 0x48);
}

TEST(Transport, LogLineFormat)
{
    auto device = std::make_unique<TSCSIDevice>();
    FillCommandNames(*device);
    device->UsingSPTI = true;
    device->LastWinError = 0;
    // The three time numbers print as two, two and three digits; then come the padded command
    // name, the opcode, {flags:CDB length}, HaId:Target:Lun in hex, <status>, [buffer length] in
    // five hex digits, the 15 CDB bytes after the opcode, a bar, the data, ASC:ASCQ and, on the
    // pass-through route, the system code.
    TSRB_ExecSCSICmd tur = MakeRequest({0, 0, 0, 0, 0, 0});
    tur.SRB_Status = 1;
    EXPECT_EQ(FormatLogLine(*device, tur, 7, 5, 42),
              "07:05:042 TEST UNIT READY        (00) {40:06} - 0:0:0 <01> [00000] "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00:00, 0\r\n");

    // Data part: at most 100 bytes; sense ASC:ASCQ; no system code on the ASPI route.
    alignas(4) std::array<Byte, 200> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = Byte(i);
    // A 200-byte buffer shows as [000C8] while only its first 100 bytes are printed; the CDB bytes
    // start after opcode 28h, so 0x10 and 0x01 print in fifth and eighth place, and Target 0xB
    // prints as B.
    TSRB_ExecSCSICmd read = MakeRequest({0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x01, 0}, TDataDir::In, data.data(), 200);
    read.SRB_Status = 4;
    read.SRB_HaId = 1;
    read.SRB_Target = 0xB;
    read.SenseArea[12] = 0x3A;
    read.SenseArea[13] = 0x01;
    // With UsingSPTI false the ", code" tail after ASC:ASCQ is left off.
    device->UsingSPTI = false;
    const std::string line = FormatLogLine(*device, read, 59, 59, 999);
    std::string expected = "59:59:999 READ (10)              (28) {48:0A} - 1:B:0 <04> [000C8] "
                           "00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 | ";
    char hex[8];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", i);
        expected += hex;
    }
    expected += "3A:01\r\n";
    EXPECT_EQ(line, expected);

    // A buffer not on a 4-byte boundary is marked with its address.
    TSRB_ExecSCSICmd odd = MakeRequest({0x12, 0, 0, 0, 1, 0}, TDataDir::In, data.data() + 1, 1);
    EXPECT_TRUE(std::regex_search(FormatLogLine(*device, odd, 0, 0, 0), std::regex("^- NAL -> [0-9A-F]+ 00:00:000 INQUIRY ")));
}

// Another program holds the drive open exclusively: the open's reason (EBUSY) is kept, and the
// drive reads as in use, not as empty.
TEST(Transport, DriveHeldExclusivelyReadsAsInUse)
{
    test::TFakeSystem sys;
    sys.Nodes["/dev/sr0"].FailOpens = 100;
    sys.Nodes["/dev/sr0"].OpenError = EBUSY;
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_EQ(device->LastWinError, unsigned(EBUSY));
    EXPECT_EQ(NoMediumText(*device), "the drive is in use by another program");
    // Only the system's open error changes, with no command sent, yet the text changes, so
    // NoMediumText asks the system again rather than reading the stored LastWinError; codes other
    // than EBUSY get the system's message for the code.
    sys.Nodes["/dev/sr0"].OpenError = EACCES;
    EXPECT_EQ(NoMediumText(*device), "the drive cannot be opened: Permission denied");
}

TEST(Transport, LogFileOverPassThrough)
{
    test::TFakeSystem sys;
    // A default node, on which the first TestUnitReady succeeds.
    sys.Nodes["/dev/sr0"] = {};
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    FillCommandNames(*device);
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';
    const std::string log = TempPath("pt.elg");
    ASSERT_TRUE(OpenDebugLog(*device, log));
    EXPECT_TRUE(TestUnitReady(*device));
    device->Handle = 99;  // not open: the call fails with the system's code
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_EQ(device->LastWinError, unsigned(EBADF));
    device->Handle = kNoDriveHandle;
    CloseDebugLog(*device);

    const std::string text = ReadFile(log);
    // The two lines differ only in status, <01> against <04>, and in the trailing system code: 0
    // on success, EBADF on the failed call.
    const std::regex expected(
        "Kavrello 0\\.2\r\n"
        "\\d\\d:\\d\\d:\\d\\d\\d TEST UNIT READY        \\(00\\) \\{40:06\\} - 0:0:0 <01> \\[00000\\] (00 ){15}\\| 00:00, 0\r\n"
        "\\d\\d:\\d\\d:\\d\\d\\d TEST UNIT READY        \\(00\\) \\{40:06\\} - 0:0:0 <04> \\[00000\\] (00 ){15}\\| 00:00, " +
        std::to_string(EBADF) + "\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    std::filesystem::remove(log);
}

TEST(Transport, HandleKeptOrClosedPerCommand)
{
    test::TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';

    // With CloseFH each command opens and closes the node, so two commands give two of each and
    // leave no handle.
    device->CloseFH = true;
    Ignore(TestUnitReady(*device));
    Ignore(TestUnitReady(*device));
    EXPECT_EQ(sys.OpenLog.size(), 2u);
    EXPECT_EQ(sys.CloseLog.size(), 2u);
    EXPECT_EQ(device->Handle, kNoDriveHandle);

    // Without it the handle from the first command serves the next: one more open, no close, until
    // the record is destroyed.
    device->CloseFH = false;
    Ignore(TestUnitReady(*device));
    Ignore(TestUnitReady(*device));
    EXPECT_EQ(sys.OpenLog.size(), 3u);
    EXPECT_NE(device->Handle, kNoDriveHandle);
    device.reset();  // the record closes its handle
    EXPECT_EQ(sys.CloseLog.size(), 3u);
}

TEST(Transport, PassThroughCarriesSenseAndStatus)
{
    test::TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    // Check-condition status with fixed-format sense, key 5 and ASC/ASCQ 21h/02h, which the record
    // turns into DeviceError 0x2102.
    sys.OnSgIo = [](sg_io_hdr_t& io, const std::string&) {
        io.status = 0x02;
        io.sbp[0] = 0x70;
        io.sbp[2] = 0x05;
        io.sbp[12] = 0x21;
        io.sbp[13] = 0x02;
        return 0;
    };
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';
    std::vector<Byte> data(4096);
    EXPECT_FALSE(Write10(*device, 5, 2, 4096, data.data()));
    EXPECT_EQ(device->DeviceError, 0x2102);
    EXPECT_EQ(device->LastSenseInfo.SenseKey, 5);
    ASSERT_FALSE(sys.Calls.empty());
    const auto& call = sys.Calls.back();
    EXPECT_EQ(call.Direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(call.Length, 4096u);
    // The time-out goes to the system in milliseconds and sense room is 24 bytes; the CDB carries
    // block 5 in bytes 2 to 5 and the count 2 in bytes 7 and 8.
    EXPECT_EQ(call.Timeout, kTransferTimeOut * 1000u);
    EXPECT_EQ(call.SenseMax, 24);
    EXPECT_EQ(call.Cdb, (std::vector<std::uint8_t>{0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}));
}

// A drive that stops answering a query must not hold the program for hours: queries get a short
// time-out, commands that move data or close a track a long one, a blank or format waited for
// the longest; the immediate forms of the long commands return at once and get the middle one.
TEST(Transport, TimeOutPerCommandClass)
{
    test::TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';
    // The two FORMAT UNIT parameter lists differ only in byte 1, 0x82 against 0x80; the 0x02 bit
    // makes the command immediate, so its time-out depends on the data sent and not only on the
    // CDB.
    std::array<Byte, 12> formatImmediate{0x00, 0x82, 0x00, 0x08};
    std::array<Byte, 12> formatWaited{0x00, 0x80, 0x00, 0x08};
    std::array<Byte, 64> reply{};
    struct Case {
        std::initializer_list<Byte> Cdb;
        TDataDir Dir;
        Byte* Buffer;
        std::uint32_t Length;
        std::uint32_t Seconds;
    };
    // Each immediate form differs from its waited form only in CDB byte 1; MODE SELECT moves data
    // out and still counts as a query, so the class follows the opcode rather than the data
    // direction.
    const Case cases[] = {
        {{mmc::TEST_UNIT_READY, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kQueryTimeOut},
        {{mmc::READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, 0, 34, 0}, TDataDir::In, reply.data(), 34, kQueryTimeOut},
        {{mmc::MODE_SELECT_10, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, TDataDir::Out, reply.data(), 8, kQueryTimeOut},
        {{mmc::WRITE_10, 0, 0, 0, 0, 5, 0, 0, 1, 0}, TDataDir::Out, reply.data(), 64, kTransferTimeOut},
        {{mmc::READ_10, 0, 0, 0, 0, 5, 0, 0, 1, 0}, TDataDir::In, reply.data(), 64, kTransferTimeOut},
        {{mmc::START_STOP_UNIT, 0, 0, 0, 0x02, 0}, TDataDir::None, nullptr, 0, kTransferTimeOut},
        {{mmc::SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kCloseTimeOut},
        {{mmc::SYNCHRONIZE_CACHE, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kTransferTimeOut},
        {{mmc::CLOSE_TRACK_SESSION, 0, 2, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kCloseTimeOut},
        {{mmc::CLOSE_TRACK_SESSION, 1, 2, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kTransferTimeOut},
        {{mmc::BLANK, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kBlankTimeOut},
        {{mmc::BLANK, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TDataDir::None, nullptr, 0, kTransferTimeOut},
        {{mmc::FORMAT_UNIT, 0x11, 0, 0, 0, 0}, TDataDir::Out, formatImmediate.data(), 12, kTransferTimeOut},
        {{mmc::FORMAT_UNIT, 0x11, 0, 0, 0, 0}, TDataDir::Out, formatWaited.data(), 12, kBlankTimeOut},
    };
    for (const Case& c : cases) {
        Ignore(SendCommand(*device, c.Cdb, c.Dir, c.Buffer, c.Length));
        ASSERT_FALSE(sys.Calls.empty());
        EXPECT_EQ(sys.Calls.back().Timeout, c.Seconds * 1000u) << "operation " << int(*c.Cdb.begin());
    }
    EXPECT_EQ(kQueryTimeOut, 30u);  // a query waits half a minute, not the blank's three hours
    EXPECT_GT(kBlankTimeOut, 3u * 3600u);
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

// Sense in both formats SPC-3 defines, as drives return it: the key, ASC and ASCQ and, where the
// drive marks it valid, the block it names.
TEST(Sense, DecodesFixedAndDescriptorFormats)
{
    struct Case {
        const char* What;
        std::vector<Byte> Bytes;
        TSenseData Expected;
    };
    // Fixed format (70h or 71h, plus 80h when the information field is valid) holds the key in the
    // low nibble of byte 2, information in bytes 3 to 6 and ASC/ASCQ in bytes 12 and 13;
    // descriptor format (72h or 73h) holds key, ASC and ASCQ in bytes 1 to 3 and descriptors from
    // byte 8, where type 00h with 80h in its third byte carries the block in its last eight bytes.
    // 71h and 73h mark deferred errors, and -1 means no block.
    const Case cases[] = {
        {"fixed, current, information valid",
         {0xF0, 0, 0x03, 0x00, 0x01, 0x02, 0x03, 0x0A, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0},
         {0x3, 0x0C, 0x00, false, 0x00010203}},
        {"fixed, information not valid", {0x70, 0, 0x05, 0, 0, 0, 9, 0x0A, 0, 0, 0, 0, 0x21, 0x02, 0, 0, 0, 0},
         {0x5, 0x21, 0x02, false, -1}},
        {"fixed, deferred, flags above the key", {0xF1, 0, 0xE3, 0, 0, 0x10, 0, 0x0A, 0, 0, 0, 0, 0x0C, 0x07},
         {0x3, 0x0C, 0x07, true, 0x1000}},
        {"descriptor, no descriptors", {0x72, 0x02, 0x3A, 0x01, 0, 0, 0, 0x00}, {0x2, 0x3A, 0x01, false, -1}},
        {"descriptor, information descriptor",
         {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0C, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56},
         {0x3, 0x11, 0x00, false, 0x123456}},
        {"descriptor, deferred, information behind another descriptor",
         {0x73, 0x04, 0x09, 0x01, 0, 0, 0, 0x14, 0x02, 0x06, 0, 0, 0, 0, 0, 0, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0,
          0, 0x2A},
         {0x4, 0x09, 0x01, true, 0x2A}},
        {"descriptor, information not valid",
         {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0x0C, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 7},
         {0x5, 0x24, 0x00, false, -1}},
        {"descriptor cut short by the buffer", {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0C, 0x00, 0x0A, 0x80, 0},
         {0x3, 0x11, 0x00, false, -1}},
        {"fixed, cut short before ASC", {0x70, 0, 0x06, 0, 0, 0, 0, 0x00}, {0x6, 0, 0, false, -1}},
        {"nothing", {}, {0, 0, 0, false, -1}},
    };
    // The decoder steps over descriptors by their length byte: in the deferred case the 02h
    // descriptor takes 2 + 6 bytes before the information one. A field or descriptor cut short by
    // the buffer counts as absent, and empty input gives zeros with Information -1.
    for (const Case& c : cases) {
        const TSenseData d = DecodeSense(c.Bytes);
        EXPECT_EQ(d.Key, c.Expected.Key) << c.What;
        EXPECT_EQ(d.Asc, c.Expected.Asc) << c.What;
        EXPECT_EQ(d.Ascq, c.Expected.Ascq) << c.What;
        EXPECT_EQ(d.Deferred, c.Expected.Deferred) << c.What;
        EXPECT_EQ(d.Information, c.Expected.Information) << c.What;
    }
}

// A drive that answers in descriptor format is judged by the same key and codes: the error
// number, the result and the block the message names.
TEST(Sense, DescriptorSenseReachesTheResult)
{
    test::TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    sys.OnSgIo = [](sg_io_hdr_t& io, const std::string&) {
        const Byte sense[] = {0x72, 0x03, 0x0C, 0x00, 0, 0, 0, 0x0C, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
        io.status = 0x02;
        std::memcpy(io.sbp, sense, sizeof sense);
        io.sb_len_wr = sizeof sense;
        return 0;
    };
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    device->ASPIInitialized = device->UsingSPTI = true;
    device->DriveLetter = 'D';
    std::vector<Byte> data(2048);
    // The write starts at block 0x80 from CDB bytes 4 and 5, while the descriptor names block
    // 0x100.
    const TCommandResult r = SendCommand(*device, {mmc::WRITE_10, 0, 0, 0, 0x00, 0x80, 0, 0, 1, 0}, TDataDir::Out,
                                         data.data(), 2048);
    EXPECT_FALSE(Completed(r));
    EXPECT_EQ(r.SenseKey, skMediumError);
    EXPECT_TRUE(r.Is(ascWriteError, 0x00));
    EXPECT_EQ(r.Block, 0x100);  // the block the drive names, not the one the command began at
    // The record's error fields keep the same code, key and block as the returned result.
    EXPECT_EQ(device->DeviceError, 0x0C00);
    EXPECT_EQ(device->DeviceErrorKey, skMediumError);
    EXPECT_EQ(device->DeviceErrorBlock, 0x100);
}

}  // namespace
}  // namespace kav
