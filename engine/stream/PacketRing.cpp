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

std::int32_t WakeBatch(const TCDFiles& cd) { return std::max<std::int32_t>(1, cd.MaxPackets / 4); }

void CommitPackets(TCDFiles& cd, std::vector<TPacket>& ready, std::int64_t bytes, bool flush)
{
    bool wake = false;
    {
        std::lock_guard lock(cd.CriticalSection);
        cd.BusyInReading = true;
        // The flags keep the two sides apart on top of the lock; finding the consumer inside
        // its take here means the hand-shake is broken.
        if (cd.BusyInGetFirst)
            Beep();
        for (TPacket& p : ready)
            cd.Packets[std::size_t(cd.PacketCount++)] = std::move(p);
        cd.BytesAvailable += bytes;
        cd.BusyInReading = false;
        if (cd.ConsumerWakeAt >= 0 && (flush || cd.PacketCount >= cd.ConsumerWakeAt)) {
            cd.ConsumerWakeAt = -1;
            wake = true;
        }
    }
    ready.clear();
    if (wake)
        cd.RingSignal.notify_all();
}

std::int32_t WaitForRoom(TCDFiles& cd, std::int32_t wakeAt, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(cd.CriticalSection);
    if (cd.PacketCount > wakeAt && !cd.Aborted.load()) {
        cd.ProducerWakeAt = wakeAt;
        cd.RingSignal.wait_for(lock, timeout, [&cd] {
            return cd.ProducerWakeAt < 0 || cd.PacketCount <= cd.ProducerWakeAt || cd.Aborted.load();
        });
        cd.ProducerWakeAt = -1;
    }
    return cd.PacketCount;
}

namespace {

// After a take, under the lock: whether the producer waits for the room that is now free.
bool ProducerWanted(TCDFiles& cd)
{
    if (cd.ProducerWakeAt >= 0 && cd.PacketCount <= cd.ProducerWakeAt) {
        cd.ProducerWakeAt = -1;
        return true;
    }
    return false;
}

bool StreamOver(const TCDFiles& cd)
{
    return cd.RemainingBlocks <= 0 || cd.Finished.load() || cd.Aborted.load();
}

}  // namespace

std::int32_t GetFirst(TCDFiles& cd)
{
    std::unique_lock lock(cd.CriticalSection);
    if (StreamOver(cd))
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
    // Shift the committed packets down by one slot; only the unique_ptrs move, never the bytes.
    for (std::int32_t i = 0; i + 1 < cd.PacketCount; ++i)
        cd.Packets[std::size_t(i)] = std::move(cd.Packets[std::size_t(i) + 1]);
    cd.BytesAvailable -= n;
    cd.RemainingBlocks -= SectorCount(n);
    --cd.PacketCount;
    cd.BusyInGetFirst = false;
    const bool wake = ProducerWanted(cd);
    lock.unlock();
    if (wake)
        cd.RingSignal.notify_all();
    return n;
}

std::int32_t TakeRun(TCDFiles& cd, std::vector<TPacket>& run, std::int32_t max)
{
    std::unique_lock lock(cd.CriticalSection);
    for (TPacket& p : run)
        if (p.Buffer)
            cd.FreePackets.push_back(std::move(p.Buffer));
    run.clear();
    if (max <= 0)
        return -1;
    if (StreamOver(cd))
        return 0;
    if (cd.PacketCount <= 0)
        return -1;

    cd.BusyInGetFirst = true;
    const std::int32_t k = std::min(cd.PacketCount, max);
    std::int64_t bytes = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        bytes += cd.Packets[std::size_t(i)].Size;
        run.push_back(std::move(cd.Packets[std::size_t(i)]));
        cd.Packets[std::size_t(i)] = TPacket{};
    }
    cd.WritingFile.store(run.back().FileId);
    for (std::int32_t i = k; i < cd.PacketCount; ++i)
        cd.Packets[std::size_t(i - k)] = std::move(cd.Packets[std::size_t(i)]);
    cd.BytesAvailable -= bytes;
    for (const TPacket& p : run)
        cd.RemainingBlocks -= SectorCount(p.Size);
    cd.PacketCount -= k;
    cd.BusyInGetFirst = false;
    const bool wake = ProducerWanted(cd);
    lock.unlock();
    if (wake)
        cd.RingSignal.notify_all();
    return k;
}

void WaitForPacket(TCDFiles& cd, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(cd.CriticalSection);
    const std::int32_t batch = WakeBatch(cd);
    if (cd.PacketCount >= batch || StreamOver(cd))
        return;
    cd.ConsumerWakeAt = batch;
    cd.RingSignal.wait_for(lock, timeout, [&cd, batch] {
        return cd.ConsumerWakeAt < 0 || cd.PacketCount >= batch || StreamOver(cd);
    });
    cd.ConsumerWakeAt = -1;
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
        cd.ProducerWakeAt = -1;
        cd.ConsumerWakeAt = -1;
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
