#include "engine/device/DriveControl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "engine/device/Capabilities.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"

namespace kav {

namespace {

constexpr std::uint32_t kBlockSize = 2048;

// A requested speed of 0 (highest) is sent as FFFFh, the value SET CD SPEED takes for the drive's
// maximum. Any other value goes out unchanged.
std::uint16_t SpeedOnWire(std::uint16_t speed) { return speed == 0 ? 0xFFFF : speed; }

// KiB/s from bytes and milliseconds, rounded half to even; 0 when no time has passed.
// The value saturates: a transfer faster than 65535 KiB/s reads as that.
std::uint16_t AverageSpeed(double bytes, double milliseconds)
{
    // The test is written as a negation so that zero, negative and NaN elapsed times all give 0.
    // For example, 2,097,152 bytes over 1000 ms gives 2048 KiB/s.
    if (!(milliseconds / 1000 > 0)) return 0;
    const double v = std::nearbyint((bytes / 1024) / (milliseconds / 1000));
    return std::uint16_t(std::clamp(v, 0.0, 65535.0));
}

std::uint16_t KiBPerSecond(std::uint64_t bytesPerSecond)
{
    // Rounds up to whole KiB: 1025 bytes per second gives 2, and 2,097,152 gives 2048. Anything of
    // 64 MiB/s or more reads as FFFFh.
    return std::uint16_t(std::min<std::uint64_t>((bytesPerSecond + 1023) / 1024, 0xFFFF));
}

}  // namespace

// Every capability getter sends a new query and then reads the field it filled. Calling several of
// them in a row therefore queries the drive once for each call.
std::uint16_t DeviceMaxReadSpeed(TSCSIDevice& device)
{
    QueryCapabilities(device);
    return device.ModePage2A.DeviceMaxReadSpeed;
}

std::uint16_t ReadSpeed(TSCSIDevice& device)
{
    QueryCapabilities(device);
    return device.ModePage2A.CurReadSpeed;
}

std::uint16_t DeviceMaxWriteSpeed(TSCSIDevice& device)
{
    QueryCapabilities(device);
    return device.ModePage2A.DeviceMaxWriteSpeed;
}

std::uint16_t MaxWriteSpeed(TSCSIDevice& device)
{
    QueryCapabilities(device);
    return device.ModePage2A.MaxWriteSpeed;
}

std::uint16_t WriteSpeed(TSCSIDevice& device)
{
    QueryCapabilities(device);
    return device.ModePage2A.CurWriteSpeed;
}

void SetDeviceSpeed(TSCSIDevice& device, std::uint16_t readSpeed, std::uint16_t writeSpeed)
{
    device.ReadSpeed = readSpeed;
    device.WriteSpeed = writeSpeed;
    // A drive that refuses a speed keeps its own; the stored speeds are the request.
    Ignore(SetCDSpeed(device, readSpeed, writeSpeed));
}

bool SetCDSpeed(TSCSIDevice& device, std::uint16_t readSpeed, std::uint16_t writeSpeed)
{
    const std::uint16_t r = SpeedOnWire(readSpeed), w = SpeedOnWire(writeSpeed);
    // Read speed goes in CDB bytes 2-3 and write speed in bytes 4-5, big-endian. For example, 1385
    // is sent as 05h 69h.
    return Completed(SendCommand(device, {mmc::SET_CD_SPEED, 0x01, Byte(r >> 8), Byte(r), Byte(w >> 8), Byte(w), 0, 0, 0, 0, 0, 0}));
}

std::uint32_t DeviceBufferSize(const TSCSIDevice& device) { return device.DeviceBufferSize; }

std::uint32_t DeviceBufferPosition(const TSCSIDevice& device)
{
    // In MMC the second field of the reply is the blank length of the buffer, so the difference is
    // the bytes held. For example, a length of 2,097,152 with 524,288 blank gives 1,572,864.
    return device.DeviceBufferSize - device.DeviceBufferPosition;
}

TCommandResult ReadBufferCapacityResult(TSCSIDevice& device)
{
    const TCommandResult r =
        SendCommand(device, {mmc::READ_BUFFER_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, TDataDir::In, device.tmpBuffer.data(), 0x20);
    // Reply bytes 4-7 hold the buffer length and bytes 8-11 the blank length, both big-endian.
    // 0x20 bytes are requested through CDB byte 8.
    device.DeviceBufferSize = GetBE32(AtC<4>(device.tmpBuffer, 4));
    device.DeviceBufferPosition = GetBE32(AtC<4>(device.tmpBuffer, 8));
    return r;
}

bool ReadBufferCapacity(TSCSIDevice& device) { return Completed(ReadBufferCapacityResult(device)); }

TCommandResult TestUnitReadyResult(TSCSIDevice& device) { return SendCommand(device, {mmc::TEST_UNIT_READY, 0, 0, 0, 0, 0}); }

bool TestUnitReady(TSCSIDevice& device) { return Completed(TestUnitReadyResult(device)); }

TMediaEvent PollMediaEvent(TSCSIDevice& device)
{
    constexpr Byte kPolled = 0x01;
    constexpr Byte kMediaClass = 0x10;   // notification class request: media (bit 4)
    constexpr Byte kMediaClassCode = 4;  // notification class field of the reply
    constexpr std::uint16_t kLength = 8;
    std::array<Byte, kLength> reply{};
    // CDB byte 1 sets the polled bit, byte 4 requests the media class only, and byte 8 is the
    // allocation length of 8 bytes.
    if (!Completed(SendCommand(device, {mmc::GET_EVENT_STATUS_NOTIFICATION, kPolled, 0, 0, kMediaClass, 0, 0, 0,
                                        Byte(kLength), 0},
                               TDataDir::In, reply.data(), kLength)))
        return meNoChange;
    // MMC-5 6.6.2: event header (NEA bit 7 of byte 2 set = no event available), then the
    // media event descriptor with its event code in the low bits of byte 4.
    const bool noEvent = reply[2] & 0x80;
    // A reply counts as an event only when the event header's descriptor length (bytes 0-1) covers
    // a descriptor, the NEA bit is clear, and the class field names media. Anything else,
    // including a reply from another class, is reported as no change.
    if (noEvent || (reply[2] & 0x07) != kMediaClassCode || GetBE16(AtC<2>(reply, 0)) < 2) return meNoChange;
    return TMediaEvent(reply[4] & 0x0F);
}

bool UnlockDrive(TSCSIDevice& device)
{
    // Only takes a pending report (unit attention) off the drive; its answer says nothing here.
    Ignore(TestUnitReady(device));
    return true;
}

// Byte 4 bit 0 is the Prevent bit: 1 locks the tray and 0 allows removal.
bool LockMedium(TSCSIDevice& device) { return Completed(SendCommand(device, {mmc::PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 0x01, 0})); }
bool UnlockMedium(TSCSIDevice& device) { return Completed(SendCommand(device, {mmc::PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 0x00, 0})); }

bool LoadMedium(TSCSIDevice& device, bool immediate)
{
    // Byte 4 0x03 sets LoEj and Start, which loads the medium, while EjectMedium's 0x02 sets LoEj
    // alone, which ejects it. Byte 1 bit 0 (Immed) lets the command return before the motion ends.
    return Completed(SendCommand(device, {mmc::START_STOP_UNIT, Byte(immediate ? 1 : 0), 0, 0, 0x03, 0}));
}

bool EjectMedium(TSCSIDevice& device, bool immediate)
{
    return Completed(SendCommand(device, {mmc::START_STOP_UNIT, Byte(immediate ? 1 : 0), 0, 0, 0x02, 0}));
}

TCommandResult SynchronizeCacheResult(TSCSIDevice& device, bool immediate)
{
    // Byte 1 bit 1 is the IMMED bit. The block address and count are left at zero.
    return SendCommand(device, {mmc::SYNCHRONIZE_CACHE, Byte(immediate ? 0x02 : 0), 0, 0, 0, 0, 0, 0, 0, 0});
}

bool SynchronizeCache(TSCSIDevice& device, bool immediate) { return Accepted(SynchronizeCacheResult(device, immediate)); }

bool FlushCache(TSCSIDevice& device) { return SynchronizeCache(device, true); }

bool RezeroUnit(TSCSIDevice& device) { return Completed(SendCommand(device, {mmc::REZERO_UNIT, 0, 0, 0, 0, 0})); }

std::int64_t PerformanceCounter()
{
    using namespace std::chrono;
    // The steady clock is monotonic, so differences cannot go negative when the wall clock is set
    // back. Its nanoseconds match kCounterFrequency.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t TickCount()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Read10(TSCSIDevice& device, std::uint32_t lba, std::uint16_t count, Byte* buffer)
{
    device.bmRStart = double(TickCount());
    // The average is seeded from the capabilities page only while it is still zero. Later reads
    // keep their own measured value.
    if (device.bmAvgReadSpeed == 0) device.bmAvgReadSpeed = ReadSpeed(device);
    const std::int64_t t0 = PerformanceCounter();
    // For example, 16 blocks are 32,768 bytes. The size is counted before the command, so a failed
    // read still adds to the total.
    const std::uint32_t bytes = std::uint32_t(count) * kBlockSize;
    device.bmRSize += bytes;
    const bool ok = Completed(SendCommand(device,
                                          {mmc::READ_10, 0, Byte(lba >> 24), Byte(lba >> 16), Byte(lba >> 8), Byte(lba), 0,
                                           Byte(count >> 8), Byte(count), 0},
                                          TDataDir::In, buffer, bytes));
    device.bmRStop = double(TickCount());
    device.bmRTotal += device.bmRStop - device.bmRStart;
    // Transfers too quick to time leave no average yet: the drive's speed stands in for it, so
    // that the next transfer does not ask the drive for its capabilities again.
    if (const std::uint16_t average = AverageSpeed(device.bmRSize, device.bmRTotal); average != 0)
        device.bmAvgReadSpeed = average;
    ++device.bmRCounter;
    RecordTransfer(device, bytes, PerformanceCounter() - t0);
    return ok;
}

bool Write10(TSCSIDevice& device, std::uint32_t lba, std::uint16_t count, std::uint32_t bytes, Byte* buffer)
{
    return Completed(Write10Result(device, lba, count, bytes, buffer));
}

TCommandResult Write10Result(TSCSIDevice& device, std::uint32_t lba, std::uint16_t count, std::uint32_t bytes, Byte* buffer)
{
    // Unlike Read10, the byte count comes from the caller rather than Count × 2048, so the buffer
    // length and the measured size follow Bytes.
    if (device.bmAvgWriteSpeed == 0) device.bmAvgWriteSpeed = WriteSpeed(device);
    device.bmWStart = double(TickCount());
    const std::int64_t t0 = PerformanceCounter();
    device.bmWSize += bytes;
    const TCommandResult r = SendCommand(device,
                                         {mmc::WRITE_10, 0, Byte(lba >> 24), Byte(lba >> 16), Byte(lba >> 8), Byte(lba), 0,
                                          Byte(count >> 8), Byte(count), 0},
                                         TDataDir::Out, buffer, bytes);
    RecordTransfer(device, bytes, PerformanceCounter() - t0);
    device.bmWStop = double(TickCount());
    device.bmWTotal += device.bmWStop - device.bmWStart;
    if (const std::uint16_t average = AverageSpeed(device.bmWSize, device.bmWTotal); average != 0)
        device.bmAvgWriteSpeed = average;
    ++device.bmWCounter;
    return r;
}

void ResetMeasurement(TSCSIDevice& device)
{
    // QPFreq is milliseconds per counter tick: 1000 / 1e9 gives 1e-6.
    std::fill_n(device.qTime.begin(), kMeasureSlots, 0);
    std::fill_n(device.qBytes.begin(), kMeasureSlots, 0);
    device.qIndex = 0;
    device.QPFreq = 1000.0 / double(kCounterFrequency);
}

void RecordTransfer(TSCSIDevice& device, std::int64_t bytes, std::int64_t ticks)
{
    // The index wraps to 0 once it passes the last slot, so each new transfer overwrites the
    // oldest one.
    if (device.qIndex < 0 || device.qIndex >= kMeasureSlots) device.qIndex = 0;
    device.qTime[std::size_t(device.qIndex)] = ticks;
    device.qBytes[std::size_t(device.qIndex)] = bytes;
    ++device.qIndex;
}

std::uint64_t MeasuredSpeed(const TSCSIDevice& device)
{
    // The sums use 128-bit integers because bytes multiplied by 1e9 would overflow 64 bits once
    // the ring holds a few gigabytes.
    __int128 ticks = 0, bytes = 0;
    for (int i = 0; i < kMeasureSlots; ++i) {
        ticks += device.qTime[std::size_t(i)];
        bytes += device.qBytes[std::size_t(i)];
    }
    // An empty or zeroed ring gives 0.
    if (ticks <= 0 || bytes <= 0 || device.QPFreq == 0) return 0;
    // bytes / (ticks * ms-per-tick) * 1000, in integers so that exact figures stay exact.
    const __int128 scaled = bytes * kCounterFrequency;
    // The division rounds up. For example, 1,048,576 bytes over 500,000,000 ticks gives 2,097,152
    // bytes per second.
    return std::uint64_t((scaled + ticks - 1) / ticks);
}

std::uint16_t BMWriteSpeed(TSCSIDevice& device)
{
    const std::uint16_t previous = device.bmWriteSpeed;
    // Reads and writes share one ring, so BMWriteSpeed and BMReadSpeed compute the same figure and
    // differ only in when each was last called.
    device.bmWriteSpeed = KiBPerSecond(MeasuredSpeed(device));
    return previous;
}

std::uint16_t BMReadSpeed(TSCSIDevice& device)
{
    const std::uint16_t previous = device.bmReadSpeed;
    device.bmReadSpeed = KiBPerSecond(MeasuredSpeed(device));
    return previous;
}

std::uint16_t BMAvgWriteSpeed(const TSCSIDevice& device) { return device.bmAvgWriteSpeed; }
std::uint16_t BMAvgReadSpeed(const TSCSIDevice& device) { return device.bmAvgReadSpeed; }

}  // namespace kav
