// Drive control: speeds, buffer fill, lock, load and eject, readiness, cache, and the data
// transfers READ (10) / WRITE (10) with their throughput measurement. Speeds in KB/s (1000
// bytes per second); measured throughput in KiB/s.
#pragma once

#include <cstdint>

#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav {

// Speeds of the capabilities page; each re-runs QueryCapabilities; 0 when it fails.
std::uint16_t DeviceMaxReadSpeed(TSCSIDevice& device);
std::uint16_t ReadSpeed(TSCSIDevice& device);
std::uint16_t DeviceMaxWriteSpeed(TSCSIDevice& device);
std::uint16_t MaxWriteSpeed(TSCSIDevice& device);
std::uint16_t WriteSpeed(TSCSIDevice& device);

// Stores both speeds in the device and sends SET CD SPEED (0 = highest).
void SetDeviceSpeed(TSCSIDevice& device, std::uint16_t ReadSpeed, std::uint16_t WriteSpeed);
[[nodiscard]] bool SetCDSpeed(TSCSIDevice& device, std::uint16_t ReadSpeed, std::uint16_t WriteSpeed);

// Buffer length and bytes in use from the last READ BUFFER CAPACITY; send nothing.
std::uint32_t DeviceBufferSize(const TSCSIDevice& device);
std::uint32_t DeviceBufferPosition(const TSCSIDevice& device);
[[nodiscard]] bool ReadBufferCapacity(TSCSIDevice& device);
// The commands whose failures the engine judges by their sense, with the drive's answer; the
// Boolean forms above and below apply each command's success rule to it.
[[nodiscard]] TCommandResult ReadBufferCapacityResult(TSCSIDevice& device);
[[nodiscard]] TCommandResult TestUnitReadyResult(TSCSIDevice& device);
[[nodiscard]] TCommandResult SynchronizeCacheResult(TSCSIDevice& device, bool Immediate);
[[nodiscard]] TCommandResult Write10Result(TSCSIDevice& device, std::uint32_t LBA, std::uint16_t Count,
                                           std::uint32_t Bytes, Byte* buffer);

[[nodiscard]] bool TestUnitReady(TSCSIDevice& device);
// The media event the drive holds (GET EVENT STATUS NOTIFICATION, polled, media class); the
// drive reports each event once. meNoChange when there is none or the drive cannot tell.
TMediaEvent PollMediaEvent(TSCSIDevice& device);
bool UnlockDrive(TSCSIDevice& device);  // always true
[[nodiscard]] bool LockMedium(TSCSIDevice& device);
[[nodiscard]] bool UnlockMedium(TSCSIDevice& device);
[[nodiscard]] bool LoadMedium(TSCSIDevice& device, bool Immediate);
[[nodiscard]] bool EjectMedium(TSCSIDevice& device, bool Immediate);
[[nodiscard]] bool SynchronizeCache(TSCSIDevice& device, bool Immediate);
[[nodiscard]] bool FlushCache(TSCSIDevice& device);  // SYNCHRONIZE CACHE, immediate
[[nodiscard]] bool RezeroUnit(TSCSIDevice& device);

// Transfers of Count 2048-byte blocks at LBA (Write10: Bytes bytes), measured.
[[nodiscard]] bool Read10(TSCSIDevice& device, std::uint32_t LBA, std::uint16_t Count, Byte* buffer);
[[nodiscard]] bool Write10(TSCSIDevice& device, std::uint32_t LBA, std::uint16_t Count, std::uint32_t Bytes, Byte* buffer);

// Measurement ring of the last 64 transfers.
inline constexpr std::int64_t kCounterFrequency = 1'000'000'000;  // performance-counter ticks per second
std::int64_t PerformanceCounter();
std::uint64_t TickCount();  // milliseconds
void ResetMeasurement(TSCSIDevice& device);
void RecordTransfer(TSCSIDevice& device, std::int64_t bytes, std::int64_t ticks);
std::uint64_t MeasuredSpeed(const TSCSIDevice& device);  // bytes per second
std::uint16_t BMWriteSpeed(TSCSIDevice& device);         // value of the previous call, KiB/s
std::uint16_t BMReadSpeed(TSCSIDevice& device);
std::uint16_t BMAvgWriteSpeed(const TSCSIDevice& device);
std::uint16_t BMAvgReadSpeed(const TSCSIDevice& device);

}  // namespace kav
