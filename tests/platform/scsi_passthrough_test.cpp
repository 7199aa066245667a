/*
 * Tests how drive letters map to Linux device nodes, and the SCSI pass-through layer, against
 * TFakeSystem, which records opens and SG_IO calls. Letters come either from the /dev/srN nodes in
 * numeric order starting at D, or from an explicit map that replaces them. Handles from OpenDrive
 * answer address queries and pass-through requests, which are turned into SG_IO calls with
 * direction, length, timeout and sense size. Status bytes and sense come back in the request
 * block, while transport failures come back as errno values.
 */
#include <gtest/gtest.h>

#include "platform/ScsiPassThrough.h"
#include "tests/engine/device/FakeSystem.h"

namespace kav {
namespace {

using test::TFakeSystem;

TEST(ScsiPassThrough, DriveLettersFromNodesOrMap)
{
    TFakeSystem sys;
    // The nodes are added out of order. Letters follow the device number, not the string: sr0 is
    // D, sr2 is E and sr10 is F, where string order would put sr10 before sr2.
    for (const char* n : {"/dev/sr10", "/dev/sr2", "/dev/sr0"}) sys.Nodes[n] = {};
    EXPECT_EQ(DriveNodeOf(sys, 'C'), "");
    EXPECT_EQ(DriveNodeOf(sys, 'D'), "/dev/sr0");
    EXPECT_EQ(DriveNodeOf(sys, 'E'), "/dev/sr2");
    EXPECT_EQ(DriveNodeOf(sys, 'F'), "/dev/sr10");
    EXPECT_EQ(DriveNodeOf(sys, 'G'), "");
    EXPECT_EQ(DriveTypeOf(sys, 'D'), DRIVE_CDROM);
    EXPECT_EQ(DriveTypeOf(sys, 'G'), DRIVE_NO_ROOT_DIR);

    // Once a map is set, only its entries count, so D is gone. "bogus" has no '=', Q names a
    // relative path, and lowercase z does not give Z; none of these yields a node.
    sys.DriveMap = "E=/dev/sr2,F=/dev/sr0,bogus,Q=relative/path,z=/dev/sr10,G=/dev/sda";
    sys.Nodes["/dev/sda"].Optical = false;
    EXPECT_EQ(DriveNodeOf(sys, 'D'), "");
    EXPECT_EQ(DriveNodeOf(sys, 'E'), "/dev/sr2");
    EXPECT_EQ(DriveNodeOf(sys, 'F'), "/dev/sr0");
    EXPECT_EQ(DriveNodeOf(sys, 'Q'), "");
    EXPECT_EQ(DriveNodeOf(sys, 'Z'), "");
    // A mapped node that is not an optical drive is never opened.
    EXPECT_EQ(DriveTypeOf(sys, 'G'), DRIVE_UNKNOWN);
    std::uint32_t error = 0;
    // The non-optical node is refused before any open is tried, which the empty OpenLog confirms.
    EXPECT_EQ(OpenDrive(sys, 'G', true, error), kNoDriveHandle);
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(sys.OpenLog.empty());

    sys.DriveMap = "";
    EXPECT_EQ(DriveTypeOf(sys, 'D'), DRIVE_NO_ROOT_DIR);
}

TEST(ScsiPassThrough, OpenAndAddress)
{
    TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    // Only the port, path, target and LUN fields are read back below.
    sys.Nodes["/dev/sr0"].Address = TSCSI_ADDRESS{8, 3, 1, 4, 2};
    sys.Nodes["/dev/sr1"] = {};
    sys.Nodes["/dev/sr1"].Address = TSCSI_ADDRESS{8, 5, 0, 6, 0};
    sys.Nodes["/dev/sr1"].IdLunOnly = true;
    // The first open of sr1 fails, and the retry below with the flag false succeeds.
    sys.Nodes["/dev/sr1"].FailOpens = 1;

    std::uint32_t error = 0;
    const std::uint32_t d = OpenDrive(sys, 'D', true, error);
    ASSERT_NE(d, kNoDriveHandle);
    TSCSI_ADDRESS a{};
    ASSERT_TRUE(GetScsiAddress(sys, d, a));
    EXPECT_EQ(a.PortNumber, 3);
    EXPECT_EQ(a.PathId, 1);
    EXPECT_EQ(a.TargetId, 4);
    EXPECT_EQ(a.Lun, 2);

    EXPECT_EQ(OpenDrive(sys, 'E', true, error), kNoDriveHandle);
    EXPECT_EQ(error, unsigned(EACCES));
    const std::uint32_t e = OpenDrive(sys, 'E', false, error);
    ASSERT_NE(e, kNoDriveHandle);
    ASSERT_TRUE(GetScsiAddress(sys, e, a));
    EXPECT_EQ(a.PortNumber, 5);
    EXPECT_EQ(a.TargetId, 6);

    // A second close of the same handle fails, and the closed handle no longer answers address
    // queries.
    EXPECT_TRUE(CloseDrive(sys, d));
    EXPECT_FALSE(CloseDrive(sys, d));
    EXPECT_FALSE(GetScsiAddress(sys, d, a));
}

struct TDirectionCase {
    std::uint8_t DataIn;
    int Expected;
    unsigned Length;
};

TEST(ScsiPassThrough, RequestCarriesCdbDirectionLengthAndTimeOut)
{
    // With no data direction, the block asks for 16 bytes, yet 0 must be sent, since nothing
    // moves.
    constexpr TDirectionCase cases[] = {
        {SCSI_IOCTL_DATA_IN, SG_DXFER_FROM_DEV, 64},
        {SCSI_IOCTL_DATA_OUT, SG_DXFER_TO_DEV, 65536},
        {SCSI_IOCTL_DATA_UNSPECIFIED, SG_DXFER_NONE, 0},
    };
    TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    std::uint32_t error = 0;
    const std::uint32_t h = OpenDrive(sys, 'D', true, error);
    std::vector<std::uint8_t> data(65536);
    for (const auto& c : cases) {
        TScsiPassThroughDirect block;
        block.DataIn = c.DataIn;
        block.CdbLength = 10;
        block.Cdb[0] = 0x28;
        block.Cdb[9] = 0x99;
        block.Cdb[10] = 0x77;  // beyond the length: not sent
        block.SenseInfoLength = 24;
        block.DataTransferLength = c.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED ? 16 : c.Length;
        block.DataBuffer = data.data();
        block.TimeOutValue = kPassThroughTimeOut;
        EXPECT_EQ(ScsiPassThroughDirect(sys, h, block), 0u);
        const auto& call = sys.Calls.back();
        EXPECT_EQ(call.Direction, c.Expected);
        EXPECT_EQ(call.Length, c.Length);
        // kPassThroughTimeOut must reach the call as 12,000,000.
        EXPECT_EQ(call.Timeout, 12'000'000u);
        EXPECT_EQ(call.SenseMax, 24);
        ASSERT_EQ(call.Cdb.size(), 10u);
        // Only CdbLength bytes are sent, so byte 9 is the last one that arrives.
        EXPECT_EQ(call.Cdb[9], 0x99);
    }
}

TEST(ScsiPassThrough, StatusSenseAndTransportFailures)
{
    TFakeSystem sys;
    sys.Nodes["/dev/sr0"] = {};
    std::uint32_t error = 0;
    const std::uint32_t h = OpenDrive(sys, 'D', true, error);

    int mode = 0;
    // The hook plays the device and fills the SG_IO header according to mode; its return value is
    // the ioctl's error.
    sys.OnSgIo = [&mode](sg_io_hdr_t& io, const std::string&) {
        switch (mode) {
        case 0:  // check condition with sense
            io.status = 0x02;
            io.sbp[12] = 0x3A;
            io.sbp[13] = 0x01;
            io.driver_status = 0x08;
            return 0;
        case 1:  // busy
            io.status = 0x08;
            return 0;
        case 2:  // the adapter lost the command: status byte says nothing
            io.status = 0;
            io.host_status = 0x03;
            return 0;
        default: return EIO;
        }
    };
    TScsiPassThroughDirect block;
    block.CdbLength = 6;
    block.SenseInfoLength = 24;
    // A check condition is not a transport failure: the call returns 0 and copies the status and
    // the sense bytes into the block.
    EXPECT_EQ(ScsiPassThroughDirect(sys, h, block), 0u);
    EXPECT_EQ(block.ScsiStatus, 0x02);
    EXPECT_EQ(block.SenseBuffer[12], 0x3A);
    EXPECT_EQ(block.SenseBuffer[13], 0x01);
    mode = 1;
    EXPECT_EQ(ScsiPassThroughDirect(sys, h, block), 0u);
    EXPECT_EQ(block.ScsiStatus, 0x08);
    mode = 2;
    // A host error with a clean status byte is turned into EIO.
    EXPECT_EQ(ScsiPassThroughDirect(sys, h, block), unsigned(EIO));
    // A handle that was never opened gives EBADF.
    EXPECT_EQ(ScsiPassThroughDirect(sys, kNoDriveHandle, block), unsigned(EBADF));
}

}  // namespace
}  // namespace kav
