// The device layer against the virtual drive, reached the way the program reaches it on a
// machine without optical drives: the pass-through scan finds nothing and the default ASPI
// library beside the program (libkavrello-vdrive.so) is loaded at run time. Discs are put in
// and taken out with the virtual drive's tool while the library is not loaded (the drive is
// held by one process at a time).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <ctime>
#include <cstring>

#include "engine/component/DiscBurner.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/Enumeration.h"
#include "engine/device/Transport.h"
#include "engine/device/WriteCommands.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own virtual-drive home and environment; the library and tool
// must already be built under KAVRELLO_BIN_DIR.
class VirtualDrive : public ::testing::Test {
protected:
    fs::path Home;

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KAVRELLO_BIN_DIR) / "libkavrello-vdrive.so") &&
                    fs::exists(fs::path(KAVRELLO_BIN_DIR) / "kavrello-vdrive"))
            << "build kavrello_vdrive_shared and kavrello_vdrive_tool first";
        // A home of its own per test: the library reads it each time it is loaded.
        Home = fs::temp_directory_path() /
               ("kav-device-vdrive-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Any home left by an earlier run is cleared, so each test starts with an empty one.
        fs::remove_all(Home);
        fs::create_directories(Home);
        ::setenv("KAVRELLO_VDRIVE_HOME", Home.c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "30", 1);
        ::setenv("KAVRELLO_DRIVE_MAP", "", 1);  // no real drive takes part
    }
    void TearDown() override { fs::remove_all(Home); }

    void Tool(const std::string& args)
    {
        const std::string command = std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home '" + Home.string() +
                                    "' " + args + " >/dev/null";
        // The tool runs through the shell with the home single-quoted and its output discarded; a
        // non-zero or abnormal exit fails the check.
        const int rc = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
    }

    void Insert(const std::string& args)
    {
        // The tray is emptied first, so insert always starts from no disc.
        Tool("remove");
        Tool("insert " + args);
    }

    // A device record on the virtual drive, first drive selected.
    static std::unique_ptr<TSCSIDevice> Open(const std::string& log = "")
    {
        // With an empty KAVRELLO_DRIVE_MAP the scan lists no pass-through drive and the library
        // supplies the drive, as UsingSPTI false confirms; the record is returned even when a
        // check fails.
        auto device = std::make_unique<TSCSIDevice>();
        EXPECT_TRUE(InitializeASPI(*device, false, "", log));
        EXPECT_TRUE(device->ASPIInitialized);
        EXPECT_FALSE(device->UsingSPTI);
        EXPECT_TRUE(SelectDevice(*device, 0));
        return device;
    }

    // An image whose block 16 is a primary and block 17 a supplementary volume descriptor,
    // both giving `blocks` as the volume space size.
    static std::vector<Byte> VolumeImage(std::uint32_t blocks)
    {
        // blocks must be at least 19, since block 18 is written too; it gets type 255, the ISO
        // 9660 set terminator, and all three hold the size at byte 80 little-endian and byte 84
        // big-endian.
        std::vector<Byte> data(std::size_t(blocks) * 2048, 0);
        for (const std::uint32_t lba : {16u, 17u, 18u}) {
            const std::span<Byte> b(&data[lba * 2048], 2048);
            b[0] = Byte(lba == 16 ? 1 : lba == 17 ? 2 : 255);
            std::memcpy(&b[1], "CD001", 5);
            b[6] = 1;
            PutLE32(At<4>(b, 80), blocks);
            PutBE32(At<4>(b, 84), blocks);
        }
        return data;
    }

    fs::path ImageFile(std::uint32_t blocks)
    {
        // The file name is fixed, so a second call overwrites the first image.
        const fs::path path = Home / "volume.iso";
        const auto data = VolumeImage(blocks);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }

    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits while the drive reports "not ready" (ASC 04h) after an immediate command.
    static void WaitReady(TSCSIDevice& device)
    {
        // Up to 500 polls 10 ms apart, about five seconds; any answer other than ASC 04h, an error
        // included, ends the wait.
        for (int i = 0; i < 500; ++i) {
            if (ReadDiscInformation(device, device.tmpBuffer.data(), 42).Asc != 0x04) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "drive stays busy";
    }

    // Writes `data` from the drive's next writable address in packets of 32 blocks.
    static std::uint32_t WriteAtNextWritable(TSCSIDevice& device, std::vector<Byte>& data)
    {
        // The start comes from the track information asked for track 0xFF; a tail shorter than
        // 2048 bytes is not written. Example: 320 blocks go out as ten packets of 32, 300 blocks
        // as nine of 32 and one of 12.
        EXPECT_TRUE(ReadTrackInformation(device, 0xFF));
        const std::uint32_t start = device.TrackInformation.NextWritableAddress;
        const std::uint32_t blocks = std::uint32_t(data.size() / 2048);
        for (std::uint32_t at = 0; at < blocks; at += 32) {
            const std::uint16_t n = std::uint16_t(std::min<std::uint32_t>(32, blocks - at));
            EXPECT_TRUE(Write10(device, start + at, n, n * 2048u, &data[at * 2048])) << at;
        }
        return start;
    }
};

TEST_F(VirtualDrive, EnumerationSelectionAndLog)
{
    // Adds a second drive at 0:1:0 with letter W that reads CD media only, writes only CD-R and
    // has no underrun protection; the built-in drive answers at 0:0:0 as V.
    Tool("create reader --address 0:1:0 --letter W --reads cd-rom,cd-r,cd-rw --writes cd-r --no-underrun-protection");
    const fs::path log = Home / "dskwr.elg";
    auto device = std::make_unique<TSCSIDevice>();
    // Set before the scan to show that InitializeASPI keeps it.
    device->BurnProof = true;
    ASSERT_TRUE(InitializeASPI(*device, false, "", log.string()));
    ASSERT_EQ(DeviceCount(*device), 2);
    EXPECT_EQ(GetDeviceName(*device, 0), "0:0:0,V: KAVRELLO Virtual Burner   1.00 ");
    EXPECT_EQ(GetDeviceName(*device, 1), "0:1:0,W: KAVRELLO Virtual Burner   1.00 ");
    EXPECT_EQ(GetDeviceName(*device, 2), "");
    EXPECT_TRUE(device->BurnProof);

    ASSERT_TRUE(SelectDeviceByLetter(*device, 'W'));
    EXPECT_EQ(device->SelectedDevice, 1);
    EXPECT_EQ(device->Target, 1);
    EXPECT_STREQ(device->Vendor, "KAVRELLO");
    EXPECT_STREQ(device->ProductID, "Virtual Burner  ");
    // The W drive's limits from the create command come back as 0 from DeviceCan.
    EXPECT_TRUE(DeviceIsBurner(*device));
    EXPECT_EQ(DeviceCan(*device, dcWriteCDR), 1);  // CD-R
    EXPECT_EQ(DeviceCan(*device, dcWriteCDRW), 0);  // CD-RW
    EXPECT_EQ(DeviceCan(*device, dcWriteDVDR), 0);  // DVD-R
    EXPECT_EQ(DeviceCan(*device, dcUnderRunProtection), 0);

    // Reselecting the built-in drive reads its capabilities again, and it writes every kind
    // checked here.
    ASSERT_TRUE(SelectDevice(*device, 0));
    EXPECT_EQ(DeviceCan(*device, dcWriteCDRW), 1);
    EXPECT_EQ(DeviceCan(*device, dcWriteDVDR), 1);
    EXPECT_EQ(DeviceCan(*device, dcWriteBDR), 1);  // BD-R
    EXPECT_EQ(DeviceCan(*device, dcUnderRunProtection), 1);
    // Index 2 is past both drives; the failed selection leaves no address, so the TestUnitReady
    // after it is refused and never logged, which the last check of the log confirms.
    EXPECT_FALSE(SelectDevice(*device, 2));
    EXPECT_FALSE(TestUnitReady(*device));
    CloseDebugLog(*device);

    // The log: the version line, then one line per command of the two selections (the scan's
    // own INQUIRY commands are not logged). The INQUIRY of the first selection in full:
    const std::string text = ReadFile(log);
    ASSERT_EQ(text.rfind("Kavrello 0.2\r\n", 0), 0u);
    // Time fields vary, so the INQUIRY line is built from its fixed part and searched for after a
    // space: the CDB bytes after opcode 12h ask for 40h bytes, then come the 64-byte reply with
    // vendor, product and revision from byte 8, and sense 00:00 without a system code, as on the
    // library route.
    std::string inquiry = "INQUIRY                (12) {48:06} - 0:1:0 <01> [00040] 00 00 00 40 00 ";
    for (int i = 0; i < 10; ++i) inquiry += "00 ";
    inquiry += "| 05 80 05 32 5B 00 00 00 ";
    for (const char c : std::string("KAVRELLOVirtual Burner  1.00")) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", unsigned(Byte(c)));
        inquiry += hex;
    }
    for (int i = 36; i < 64; ++i) inquiry += "00 ";
    inquiry += "00:00\r\n";
    const std::size_t at = text.find(" " + inquiry);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    // The nine characters before the match must be the two-two-three digit time field.
    EXPECT_TRUE(std::regex_match(text.substr(at - 9, 9), std::regex("\\d\\d:\\d\\d:\\d\\d\\d")));
    // Capability page requests, default values first; a failed selection sends nothing more.
    EXPECT_NE(text.find("MODE SENSE (10)        (5A) {48:0A} - 0:1:0 <01> [00080] 00 AA 00 00 00 00 00 80 00 "),
              std::string::npos);
    EXPECT_NE(text.find("GET CONFIGURATION      (46) {48:0A} - 0:0:0 <01> [00070] 02 00 51 00 00 00 00 70 00 "),
              std::string::npos);
    EXPECT_EQ(text.find("TEST UNIT READY"), std::string::npos);
}

// One row per inserted disc: the medium DiscIs should report, the writable and erasable flags, the
// session count and the block counts of FreeBlocksOnDisc, TotalBlocksOnDisc, ExistingVolumeSize
// and ReadFormatCapacities.
struct TMediumCase {
    const char* Insert;  // tool arguments; "IMAGE" stands for a 300-block volume image
    TMedium Medium;
    bool Writable, Erasable;
    int Sessions;
    std::uint32_t Free, Total, Volume, Capacity;
};

TEST_F(VirtualDrive, EveryMediumAndState)
{
    // Worked rows: a formatted DVD+RW holding the 300-block image has 2295104 - 300 = 2294804
    // free; closed recordable discs report 300 as total and volume but keep the blank medium's
    // capacity, while pressed discs report 300 throughout.
    constexpr TMediumCase cases[] = {
        // blank
        {"cd-r", mtCDR, true, false, 0, 359849, 359849, 0, 359849},
        {"cd-rw", mtCDRW, true, true, 0, 359849, 359849, 0, 359849},
        {"dvd-r", mtDVDR, true, false, 0, 2297888, 2297888, 0, 2297888},
        {"dvd-rw", mtDVDRWSR, true, true, 0, 2297888, 2297888, 0, 2297888},
        {"dvd-rw-ro", mtDVDRWRO, true, true, 1, 2297888, 2297888, 0, 2297888},
        {"dvd+r", mtDVDPLUSR, true, false, 0, 2295104, 2295104, 0, 2295104},
        {"dvd+r-dl", mtDVDPLUSRDL, true, false, 0, 4173824, 4173824, 0, 4173824},
        {"dvd-ram", mtDVDRAM, true, true, 1, 2236704, 2236704, 0, 2236704},
        {"bd-r", mtBDRSR, true, false, 0, 12219392, 12219392, 0, 12219392},
        // unformatted
        {"dvd+rw", mtDVDPLUSRW, true, true, 0, 2295104, 2295104, 0, 2295104},
        {"bd-re", mtBDRE, true, true, 0, 12219392, 12219392, 0, 12219392},
        // formatted
        {"dvd+rw --formatted", mtDVDPLUSRW, true, true, 1, 2295104, 2295104, 0, 2295104},
        {"bd-re --formatted", mtBDRE, true, true, 1, 11826176, 11826176, 0, 11826176},
        {"bd-r --formatted", mtBDRSR, true, false, 0, 11826176, 11826176, 0, 11826176},
        // closed (pressed or finalized with a volume)
        {"cd-rom --image IMAGE", mtCDROM, false, false, 1, 0, 300, 300, 300},
        {"cd-r --image IMAGE", mtCDR, false, false, 1, 0, 300, 300, 359849},
        {"cd-rw --image IMAGE", mtCDRW, false, true, 1, 0, 300, 300, 359849},
        {"dvd-rom --image IMAGE", mtDVDROM, false, false, 1, 0, 300, 300, 300},
        {"dvd-r --image IMAGE", mtDVDR, false, false, 1, 0, 300, 300, 2297888},
        {"dvd+r --image IMAGE", mtDVDPLUSR, false, false, 1, 0, 300, 300, 2295104},
        {"bd-rom --image IMAGE", mtBDROM, false, false, 1, 0, 300, 300, 300},
        // overwritable media holding a volume
        {"dvd+rw --formatted --image IMAGE", mtDVDPLUSRW, true, true, 1, 2294804, 2295104, 300, 2295104},
        {"dvd-ram --image IMAGE", mtDVDRAM, true, true, 1, 2236404, 2236704, 300, 2236704},
        {"dvd-rw-ro --image IMAGE", mtDVDRWRO, true, true, 1, 2297588, 2297888, 300, 2297888},
        {"bd-re --formatted --image IMAGE", mtBDRE, true, true, 1, 11825876, 11826176, 300, 11826176},
    };
    // All rows share one 300-block image written into the home.
    const std::string image = ImageFile(300).string();
    for (const auto& c : cases) {
        std::string args = std::string("--medium ") + c.Insert;
        // The path is single-quoted for the shell the tool runs in.
        if (const auto p = args.find("IMAGE"); p != std::string::npos) args.replace(p, 5, "'" + image + "'");
        SCOPED_TRACE(args);
        Insert(args);
        // The record goes out of scope at the end of each pass, before the next Insert runs the
        // tool on the drive.
        auto device = Open();
        EXPECT_EQ(DiscIs(*device), c.Medium);
        EXPECT_EQ(Writable(*device), c.Writable);
        EXPECT_EQ(Erasable(*device), c.Erasable);
        EXPECT_EQ(SessionsOnDisc(*device), c.Sessions);
        EXPECT_EQ(FreeBlocksOnDisc(*device), c.Free);
        EXPECT_EQ(TotalBlocksOnDisc(*device), c.Total);
        EXPECT_EQ(ExistingVolumeSize(*device), c.Volume);
        EXPECT_EQ(ReadFormatCapacities(*device), c.Capacity);
    }
    Tool("remove");
    auto device = Open();
    EXPECT_EQ(DiscIs(*device), mtUNKNOWN);
    EXPECT_EQ(SessionsOnDisc(*device), 0);
    EXPECT_FALSE(Writable(*device));
    EXPECT_EQ(FreeBlocksOnDisc(*device), 0u);
    // With no disc, DeviceError holds ASC 3Ah in its high byte and whatever ASCQ the last sense
    // carried.
    EXPECT_EQ(device->DeviceError, 0x3A00 | device->LastSenseInfo.AddSenQual);
}

TEST_F(VirtualDrive, AppendableCdR)
{
    Insert("--medium cd-r");
    auto device = Open();
    const TMedium m = DiscIs(*device);
    // From here bmWCounter counts only the writes below: 320 blocks in ten packets of 32 give 10.
    ResetMeasurement(*device);
    ASSERT_TRUE(SetWriteParameters(*device, false, true, m, true));
    EXPECT_EQ(device->ModePage05.WriteType & 0x4F, 0x41);  // TAO with BUFE (the drive reports underrun-free recording)
    auto data = VolumeImage(320);
    EXPECT_EQ(WriteAtNextWritable(*device, data), 0u);
    EXPECT_EQ(device->bmWCounter, 10);
    // The first BMWriteSpeed result is discarded; only the second has to be positive.
    BMWriteSpeed(*device);
    EXPECT_GT(BMWriteSpeed(*device), 0);

    // A write away from the next writable address is refused the way drives refuse it.
    std::vector<Byte> packet(65536);
    // After 320 blocks the next writable address is 320, so a write at block 1000 is refused with
    // ASC/ASCQ 21h/02h.
    EXPECT_FALSE(Write10(*device, 1000, 32, 65536, packet.data()));
    EXPECT_EQ(device->DeviceError, 0x2102);

    ASSERT_TRUE(SynchronizeCache(*device, false));
    // The track is closed waiting and the session in immediate form, which is why WaitReady
    // follows.
    ASSERT_TRUE(CloseTrackOrSession(*device, cfCloseTrack, TCompletion::Wait, 1));
    ASSERT_TRUE(CloseTrackSession(*device, cfCloseSession, 0, TCompletion::Immediate));
    WaitReady(*device);

    EXPECT_EQ(DiscIs(*device), mtCDR);
    EXPECT_EQ(SessionsOnDisc(*device), 1);
    EXPECT_TRUE(Writable(*device));
    EXPECT_EQ(device->DiscInformation.info & 0x03, 1);  // appendable
    const std::uint32_t free = FreeBlocksOnDisc(*device);
    EXPECT_GT(free, 0u);
    // Free stays below 359849 - 320, so closing the session used blocks beyond the 320 written.
    EXPECT_LT(free, 359849u - 320u);
    EXPECT_EQ(ExistingVolumeSize(*device), 320u);

    // Read back what was written, measured.
    std::vector<Byte> block(2048);
    // bmRCounter is a Byte read just before the read, so exactly one increment is expected.
    const Byte reads = device->bmRCounter;
    EXPECT_TRUE(Read10(*device, 16, 1, block.data()));
    EXPECT_EQ(std::memcmp(block.data(), &data[16 * 2048], 2048), 0);
    EXPECT_EQ(device->bmRCounter, reads + 1);
}

TEST_F(VirtualDrive, DvdRWithReservationAndTimeStamp)
{
    Insert("--medium dvd-r");
    auto device = Open();
    const TMedium m = DiscIs(*device);
    ASSERT_EQ(m, mtDVDR);
    ASSERT_TRUE(SetWriteParameters(*device, false, false, m, false));
    EXPECT_EQ(device->ModePage05.TrackMode, 0xE5);  // next session allowed, FP, mode 5
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    EXPECT_TRUE(SendTimeStamp(*device, utc));
    // Reserving 320 blocks makes track 1 exactly that size; its track information is read again
    // after the speed calls for the address to write from.
    ASSERT_TRUE(ReserveTrack(*device, 320));
    ASSERT_TRUE(ReadTrackInformation(*device, 1));
    EXPECT_EQ(device->TrackInformation.TrackSize, 320u);
    EXPECT_TRUE(SetStreamingPerformance(*device, 320, device->CurReadSpeed, 1000, device->CurWriteSpeed, 1000));
    SetDeviceSpeed(*device, 0, 5540);
    // The drive then reports the 5540 requested for writing.
    EXPECT_EQ(WriteSpeed(*device), 5540);

    auto data = VolumeImage(320);
    ASSERT_TRUE(ReadTrackInformation(*device, 1));
    const std::uint32_t start = device->TrackInformation.NextWritableAddress;
    // 320 blocks as ten 32-block packets of 65536 bytes from the reserved track's next writable
    // address.
    for (std::uint32_t at = 0; at < 320; at += 32) EXPECT_TRUE(Write10(*device, start + at, 32, 65536, &data[at * 2048]));
    ASSERT_TRUE(SynchronizeCache(*device, false));
    ASSERT_TRUE(CloseTrackSession(*device, cfCloseTrack, 1, TCompletion::Immediate));
    WaitReady(*device);
    ASSERT_TRUE(CloseTrackSession(*device, cfCloseSession, 0, TCompletion::Immediate));
    WaitReady(*device);
    EXPECT_EQ(SessionsOnDisc(*device), 1);
    EXPECT_EQ(ExistingVolumeSize(*device), 320u);
}

TEST_F(VirtualDrive, FormattingOverwritableMedia)
{
    struct TFormatCase {
        const char* Medium;
        Byte List[12];
        std::uint32_t Capacity;
    };
    // Each list starts with a 4-byte header whose byte 1 is 0x82, the immediate form, so
    // FormatUnit returns at once and WaitReady waits; for DVD+RW, bytes 4 to 7 read 0x00230540 =
    // 2295104, the capacity expected afterwards.
    const TFormatCase cases[] = {
        {"dvd+rw", {0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00}, 2295104},
        {"bd-re", {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x02, 0x80, 0xC0, 0x00, 0x10, 0x00}, 11826176},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.Medium);
        Insert(std::string("--medium ") + c.Medium);
        auto device = Open();
        EXPECT_EQ(SessionsOnDisc(*device), 0);
        ASSERT_TRUE(FormatUnit(*device, 0x11, c.List, 12));
        WaitReady(*device);
        EXPECT_EQ(SessionsOnDisc(*device), 1);
        EXPECT_EQ(ReadFormatCapacities(*device), c.Capacity);
        auto data = VolumeImage(64);
        ASSERT_TRUE(SetWriteParameters(*device, false, false, DiscIs(*device), false));
        // Overwritable media take writes at block 0 directly, with no next writable address asked
        // for.
        for (std::uint32_t at = 0; at < 64; at += 32) EXPECT_TRUE(Write10(*device, at, 32, 65536, &data[at * 2048]));
        ASSERT_TRUE(FlushCache(*device));
        WaitReady(*device);
        std::vector<Byte> block(2048);
        EXPECT_TRUE(Read10(*device, 16, 1, block.data())) << std::hex << device->DeviceError;
        EXPECT_EQ(ExistingVolumeSize(*device), 64u);
        // 64 blocks are used, so free is the formatted capacity minus 64.
        EXPECT_EQ(FreeBlocksOnDisc(*device), c.Capacity - 64);
    }
}

TEST_F(VirtualDrive, DriveControl)
{
    Insert("--medium cd-rw");
    auto device = Open();
    EXPECT_TRUE(TestUnitReady(*device));
    SetDeviceSpeed(*device, 1765, 1765);
    // The record keeps the requested 1765, while WriteSpeed asks the drive.
    EXPECT_EQ(device->WriteSpeed, 1765);
    EXPECT_EQ(WriteSpeed(*device), 1764);  // the drive picks the highest speed not above the request
    EXPECT_TRUE(ReadBufferCapacity(*device));
    // 4096 * 1024 bytes of buffer, empty since nothing is being written.
    EXPECT_EQ(DeviceBufferSize(*device), 4096u * 1024u);
    EXPECT_EQ(DeviceBufferPosition(*device), 0u);

    ASSERT_TRUE(LockMedium(*device));
    EXPECT_FALSE(EjectMedium(*device, false));
    // The lock makes the eject fail with ASC/ASCQ 53h/02h, held as 0x5302.
    EXPECT_EQ(device->DeviceError, 0x5302);
    ASSERT_TRUE(UnlockMedium(*device));
    ASSERT_TRUE(EjectMedium(*device, false));
    EXPECT_EQ(DiscIs(*device), mtUNKNOWN);
    EXPECT_FALSE(TestUnitReady(*device));
    ASSERT_TRUE(LoadMedium(*device, true));
    // Becoming ready, then one unit attention for the medium change, then ready.
    bool ready = false;
    // Up to 200 polls 10 ms apart.
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = TestUnitReady(*device);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(DiscIs(*device), mtCDRW);
    // Either the rezero succeeds or it fails with DeviceError 0x2000; both pass.
    EXPECT_TRUE(RezeroUnit(*device) || device->DeviceError == 0x2000);
    EXPECT_TRUE(UnlockDrive(*device));
}

// Media events as a window polls them: each change is reported once, then nothing; a disc
// put in by another process shows as new media once this process loads the drive again.
TEST_F(VirtualDrive, MediaEventsArePolledOnce)
{
    Insert("--medium dvd+r");
    auto device = Open();
    EXPECT_EQ(PollMediaEvent(*device), meNoChange);  // the disc was there before the drive was opened
    ASSERT_TRUE(EjectMedium(*device, false));
    EXPECT_EQ(PollMediaEvent(*device), meMediaRemoval);
    EXPECT_EQ(PollMediaEvent(*device), meNoChange);
    Insert("--medium cd-r");  // the tray is open, so the drive is free for the tool
    EXPECT_EQ(PollMediaEvent(*device), meNewMedia);
    EXPECT_EQ(PollMediaEvent(*device), meNoChange);
    EXPECT_FALSE(TestUnitReady(*device));  // the change once more, as a unit attention
    EXPECT_TRUE(TestUnitReady(*device));
    EXPECT_EQ(DiscIs(*device), mtCDR);
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

// The component's device side on the virtual drive, with its error number read and cleared.
TEST_F(VirtualDrive, ComponentDeviceSide)
{
    Insert("--medium dvd+rw --formatted");
    // A component with no owner; before any scan BurnProof and CloseFH are on, TestWrite and
    // FinalizeDisc off.
    TDiscBurner burner(nullptr);
    EXPECT_TRUE(burner.BurnProof());
    EXPECT_FALSE(burner.TestWrite());
    EXPECT_FALSE(burner.FinalizeDisc());
    EXPECT_TRUE(burner.DeviceState().CloseFH);
    burner.SetTestWrite(true);
    // As with the bare record, InitializeASPI clears TestWrite and keeps BurnProof.
    ASSERT_TRUE(burner.InitializeASPI(false, "", ""));
    EXPECT_FALSE(burner.TestWrite());
    EXPECT_TRUE(burner.BurnProof());
    ASSERT_EQ(burner.DeviceCount(), 1);
    EXPECT_EQ(burner.GetDeviceName(0), "0:0:0,V: KAVRELLO Virtual Burner   1.00 ");
    ASSERT_TRUE(burner.SelectDevice(0));
    EXPECT_TRUE(burner.DeviceIsBurner());
    EXPECT_TRUE(burner.DeviceCan(dcWriteDVDPLUSRW));
    EXPECT_TRUE(burner.TestUnitReady());
    EXPECT_EQ(burner.DiscIs(), mtDVDPLUSRW);
    EXPECT_TRUE(burner.Erasable());
    EXPECT_TRUE(burner.Writable());
    EXPECT_EQ(burner.SessionsOnDisc(), 1);
    EXPECT_EQ(burner.FreeBlocksOnDisc(), 2295104u);
    EXPECT_EQ(burner.TotalBlocksOnDisc(), 2295104u);
    // 11080 is twice the 5540 set just below.
    EXPECT_EQ(burner.MaxWriteSpeed(), 11080);
    burner.SetDeviceSpeed(0, 5540);
    EXPECT_EQ(burner.WriteSpeed(), 5540);
    EXPECT_GT(burner.ReadSpeed(), 0);
    EXPECT_GT(burner.DeviceMaxReadSpeed(), 0);
    EXPECT_GT(burner.DeviceMaxWriteSpeed(), 0);

    // ErrorNumber clears what it returns, so this loop drains errors left by the calls above
    // before the checks start.
    while (burner.ErrorNumber() != 0) {
    }
    ASSERT_TRUE(burner.LockMedium());
    EXPECT_FALSE(burner.EjectMedium(false));
    // 21250 is 0x5302 in decimal; reading the string clears the error too, so ErrorNumber then
    // returns 0.
    EXPECT_EQ(burner.ErrorString(), "Hardware Error 21250");  // 53h/02h: removal prevented
    EXPECT_EQ(burner.ErrorNumber(), 0u);
    EXPECT_FALSE(burner.EjectMedium(false));
    EXPECT_EQ(burner.ErrorStringW(), u"Hardware Error \\'21250");
    EXPECT_FALSE(burner.EjectMedium(false));
    // Read through ErrorNumber the code is DeviceErrorOf(0x53, 0x02), and afterwards ErrorString
    // has nothing left to report.
    EXPECT_EQ(burner.ErrorNumber(), DeviceErrorOf(0x53, 0x02));
    EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!");
    EXPECT_TRUE(burner.UnlockMedium());
    EXPECT_TRUE(burner.UnlockDrive());
    EXPECT_TRUE(burner.FlushCache());
    // No write was measured, so both benchmark speeds read 0.
    EXPECT_EQ(burner.BMAvgWriteSpeed(), 0);
    EXPECT_EQ(burner.BMWriteSpeed(), 0);
}

}  // namespace
}  // namespace kav
