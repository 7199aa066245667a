// The producer: renders the image in strict sector order into the packet ring. Phases: the
// header buffer, the boot image, the UDF File Entry area, the file data of every streamed entry,
// the closing packet (with the closing UDF anchor), then the wait for the consumer to drain the
// ring. In image-file mode (BurnISOImage) it copies the open image file instead.
// Sources are read in large pieces straight into consecutive packets. When the output is an
// image file, the whole packets in the middle of a large source go from source to image by a
// kernel copy; the ring then carries only markers for them, so the writer keeps its order and
// its count of sectors.
//
// Owner thread: construction (the run starts it). Producer thread: everything else. The end
// handler (ReleaseRing) runs on the owner thread through cd.hWNDFE, or on the producer itself
// when there is no queue.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "platform/FileIO.h"
#include "platform/Thread.h"

namespace kav {

class TCacheThread : public TThread {
public:
    // The Create steps for the run's image and ring: ring capacity, header alias, flags,
    // priority tpLower, NoOfFiles, VerifySize. The thread stays suspended; the run starts it.
    explicit TCacheThread(TOperationRun& run);

    bool CanStart() const { return ring_.CanStart.load(); }
    void Lock() { ring_.CriticalSection.lock(); }
    void unLock() { ring_.CriticalSection.unlock(); }

    TCDFiles* const CDFiles;

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

private:
    enum class WaitKind { Structures, Files };

    // The image in stream order, up to the end of the stream. Each phase ends early with the
    // error that stops the run (ERR_ABORTED when the run was stopped).
    [[nodiscard]] TResult<void> Render();
    [[nodiscard]] TResult<void> HeaderPhase();
    [[nodiscard]] TResult<void> ImageFilePhase();
    [[nodiscard]] TResult<void> UDFPhase();
    // Zero sectors of a gap the layout keeps between two files.
    [[nodiscard]] TResult<void> StreamZeros(std::uint32_t sectors);
    // The data of `entry` (its source file, its callback, or zeros), or with no entry the file
    // at `nativeName` (the boot image); `name` is the one errors and warnings give.
    [[nodiscard]] TResult<void> StreamFile(pFileEntry entry, const std::u16string& name,
                                           const std::string& nativeName, std::int64_t size, std::int32_t fileId);
    // Kernel copy of `length` bytes (whole packets) of the open source from `from` to the image
    // at the current stream position. Returns the bytes copied and queued as a marker, a whole
    // number of packets; less than `length` when the kernel refused or the source ended early.
    std::int64_t KernelCopy(std::int64_t from, std::int64_t length, std::int32_t fileId);
    [[nodiscard]] TResult<void> Closing();
    void DrainWait();

    // Packet assembly. buf_ is the packet being filled (fill_ bytes so far), spare_ the buffers
    // that follow it when a piece runs over several packets, ready_ the completed packets not
    // yet in the ring. None of them is visible to the consumer until Publish.
    void EnsureBuffer();
    // The places for the next `bytes` bytes of the stream: the rest of buf_, then whole spares.
    // The list is the producer's own and is reused by the next call.
    std::span<const std::span<std::uint8_t>> Spans(std::uint32_t bytes);
    // Marks `bytes` bytes at those places as rendered; full packets move to ready_.
    void Advance(std::uint32_t bytes, std::int32_t fileId);
    void Complete(std::int32_t size, std::int32_t fileId);
    // Hands ready_ to the ring: the one place where the producer adds to it.
    void Publish(bool flush = false);
    // Waits while the ring is full; returns how many packets may be completed before the next
    // Publish, or the error that ends the run (stopped, or a stream longer than the layout).
    [[nodiscard]] TResult<std::int32_t> FreeSlots(WaitKind kind);
    // Bytes a piece may span: the rest of the current packet and up to `slots`-1 packets more.
    std::uint32_t PieceLimit(std::int32_t slots) const;
    void AdjustPriority(std::int32_t count);
    void SetProducerPriority(TThreadPriority p);
    // Opens the source file at `path` for reading (OpenFileForRead), by its name in its
    // folder's handle when the folder is the last one's.
    int OpenSource(std::u16string_view path);
    void Fail(std::uint32_t error);
    void AbortEnd();

    TOperationRun& run_;
    TPacketRing& ring_;

    std::unique_ptr<std::uint8_t[]> buf_;
    std::uint32_t fill_ = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
    std::vector<std::span<std::uint8_t>> spans_;  // Spans' result, kept to spare an allocation per piece
    std::vector<std::span<std::uint8_t>> into_;   // the part of spans_ that a read fills
    std::vector<TPacket> ready_;
    std::int64_t pending_ = 0;           // bytes rendered since the last Publish
    std::int64_t committedSectors_ = 0;  // sectors of the completed packets (ready_ included)
    std::int32_t lastFileId_ = -1;       // file whose data went last into the packet being filled
    TFileHandle file_;                   // open source file
    TFileHandle folder_;                 // folder of the last source opened by path, and its path
    std::u16string folderPath_;
    TFileHandle image_;                  // the output image, for kernel copies; closed when not used
    std::vector<pFileEntry> streamList_;
};

// The list of entries whose data the producer streams, in Files order: those with a non-zero
// size, no DirRecord, not imported and no reference to another entry's data, exactly the
// entries the layout gave sectors of their own (one without a source streams as zeros).
std::vector<pFileEntry> BuildStreamList(TCDFiles& cd, std::int32_t count);

}  // namespace kav
