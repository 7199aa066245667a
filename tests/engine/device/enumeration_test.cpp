/*
 * Checks how InitializeASPI builds the device table from TFakeSystem and how selection then uses
 * it. A drive-map string ties letters to device nodes, and each node's address, INQUIRY reply and
 * open failures decide whether it is listed, how its name reads and what the debug log records for
 * its letter. The record only points at the fake system, so the system must be declared first and
 * outlive the record. Selection by index or letter copies vendor and product into the record and
 * sends to that node.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "FakeDrive.h"
#include "FakeSystem.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Enumeration.h"

namespace kav {
namespace {

using test::TFakeSystem;

// Only the system pointer is set, so every other field keeps its default.
std::unique_ptr<TSCSIDevice> DeviceWith(TFakeSystem& sys)
{
    auto device = std::make_unique<TSCSIDevice>();
    device->System = &sys;
    return device;
}

TEST(Enumeration, PassThroughTableListsAddressedDrivesFirst)
{
    TFakeSystem sys;
    sys.DriveMap = "E=/dev/sr0,F=/dev/sr1,G=/dev/sr2,H=/dev/sda";
    sys.Nodes["/dev/sr0"].Address = TSCSI_ADDRESS{8, 1, 0, 0, 0};
    sys.Nodes["/dev/sr0"].Inquiry = test::InquiryData("KAVRELLO", "Burner One", "1.00");
    sys.Nodes["/dev/sr1"].Address = TSCSI_ADDRESS{8, 2, 0, 0, 0};
    sys.Nodes["/dev/sr1"].Inquiry = test::InquiryData("DISK", "Not optical", "0001", 0);
    // The tab inside this vendor comes out as a space in the listed name.
    sys.Nodes["/dev/sr2"].Inquiry = test::InquiryData("VEND\tOR", "Burner Three", "3.00");
    // The first open of /dev/sr2 fails and its code is logged, yet the drive is still identified,
    // so the scan opens it again; that lost open is why OpenLog ends one entry longer than
    // CloseLog.
    sys.Nodes["/dev/sr2"].FailOpens = 1;
    sys.Nodes["/dev/sda"].Optical = false;

    auto device = DeviceWith(sys);
    const test::TScratchDir scratch("kav-enum");
    const std::string log = (scratch / "dskwr.elg").string();
    ASSERT_TRUE(InitializeASPI(*device, false, "", log));
    EXPECT_TRUE(device->UsingSPTI);
    EXPECT_TRUE(device->ASPIInitialized);
    // /dev/sda is mapped but not optical, so three of the four mapped nodes are listed.
    ASSERT_EQ(DeviceCount(*device), 3);
    EXPECT_EQ(GetDeviceName(*device, 0), "1:0:0,E: KAVRELLO Burner One       1.00 ");
    EXPECT_EQ(GetDeviceName(*device, 1), "2:0:0,F:    ");  // not a CD/DVD device: no identification
    // /dev/sr2 has no address: the log shows it as 0:0:0, while the table gives it HaID 3, after
    // the addressed drives' 1 and 2.
    EXPECT_EQ(GetDeviceName(*device, 2), "3:0:0,G: VEND OR  Burner Three     3.00 ");
    EXPECT_EQ(device->Devices[2].HaID, 3);
    EXPECT_EQ(device->Devices[2].DriveLetter, 'G');
    EXPECT_EQ(GetDeviceName(*device, DeviceCount(*device)), "");
    // The scan leaves no handle open in the record.
    EXPECT_EQ(device->Handle, kNoDriveHandle);
    EXPECT_EQ(sys.OpenLog.size(), sys.CloseLog.size() + 1);  // one failed open

    CloseDebugLog(*device);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Letters missing from the map log "( 1)", the mapped non-optical node "( 0)", each listed
    // drive its name, and every line ends in CR LF.
    std::string expected = "Kavrello 0.2\r\nC: ( 1)\r\nD: ( 1)\r\n"
                           "E: 5 - ( 1:0:0,E: KAVRELLO Burner One       1.00 )\r\n"
                           "F: 5 - ( 2:0:0,F:    )\r\n"
                           "System Error Code: " + std::to_string(EACCES) + "\r\n"
                           "G: 5 - ( 0:0:0,G: VEND OR  Burner Three     3.00 )\r\n"
                           "H: ( 0)\r\n";
    for (char x = 'I'; x <= 'Z'; ++x) expected += std::string(1, x) + ": ( 1)\r\n";
    EXPECT_EQ(text.str(), expected);
    std::filesystem::remove(log);

    // Selection goes through the drive letter; a lower-case letter is a different letter.
    EXPECT_FALSE(SelectDeviceByLetter(*device, 'e'));
    EXPECT_TRUE(SelectDeviceByLetter(*device, 'E'));
    EXPECT_EQ(device->SelectedDevice, 0);
    EXPECT_STREQ(device->Vendor, "KAVRELLO");
    EXPECT_STREQ(device->ProductID, "Burner One      ");
    EXPECT_EQ(sys.Calls.back().Node, "/dev/sr0");
}

TEST(Enumeration, NoRouteWithoutDrivesOrLibrary)
{
    TFakeSystem sys;
    sys.DriveMap = "E=/dev/sr0";
    sys.Nodes["/dev/sr0"].Inquiry = test::InquiryData("KAVRELLO", "Burner", "1.00");
    auto device = DeviceWith(sys);
    // With true and a library path that cannot be loaded, the optical drive in the map is not
    // listed and no route is set up; commands then fail, while UnlockDrive still reports success.
    EXPECT_FALSE(InitializeASPI(*device, true, "/nonexistent/libnothing.so", ""));
    EXPECT_EQ(DeviceCount(*device), 0);
    EXPECT_FALSE(device->ASPIInitialized);
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_TRUE(UnlockDrive(*device));
}

TEST(Enumeration, InitializeResetsTheRecordButBurnProof)
{
    TFakeSystem sys;
    auto device = DeviceWith(sys);
    device->TestWrite = device->FinalizeDisc = device->BurnProof = true;
    device->CloseFH = device->TV = true;
    device->WriteSpeed = 1765;
    device->DeviceError = 0x2400;
    // The call fails here, yet the record is still reset and its command-name table filled.
    InitializeASPI(*device, true, "/nonexistent/libnothing.so", "");
    EXPECT_FALSE(device->TestWrite);
    EXPECT_FALSE(device->FinalizeDisc);
    EXPECT_FALSE(device->CloseFH);
    EXPECT_FALSE(device->TV);
    EXPECT_EQ(device->WriteSpeed, 0);
    EXPECT_EQ(device->DeviceError, 0);
    EXPECT_TRUE(device->BurnProof);
    // Names are padded to a fixed width; an opcode with no name maps to an empty string.
    EXPECT_EQ(device->cn[0x2A], "WRITE (10)            ");
    EXPECT_EQ(device->cn[0x02], "");
}

TEST(Enumeration, SelectBeyondTheTableLeavesNoDevice)
{
    test::TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    device->NoOfDevices = 1;
    // The table entry is set by hand, so selection uses it without any scan.
    device->Devices[0] = {'E', 5, 0, 0, 0, "0:0:0,E: "};
    drive.On[0x12] = [](const test::TSent&) { return test::Good(test::InquiryData("VENDOR", "PRODUCT", "REV")); };
    EXPECT_TRUE(SelectDevice(*device, 0));
    EXPECT_STREQ(device->Vendor, "VENDOR  ");
    // Index 1 is past NoOfDevices: the failed selection clears address and letter, and the
    // TestUnitReady after it is refused before anything reaches the drive.
    EXPECT_FALSE(SelectDevice(*device, 1));
    EXPECT_EQ(device->HaID, kNoAddress);
    EXPECT_EQ(device->DriveLetter, '?');
    const auto sent = drive.Sent.size();
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_EQ(drive.Sent.size(), sent);
}

}  // namespace
}  // namespace kav
