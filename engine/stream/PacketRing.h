// The packet ring: a bounded queue of 64 KiB packets through which the producer
// (TCacheThread) hands the image, in sector order, to the consumer (TWriteThread). One ring
// belongs to one run (TOperationRun); only the stream and the disc writer reach it.
//
// Slots 0 .. PacketCount-1 hold committed packets, oldest in slot 0; slot PacketCount holds the
// buffer the producer is filling. Every change of Packets, PacketCount, BytesAvailable,
// RemainingBlocks and the two Busy flags happens under CriticalSection. The two sides wake each
// other on RingSignal once per batch (a quarter of the ring, and at the end of the stream), not
// once per packet: a waiting side records in ProducerWakeAt / ConsumerWakeAt the count it waits
// for, and the other side signals only when that count is reached.
// Packet buffers change hands, they are not copied: the take moves the oldest buffer into the
// consumer's tmpBuffer1.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/image/ImageModel.h"

namespace kav {

inline constexpr std::uint32_t kMinCacheSize = 2 * 1024 * 1024;
// The table has kMaxPacketSlots slots and the producer fills slot MaxPackets: larger caches are
// clamped so that the ring always fits its table.
inline constexpr std::int32_t kMaxRingPackets = kMaxPacketSlots - 1;

// Ring capacity for image-file output, whatever the cache size: 2 MiB, the smallest ring.
inline constexpr std::int32_t kImageFileRingPackets = 32;

class TPacketRing {
public:
    // `aborted` is the run's abort flag: every wait of the ring watches it.
    explicit TPacketRing(const std::atomic<bool>& aborted) : aborted_(aborted) {}
    TPacketRing(const TPacketRing&) = delete;
    TPacketRing& operator=(const TPacketRing&) = delete;

    bool Aborted() const { return aborted_.load(); }
    // Wakes every side waiting on the ring (after an abort, or the end of the stream).
    void Wake() { RingSignal.notify_all(); }

    std::array<TPacket, kMaxPacketSlots> Packets;
    std::int32_t PacketCount = 0;          // guarded by CriticalSection
    std::int32_t MaxPackets = 0;           // capacity, fixed when the producer is created
    std::int64_t BytesAvailable = 0;       // guarded by CriticalSection
    std::int64_t RemainingBlocks = 0;      // guarded by CriticalSection
    bool BusyInGetFirst = false;           // guarded by CriticalSection
    bool BusyInReading = false;            // guarded by CriticalSection
    std::unique_ptr<std::uint8_t[]> tmpBuffer1;  // consumer's copy of the oldest packet
    std::atomic<bool> CanStart{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> CacheThreadTerminated{false};
    std::mutex CriticalSection;            // guards the ring
    std::condition_variable RingSignal;    // with CriticalSection: the ring changed, or the stream ended
    std::vector<std::unique_ptr<std::uint8_t[]>> FreePackets;  // guarded by CriticalSection: taken buffers for reuse
    // Guarded by CriticalSection: the packet count at which a waiting side wants to be woken,
    // -1 when it is not waiting. The producer sleeps until a batch has drained (ProducerWakeAt:
    // PacketCount at or below), the writer until a batch has gathered (ConsumerWakeAt: at or
    // above), so the two wake each other once per batch instead of once per packet.
    std::int32_t ProducerWakeAt = -1;
    std::int32_t ConsumerWakeAt = -1;

private:
    const std::atomic<bool>& aborted_;
};

// CacheSize setter: bytes; values below 2 MiB give 2 MiB.
void SetCacheSize(TCDFiles& cd, std::uint32_t bytes);
// Ring capacity in packets for the current CacheSize; at most kImageFileRingPackets when the
// image goes to a file.
std::int32_t MaxPacketsOf(const TCDFiles& cd);

// Packets per wake-up: a quarter of the ring.
std::int32_t WakeBatch(const TPacketRing& ring);

// The producer's one way of adding to the ring: moves the packets of `ready` (completed, in
// order) into the slots from PacketCount on and adds `bytes` (the bytes of the pieces rendered
// since the last call) to BytesAvailable, under the lock with BusyInReading set. Wakes a
// waiting consumer once a batch has gathered, or at once when `flush` is set (end of stream).
// `ready` is left empty. The caller keeps PacketCount + ready.size() within the ring.
void CommitPackets(TPacketRing& ring, std::vector<TPacket>& ready, std::int64_t bytes, bool flush);

// Producer: waits, watching Aborted, until PacketCount is at most `wakeAt` or `timeout` ends;
// returns the PacketCount it saw last.
std::int32_t WaitForRoom(TPacketRing& ring, std::int32_t wakeAt, std::chrono::milliseconds timeout);

// The take: moves the oldest packet into ring.tmpBuffer1, records its file in WritingFile and
// returns its byte count; 0 when the stream is over (or aborted), -1 when no packet is ready
// yet. Consumer thread.
std::int32_t GetFirst(TPacketRing& ring, TCDFiles& cd);

// The take of a run, for image-file output: returns the buffers of the previous run to the
// producer, then moves up to `max` of the oldest packets into `run` (kernel-copied pieces
// included) and returns how many; 0 when the stream is over (or aborted), -1 when none is
// ready yet. Consumer thread.
std::int32_t TakeRun(TPacketRing& ring, TCDFiles& cd, std::vector<TPacket>& run, std::int32_t max);

// Consumer: waits at most `timeout` for a batch of packets, the end of the stream or an abort.
void WaitForPacket(TPacketRing& ring, std::chrono::milliseconds timeout);

// The ring release (the producer's end handler): frees every queued buffer, the one being
// filled included, empties the ring and sets CacheThreadTerminated.
void ReleaseRing(TPacketRing& ring);

// Bytes held in the ring (PacketCount x 65,536), for progress display.
std::uint32_t CachePosition(TPacketRing& ring);

// Records a problem that did not stop the stream (thread-safe).
void AddStreamWarning(TCDFiles& cd, std::u16string text);
// Takes the recorded warnings (thread-safe).
std::vector<std::u16string> TakeStreamWarnings(TCDFiles& cd);

}  // namespace kav
