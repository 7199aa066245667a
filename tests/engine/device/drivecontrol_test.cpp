/*
 * Checks DriveControl's command encoding, speed setting and buffer capacity against the recorded
 * CDBs. It also checks the transfer measurement: a 64-entry ring of transfers indexed by qIndex,
 * plus the benchmark averages that Write10 and Read10 update.
 */
#include <gtest/gtest.h>

#include "FakeDrive.h"
#include "engine/device/DriveControl.h"

namespace kav {
namespace {

using test::Check;
using test::Good;
using test::TFakeDrive;
using test::TSent;

using TCdb = std::vector<Byte>;

TEST(DriveControl, CommandBytes)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    const std::pair<std::function<bool(TSCSIDevice&)>, TCdb> cases[] = {
        {[](TSCSIDevice& d) { return TestUnitReady(d); }, {0x00, 0, 0, 0, 0, 0}},
        {[](TSCSIDevice& d) { return LockMedium(d); }, {0x1E, 0, 0, 0, 1, 0}},
        {[](TSCSIDevice& d) { return UnlockMedium(d); }, {0x1E, 0, 0, 0, 0, 0}},
        {[](TSCSIDevice& d) { return LoadMedium(d, true); }, {0x1B, 1, 0, 0, 3, 0}},
        {[](TSCSIDevice& d) { return LoadMedium(d, false); }, {0x1B, 0, 0, 0, 3, 0}},
        {[](TSCSIDevice& d) { return EjectMedium(d, true); }, {0x1B, 1, 0, 0, 2, 0}},
        {[](TSCSIDevice& d) { return EjectMedium(d, false); }, {0x1B, 0, 0, 0, 2, 0}},
        {[](TSCSIDevice& d) { return SynchronizeCache(d, false); }, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {[](TSCSIDevice& d) { return FlushCache(d); }, {0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {[](TSCSIDevice& d) { return RezeroUnit(d); }, {0x01, 0, 0, 0, 0, 0}},
        {[](TSCSIDevice& d) { return ReadBufferCapacity(d); }, {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}},
    };
    for (const auto& [op, cdb] : cases) {
        EXPECT_TRUE(op(*device));
        EXPECT_EQ(drive.Sent.back().Cdb, cdb);
    }
    // UnlockDrive still succeeds while TEST UNIT READY reports no medium.
    drive.On[0x00] = [](const TSent&) { return Check(2, 0x3A, 0); };
    EXPECT_FALSE(TestUnitReady(*device));
    EXPECT_TRUE(UnlockDrive(*device));
}

TEST(DriveControl, SpeedsOnTheWire)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    // Speed 0 goes out as FFFFh in both fields, and 1765 goes out as 0x06E5, high byte first.
    SetDeviceSpeed(*device, 0, 0);
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
    SetDeviceSpeed(*device, 1765, 1765);
    EXPECT_EQ(drive.Sent.back().Cdb, (TCdb{0xBB, 0x01, 0x06, 0xE5, 0x06, 0xE5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(device->ReadSpeed, 1765);
    EXPECT_EQ(device->WriteSpeed, 1765);
}

TEST(DriveControl, BufferCapacityTakenWhateverTheOutcome)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    // The buffer length 0x188000 sits at bytes 4-7 and the blank length 0x80000 at bytes 8-11. The
    // position is their difference, 0x108000.
    drive.On[0x5C] = [](const TSent&) { return Good({0, 0x0A, 0, 0, 0x00, 0x18, 0x80, 0x00, 0x00, 0x08, 0x00, 0x00}); };
    EXPECT_TRUE(ReadBufferCapacity(*device));
    EXPECT_EQ(DeviceBufferSize(*device), 0x188000u);
    EXPECT_EQ(DeviceBufferPosition(*device), 0x188000u - 0x80000u);
    drive.On[0x5C] = [](const TSent&) { return Check(5, 0x20, 0); };
    // The reply lands in tmpBuffer, and a failed read still takes the size from it, so poking byte
    // 7 yields 0x188001.
    device->tmpBuffer[7] = 0x01;
    EXPECT_FALSE(ReadBufferCapacity(*device));
    EXPECT_EQ(DeviceBufferSize(*device), 0x188001u);
}

TEST(DriveControl, MeasurementRing)
{
    auto device = std::make_unique<TSCSIDevice>();
    device->bmWriteSpeed = 77;
    ResetMeasurement(*device);
    // Each BM call answers what the previous call computed, the first answering the stored 77, and
    // then computes the next value from the ring, which here is empty.
    EXPECT_EQ(BMWriteSpeed(*device), 77);
    EXPECT_EQ(BMWriteSpeed(*device), 0);

    const std::int64_t tenMs = kCounterFrequency / 100;
    // Seventy transfers leave qIndex at 70 − 64 = 6. 65536 bytes per 10 ms is 6553600 bytes/s,
    // which the BM calls report as 6553600 / 1024 = 6400.
    for (int i = 0; i < 70; ++i) RecordTransfer(*device, 65536, tenMs);  // the ring keeps the last 64
    EXPECT_EQ(device->qIndex, 6);
    EXPECT_EQ(MeasuredSpeed(*device), 6553600u);
    EXPECT_EQ(BMWriteSpeed(*device), 0);
    EXPECT_EQ(BMWriteSpeed(*device), 6400);
    EXPECT_EQ(BMReadSpeed(*device), 0);
    EXPECT_EQ(BMReadSpeed(*device), 6400);

    // Rounded up: 1 byte in 1 s.
    ResetMeasurement(*device);
    // 1 byte/s reports as 1 after dividing by 1024, so the division rounds up.
    RecordTransfer(*device, 1, kCounterFrequency);
    EXPECT_EQ(MeasuredSpeed(*device), 1u);
    BMReadSpeed(*device);
    EXPECT_EQ(BMReadSpeed(*device), 1);
    // An out-of-range index restarts at 0, so one record leaves it at 1.
    device->qIndex = 99;
    RecordTransfer(*device, 5, 5);
    EXPECT_EQ(device->qIndex, 1);
}

TEST(DriveControl, TransfersAreCountedAndAveraged)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    std::vector<Byte> buffer(65536);
    // An average of 0 is reloaded from the drive's current write speed first.
    Ignore(Write10(*device, 0, 32, 65536, buffer.data()));
    EXPECT_EQ(drive.SentWith(0x5A).size(), 3u);
    EXPECT_EQ(device->bmWCounter, 1);
    EXPECT_EQ(device->bmWSize, 65536);
    EXPECT_EQ(drive.SentWith(0x2A).back().Cdb, (TCdb{0x2A, 0, 0, 0, 0, 0, 0, 0, 32, 0}));
    EXPECT_EQ(drive.SentWith(0x2A).back().Length, 65536u);
    EXPECT_EQ(device->qBytes[0], 65536);

    device->bmAvgWriteSpeed = 5;
    // After this write, the size is 1024000 bytes against a total of 1000 plus the write's own
    // time, so the average lands just under 1000. The nonzero average means no reload takes place.
    device->bmWSize = 1024 * 1000 - 65536;
    device->bmWTotal = 1000;
    Ignore(Write10(*device, 0x12345678, 32, 65536, buffer.data()));
    EXPECT_EQ(drive.SentWith(0x5A).size(), 3u);
    EXPECT_GE(device->bmAvgWriteSpeed, 990);
    EXPECT_LE(device->bmAvgWriteSpeed, 1000);
    EXPECT_EQ(drive.SentWith(0x2A).back().Cdb, (TCdb{0x2A, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 32, 0}));

    device->bmAvgReadSpeed = 1;
    // Two blocks make 4096 bytes, which are added to bmRSize.
    EXPECT_TRUE(Read10(*device, 16, 2, buffer.data()));
    EXPECT_EQ(drive.SentWith(0x28).back().Cdb, (TCdb{0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0}));
    EXPECT_EQ(drive.SentWith(0x28).back().Length, 4096u);
    EXPECT_EQ(device->bmRSize, 4096);
    EXPECT_EQ(device->bmRCounter, 1);
    drive.On[0x28] = [](const TSent&) { return Check(3, 0x11, 0); };
    EXPECT_FALSE(Read10(*device, 16, 1, buffer.data()));

    // A transfer faster than the field can hold saturates.
    device->bmWSize = 1e12;
    device->bmWTotal = 1;
    device->bmAvgWriteSpeed = 1;
    Ignore(Write10(*device, 0, 32, 65536, buffer.data()));
    EXPECT_EQ(device->bmAvgWriteSpeed, 65535);
}

}  // namespace
}  // namespace kav
