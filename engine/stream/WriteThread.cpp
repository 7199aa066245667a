#include "engine/stream/WriteThread.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engine/Status.h"
#include "engine/stream/PacketRing.h"
#include "platform/FileIO.h"
#include "platform/NotifyQueue.h"
#include "platform/Sync.h"

namespace kav {

TWriteThread::TWriteThread(TOperationRun& run, TSCSIDevice* Device_) : Run(run), CDFiles(&run.Files), Device(Device_) {}

std::int32_t TWriteThread::GetFirst() { return kav::GetFirst(Run.Ring, *CDFiles); }

namespace {

// Packets per vectored write: 4 MiB, well inside the system's limit of pieces per call.
constexpr std::int32_t kRunPackets = 64;

}  // namespace

TResult<void> TWriteThread::WriteImageFile()
{
    TCDFiles& cd = *CDFiles;
    TPacketRing& ring = Run.Ring;
    // A regular file is written at explicit places, since the producer's kernel copies fill
    // the parts in between; anything else (a pipe, a device) takes the bytes in order.
    std::int64_t offset = IsRegularFile(cd.ISOImage) ? 0 : -1;
    std::vector<TPacket> run;
    std::vector<std::span<const std::uint8_t>> pieces;
    // At most half the ring at a time, so that the producer fills the other half meanwhile and
    // the packets in flight stay within one and a half rings.
    const std::int32_t most = std::clamp(ring.MaxPackets / 2, 1, kRunPackets);
    for (;;) {
        const std::int32_t n = TakeRun(ring, cd, run, most);
        if (n == 0)
            break;
        if (n < 0) {
            WaitForPacket(ring, std::chrono::milliseconds(10));
            continue;
        }
        std::size_t i = 0;
        while (i < run.size()) {
            std::int64_t bytes = 0;
            if (run[i].KernelCopied) {
                bytes = run[i].Size;
                ++i;
            } else {
                pieces.clear();
                for (; i < run.size() && !run[i].KernelCopied; ++i) {
                    pieces.emplace_back(run[i].Buffer.get(), std::size_t(run[i].Size));
                    bytes += run[i].Size;
                }
                errno = 0;
                if (!WriteFullAt(cd.ISOImage, pieces, offset)) {
                    // Disk full or an I/O error: the image is incomplete, so the operation fails
                    // with the image file named. A write that stops short without an error code
                    // ran out of room.
                    const int reason = errno != 0 ? errno : ENOSPC;
                    TakeRun(ring, cd, run, 0);  // the buffers go back to the pool
                    return TError::OfFile(ERR_CREATING_FILE, cd.ISOFileName, reason);
                }
            }
            if (offset >= 0)
                offset += bytes;
            cd.BlocksWritten.fetch_add(std::uint32_t(bytes / kSectorSize));
        }
    }
    TakeRun(ring, cd, run, 0);
    return {};
}

void TWriteThread::Execute()
{
    TCDFiles& cd = *CDFiles;
    ErrorInBurn = false;
    cd.ErrorNumber.store(ERR_NONE);
    cd.ComponentStatus.store(csWriting);

    toFile_ = cd.SaveToISOImage && !cd.BurnISOImage;
    if (Device != nullptr)
        DeviceStart();
    bool failed = false;
    if (!toFile_) {
        if (const TResult<void> setup = DriveSetup(); !setup) {
            // Nothing was written; the producer is stopped once the error is there.
            cd.ErrorNumber.store(setup.Error().Number);
            Run.Stop();
            failed = true;
        }
    }

    cd.BlocksWritten.store(0);
    if (toFile_) {
        if (const TResult<void> written = WriteImageFile(); !written) {
            // The producer is stopped once the error is there for the report.
            const TError& error = written.Error();
            FailWithFile(cd, error.Number, error.File, error.SystemError);
            Run.Stop();
            failed = true;
        }
        if (!failed && !Run.Aborted())
            cd.ComponentStatus.store(csClosingTrack);
        return EndOfRun();
    }
    std::int32_t n = failed ? 0 : GetFirst();
    if (!toFile_ && n > 0)
        FirstPacket(n);
    while (n != 0) {
        if (n > 0) {
            const auto packet = std::span<const std::uint8_t>(Run.Ring.tmpBuffer1.get(), std::size_t(n));
            if (!WritePacketToDisc(packet)) {
                failed = true;
                break;
            }
            cd.BlocksWritten.fetch_add(std::uint32_t(n) / kSectorSize);
            n = GetFirst();
        } else {
            WaitForPacket(Run.Ring, std::chrono::milliseconds(10));
            n = GetFirst();
        }
    }
    if (!failed && !Run.Aborted())
        cd.ComponentStatus.store(csClosingTrack);
    EndOfRun();
}

void TWriteThread::ExecuteFailed() noexcept
{
    TCDFiles& cd = *CDFiles;
    std::uint32_t none = ERR_NONE;
    cd.ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
    Run.Stop();
    try {
        EndOfRun();
    } catch (...) {
        // Nothing more can be done for this run; the producer still ends on the abort flag.
    }
}

void TWriteThread::EndOfRun()
{
    TCDFiles& cd = *CDFiles;
    if (!closed_) {
        closed_ = true;
        if (toFile_) {
            // close() can report a deferred write error (a full file system on NFS, say).
            errno = 0;
            if (!CloseFile(cd.ISOImage) && cd.ErrorNumber.load() == ERR_NONE)
                FailWithFile(cd, ERR_CREATING_FILE, cd.ISOFileName, errno);
        } else {
            CloseDisc();
        }
    }

    // The producer releases the ring before the report, so that every packet is freed and
    // both threads are gone or going when OnWriteDone arrives.
    TPacketRing& ring = Run.Ring;
    while (!ring.CacheThreadTerminated.load()) {
        std::unique_lock lock(ring.CriticalSection);
        ring.RingSignal.wait_for(lock, std::chrono::milliseconds(10),
                                 [&ring] { return ring.CacheThreadTerminated.load(); });
    }
    Report();
}

void TWriteThread::Report()
{
    TCDFiles& cd = *CDFiles;
    cbWriteDone = cd.cbWriteDone;
    TNotifyQueue* queue = cd.hWNDFE;
    {
        std::lock_guard lock(Run.Ring.CriticalSection);
        // A stream that ended before its last sector failed even when no number was left
        // (the producer's error can race with the reset at the start of this thread).
        if (cd.ErrorNumber.load() != 0 || Run.Aborted() || Run.Ring.RemainingBlocks > 0)
            ErrorInBurn = true;
        if (ErrorInBurn && cd.ErrorNumber.load() == 0)
            cd.ErrorNumber.store(Run.Aborted() ? ERR_ABORTED : ERR_CREATING_FILE);
        cd.ComponentStatus.store(csIdle);
        Run.DoneReported.store(true);
        if (cbWriteDone && queue != nullptr)
            queue->PostMessage(WM_WRITEDONE, 0, ErrorInBurn ? 1 : 0);
    }
    if (cbWriteDone && queue == nullptr)
        cbWriteDone(this, 0, ErrorInBurn);
}

}  // namespace kav
