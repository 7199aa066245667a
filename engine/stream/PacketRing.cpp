#include "engine/stream/PacketRing.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/Sync.h"

namespace kav {

void SetCacheSize(TCDFiles& cd, std::uint32_t bytes)
{
    cd.CacheSize = bytes > kMinCacheSize - 1 ? bytes : kMinCacheSize;
}

std::int32_t MaxPacketsOf(const TCDFiles& cd)
{
    return std::min<std::int32_t>(std::int32_t(cd.CacheSize / kPacketSize), kMaxRingPackets);
}

std::int32_t GetFirst(TCDFiles& cd)
{
    std::unique_lock lock(cd.CriticalSection);
    if (cd.RemainingBlocks <= 0 || cd.Finished.load())
        return 0;
    if (cd.Aborted.load())
        return 0;
    if (cd.PacketCount <= 0)
        return -1;

    cd.BusyInGetFirst = true;
    TPacket& first = cd.Packets[0];
    const std::int32_t n = first.Size;
    cd.WritingFile.store(first.FileId);
    if (first.Buffer) {
        // The consumer's previous buffer goes back to the producer: reusing buffers keeps the
        // allocator from returning and re-faulting 64 KiB per packet.
        if (cd.tmpBuffer1)
            cd.FreePackets.push_back(std::move(cd.tmpBuffer1));
        cd.tmpBuffer1 = std::move(first.Buffer);
    } else
        Beep();
    // Shift the committed packets and the one being filled down by one slot; only the
    // unique_ptrs move, never the bytes.
    for (std::int32_t i = 0; i < cd.PacketCount; ++i)
        cd.Packets[std::size_t(i)] = std::move(cd.Packets[std::size_t(i) + 1]);
    cd.BytesAvailable -= n;
    cd.RemainingBlocks -= SectorCount(n);
    --cd.PacketCount;
    cd.BusyInGetFirst = false;
    lock.unlock();
    cd.RingSignal.notify_all();
    return n;
}

void WaitForPacket(TCDFiles& cd, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(cd.CriticalSection);
    cd.RingSignal.wait_for(lock, timeout, [&cd] {
        return cd.PacketCount > 0 || cd.Finished.load() || cd.Aborted.load() || cd.RemainingBlocks <= 0;
    });
}

void ReleaseRing(TCDFiles& cd)
{
    {
        std::lock_guard lock(cd.CriticalSection);
        const auto last = std::size_t(std::clamp<std::int32_t>(cd.PacketCount, 0, kMaxPacketSlots - 1));
        for (std::size_t i = 0; i <= last; ++i) {
            cd.Packets[i].Buffer.reset();
            cd.Packets[i].Size = 0;
            cd.Packets[i].FileId = 0;
        }
        cd.PacketCount = 0;
        cd.BytesAvailable = 0;
        cd.FreePackets.clear();
        cd.CacheThreadTerminated.store(true);
    }
    cd.RingSignal.notify_all();
}

std::uint32_t CachePosition(TCDFiles& cd)
{
    std::lock_guard lock(cd.CriticalSection);
    return std::uint32_t(std::max(cd.PacketCount, 0)) * kPacketSize;
}

void AddStreamWarning(TCDFiles& cd, std::u16string text)
{
    std::lock_guard lock(cd.CriticalSection);
    cd.Warnings.push_back(std::move(text));
}

std::vector<std::u16string> TakeStreamWarnings(TCDFiles& cd)
{
    std::lock_guard lock(cd.CriticalSection);
    return std::exchange(cd.Warnings, {});
}

}  // namespace kav
