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
    const std::int32_t packets = std::min<std::int32_t>(std::int32_t(cd.CacheSize / kPacketSize), kMaxRingPackets);
    // An image file cannot starve the way a drive can, so it needs no reserve: a small ring keeps
    // the packets in the processor's caches between the producer and the writer, and spares the
    // memory the cache size would take.
    if (cd.SaveToISOImage && !cd.BurnISOImage)
        return std::min(packets, kImageFileRingPackets);
    return packets;
}

std::int32_t WakeBatch(const TPacketRing& ring) { return std::max<std::int32_t>(1, ring.MaxPackets / 4); }

void CommitPackets(TPacketRing& ring, std::vector<TPacket>& ready, std::int64_t bytes, bool flush)
{
    bool wake = false;
    {
        std::lock_guard lock(ring.CriticalSection);
        ring.BusyInReading = true;
        // The flags keep the two sides apart on top of the lock; finding the consumer inside
        // its take here means the hand-shake is broken.
        if (ring.BusyInGetFirst)
            Beep();
        for (TPacket& p : ready)
            ring.Packets[std::size_t(ring.PacketCount++)] = std::move(p);
        ring.BytesAvailable += bytes;
        ring.BusyInReading = false;
        if (ring.ConsumerWakeAt >= 0 && (flush || ring.PacketCount >= ring.ConsumerWakeAt)) {
            ring.ConsumerWakeAt = -1;
            wake = true;
        }
    }
    ready.clear();
    if (wake)
        ring.RingSignal.notify_all();
}

std::int32_t WaitForRoom(TPacketRing& ring, std::int32_t wakeAt, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(ring.CriticalSection);
    if (ring.PacketCount > wakeAt && !ring.Aborted()) {
        ring.ProducerWakeAt = wakeAt;
        ring.RingSignal.wait_for(lock, timeout, [&ring] {
            return ring.ProducerWakeAt < 0 || ring.PacketCount <= ring.ProducerWakeAt || ring.Aborted();
        });
        ring.ProducerWakeAt = -1;
    }
    return ring.PacketCount;
}

namespace {

// After a take, under the lock: whether the producer waits for the room that is now free.
bool ProducerWanted(TPacketRing& ring)
{
    if (ring.ProducerWakeAt >= 0 && ring.PacketCount <= ring.ProducerWakeAt) {
        ring.ProducerWakeAt = -1;
        return true;
    }
    return false;
}

bool StreamOver(const TPacketRing& ring)
{
    return ring.RemainingBlocks <= 0 || ring.Finished.load() || ring.Aborted();
}

}  // namespace

std::int32_t GetFirst(TPacketRing& ring, TCDFiles& cd)
{
    std::unique_lock lock(ring.CriticalSection);
    if (StreamOver(ring))
        return 0;
    if (ring.PacketCount <= 0)
        return -1;

    ring.BusyInGetFirst = true;
    TPacket& first = ring.Packets[0];
    const std::int32_t n = first.Size;
    cd.WritingFile.store(first.FileId);
    if (first.Buffer) {
        // The consumer's previous buffer goes back to the producer: reusing buffers keeps the
        // allocator from returning and re-faulting 64 KiB per packet.
        if (ring.tmpBuffer1)
            ring.FreePackets.push_back(std::move(ring.tmpBuffer1));
        ring.tmpBuffer1 = std::move(first.Buffer);
    } else
        Beep();
    // Shift the committed packets down by one slot; only the unique_ptrs move, never the bytes.
    for (std::int32_t i = 0; i + 1 < ring.PacketCount; ++i)
        ring.Packets[std::size_t(i)] = std::move(ring.Packets[std::size_t(i) + 1]);
    ring.BytesAvailable -= n;
    ring.RemainingBlocks -= SectorCount(n);
    --ring.PacketCount;
    ring.BusyInGetFirst = false;
    const bool wake = ProducerWanted(ring);
    lock.unlock();
    if (wake)
        ring.RingSignal.notify_all();
    return n;
}

std::int32_t TakeRun(TPacketRing& ring, TCDFiles& cd, std::vector<TPacket>& run, std::int32_t max)
{
    std::unique_lock lock(ring.CriticalSection);
    for (TPacket& p : run)
        if (p.Buffer)
            ring.FreePackets.push_back(std::move(p.Buffer));
    run.clear();
    if (max <= 0)
        return -1;
    if (StreamOver(ring))
        return 0;
    if (ring.PacketCount <= 0)
        return -1;

    ring.BusyInGetFirst = true;
    const std::int32_t k = std::min(ring.PacketCount, max);
    std::int64_t bytes = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        bytes += ring.Packets[std::size_t(i)].Size;
        run.push_back(std::move(ring.Packets[std::size_t(i)]));
        ring.Packets[std::size_t(i)] = TPacket{};
    }
    cd.WritingFile.store(run.back().FileId);
    for (std::int32_t i = k; i < ring.PacketCount; ++i)
        ring.Packets[std::size_t(i - k)] = std::move(ring.Packets[std::size_t(i)]);
    ring.BytesAvailable -= bytes;
    for (const TPacket& p : run)
        ring.RemainingBlocks -= SectorCount(p.Size);
    ring.PacketCount -= k;
    ring.BusyInGetFirst = false;
    const bool wake = ProducerWanted(ring);
    lock.unlock();
    if (wake)
        ring.RingSignal.notify_all();
    return k;
}

void WaitForPacket(TPacketRing& ring, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(ring.CriticalSection);
    const std::int32_t batch = WakeBatch(ring);
    if (ring.PacketCount >= batch || StreamOver(ring))
        return;
    ring.ConsumerWakeAt = batch;
    ring.RingSignal.wait_for(lock, timeout, [&ring, batch] {
        return ring.ConsumerWakeAt < 0 || ring.PacketCount >= batch || StreamOver(ring);
    });
    ring.ConsumerWakeAt = -1;
}

void ReleaseRing(TPacketRing& ring)
{
    {
        std::lock_guard lock(ring.CriticalSection);
        const auto last = std::size_t(std::clamp<std::int32_t>(ring.PacketCount, 0, kMaxPacketSlots - 1));
        for (std::size_t i = 0; i <= last; ++i) {
            ring.Packets[i].Buffer.reset();
            ring.Packets[i].Size = 0;
            ring.Packets[i].FileId = 0;
        }
        ring.PacketCount = 0;
        ring.BytesAvailable = 0;
        ring.ProducerWakeAt = -1;
        ring.ConsumerWakeAt = -1;
        ring.FreePackets.clear();
        ring.CacheThreadTerminated.store(true);
    }
    ring.RingSignal.notify_all();
}

std::uint32_t CachePosition(TPacketRing& ring)
{
    std::lock_guard lock(ring.CriticalSection);
    return std::uint32_t(std::max(ring.PacketCount, 0)) * kPacketSize;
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
