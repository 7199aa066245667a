#include "engine/stream/CacheThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/Status.h"
#include "engine/stream/PacketRing.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Sync.h"

#include "engine/image/HeaderBuilder.h"
#include "engine/image/UdfBridge.h"

namespace kav {

namespace {

constexpr std::int32_t kNoFileId = -1;  // header, UDF and boot image data
constexpr std::uint32_t kAnchorOffset = kPacketSize - kSectorSize;  // sector 31 of a packet
// Packets one source read may fill: large reads, while a small ring still has several pieces
// in flight.
constexpr std::int32_t kReadPackets = 16;
// A source takes the kernel copy only when at least this much of it lies in whole packets of
// the image: below it, one read through the ring costs no more than the copy call.
constexpr std::int64_t kKernelCopyMin = 4 * std::int64_t(kPacketSize);
// Bytes per kernel copy call: between calls the writer advances the progress and the producer
// looks at the abort flag.
constexpr std::int64_t kKernelCopyChunk = 8 * 1024 * 1024;

// The producer's phases end early with this when the run was stopped: the one who stopped it
// has left the error.
const TError kStopped = TError::Of(ERR_ABORTED);

}  // namespace

std::vector<pFileEntry> BuildStreamList(TCDFiles& cd, std::int32_t count)
{
    std::vector<pFileEntry> list;
    count = std::min<std::int32_t>(count, std::int32_t(cd.Files.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        pFileEntry e = cd.Files[std::size_t(i)].get();
        if (e == nullptr || e->DirRecord != nullptr || e->FileSize <= 0 || e->Imported ||
            e->ReferenceEntry != nullptr)
            continue;
        e->FileId = i;
        list.push_back(e);
    }
    return list;
}

TCacheThread::TCacheThread(TOperationRun& run) : CDFiles(&run.Files), run_(run), ring_(run.Ring)
{
    TCDFiles& cd = *CDFiles;
    SetOwnerQueue(cd.hWNDFE);
    SetOnTerminate([ring = &ring_](TObject*) { ReleaseRing(*ring); });
    ring_.MaxPackets = MaxPacketsOf(cd);
    cd.ISOHeader = cd.isom.get();
    ring_.CanStart.store(false);
    ring_.Finished.store(false);
    {
        std::lock_guard lock(ring_.CriticalSection);
        ring_.RemainingBlocks = cd.TotalImageSize;
        ring_.PacketCount = 0;
        ring_.BytesAvailable = 0;
        ring_.BusyInGetFirst = false;
        ring_.BusyInReading = false;
    }
    cd.vPriority = TThreadPriority::tpLower;
    SetPriority(TThreadPriority::tpLower);
    cd.NoOfFiles = cd.FileCounter;
    cd.VerifySize.store(0);
    ring_.CacheThreadTerminated.store(false);
    // The producer keeps its own handle on the output image, taken here on the owner thread
    // while the image handle is sure to be open: the writer, or a launch that failed early,
    // may close that handle while a kernel copy is still under way.
    if (cd.SaveToISOImage && !cd.BurnISOImage && IsRegularFile(cd.ISOImage))
        image_ = TFileHandle(DuplicateHandle(cd.ISOImage));
}

void TCacheThread::Execute()
{
    const TResult<void> rendered = Render();
    if (!rendered) {
        // A stopped run already says why (AbortOperation, or the writer's failure).
        if (rendered.Error().Number != kStopped.Number)
            Fail(rendered.Error().Number);
        return AbortEnd();
    }
    DrainWait();
}

TResult<void> TCacheThread::Render()
{
    TCDFiles& cd = *CDFiles;
    cd.VerifySize.store(0);

    if (cd.BurnISOImage)
        return ImageFilePhase();

    KAV_TRY(HeaderPhase());

    streamList_ = BuildStreamList(cd, cd.NoOfFiles);

    if (cd.BootImage[0] != '\0')
        KAV_TRY(StreamFile(nullptr, WidePath(cd.BootImage), std::string(cd.BootImage), cd.BootImageSize, kNoFileId));

    if (cd.UDFBridge)
        KAV_TRY(UDFPhase());

    for (pFileEntry e : streamList_) {
        KAV_TRY(StreamZeros(e->GapBefore + e->AlignPad));
        KAV_TRY(StreamFile(e, e->Path, {}, e->FileSize, e->FileId));
    }
    return Closing();
}

void TCacheThread::ExecuteFailed() noexcept
{
    // A memory file's callback that threw, or an allocation that failed: the run fails and the
    // writer reports it.
    Fail(ERR_INTERNAL);
    AbortEnd();
}

void TCacheThread::EnsureBuffer()
{
    if (buf_)
        return;
    if (!spare_.empty()) {
        buf_ = std::move(spare_.front());
        spare_.erase(spare_.begin());
    } else {
        // Not zero-filled: every byte of a packet is written explicitly (data, padding or zeros).
        std::lock_guard lock(ring_.CriticalSection);
        if (!ring_.FreePackets.empty()) {
            buf_ = std::move(ring_.FreePackets.back());
            ring_.FreePackets.pop_back();
        }
    }
    if (!buf_)
        buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPacketSize);
    fill_ = 0;
}

std::span<const std::span<std::uint8_t>> TCacheThread::Spans(std::uint32_t bytes)
{
    EnsureBuffer();
    std::vector<std::span<std::uint8_t>>& spans = spans_;
    spans.clear();
    const std::uint32_t first = std::min(bytes, kPacketSize - fill_);
    spans.emplace_back(buf_.get() + fill_, first);
    bytes -= first;
    const std::size_t more = (bytes + kPacketSize - 1) / kPacketSize;
    if (spare_.size() < more) {
        std::lock_guard lock(ring_.CriticalSection);
        auto& pool = ring_.FreePackets;
        while (spare_.size() < more && !pool.empty()) {
            spare_.push_back(std::move(pool.back()));
            pool.pop_back();
        }
    }
    while (spare_.size() < more)
        spare_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kPacketSize));
    for (std::size_t i = 0; bytes > 0; ++i) {
        const std::uint32_t n = std::min(bytes, kPacketSize);
        spans.emplace_back(spare_[i].get(), n);
        bytes -= n;
    }
    return spans;
}

void TCacheThread::Advance(std::uint32_t bytes, std::int32_t fileId)
{
    pending_ += bytes;
    while (bytes > 0) {
        EnsureBuffer();
        const std::uint32_t step = std::min(bytes, kPacketSize - fill_);
        fill_ += step;
        bytes -= step;
        if (fill_ == kPacketSize)
            Complete(std::int32_t(kPacketSize), fileId);
    }
}

void TCacheThread::Complete(std::int32_t size, std::int32_t fileId)
{
    TPacket packet;
    packet.Buffer = std::move(buf_);
    packet.Size = size;
    packet.FileId = fileId;
    ready_.push_back(std::move(packet));
    committedSectors_ += SectorCount(size);
    fill_ = 0;
}

void TCacheThread::Publish(bool flush)
{
    CommitPackets(ring_, ready_, pending_, flush);
    pending_ = 0;
}

std::uint32_t TCacheThread::PieceLimit(std::int32_t slots) const
{
    const auto packets = std::uint32_t(std::clamp<std::int32_t>(slots, 1, kReadPackets));
    return kPacketSize - fill_ + (packets - 1) * kPacketSize;
}

TResult<std::int32_t> TCacheThread::FreeSlots(WaitKind kind)
{
    const std::int32_t limit = kind == WaitKind::Structures ? ring_.MaxPackets : ring_.MaxPackets - 1;
    std::int32_t count;
    {
        std::lock_guard lock(ring_.CriticalSection);
        count = ring_.PacketCount;
    }
    if (count >= limit) {
        if (!ring_.CanStart.exchange(true))
            ring_.RingSignal.notify_all();  // the launcher waits for the first full ring
        SetProducerPriority(TThreadPriority::tpIdle);
        // Sleep until a batch has drained rather than refilling packet by packet.
        const std::int32_t wakeAt = std::max(limit - WakeBatch(ring_), 0);
        for (;;) {
            count = WaitForRoom(ring_, wakeAt, std::chrono::milliseconds(20));
            if (run_.Aborted())
                return kStopped;
            if (count <= wakeAt)
                break;
            // The consumer has taken every sector the layout planned and takes no more: the
            // stream runs longer than the layout, and waiting for room would never end.
            std::int64_t remaining;
            {
                std::lock_guard lock(ring_.CriticalSection);
                remaining = ring_.RemainingBlocks;
                count = ring_.PacketCount;
            }
            if (remaining <= 0 && count > wakeAt)
                return TError::Of(ERR_STREAM_LENGTH);
        }
    }
    // An abort is noticed before every piece, so that a consumer faster than the producer
    // does not leave it rendering the rest of the image for nothing.
    if (run_.Aborted())
        return kStopped;
    AdjustPriority(count);
    return std::max<std::int32_t>(limit - count, 1);
}

void TCacheThread::SetProducerPriority(TThreadPriority p)
{
    if (CDFiles->vPriority != p) {
        CDFiles->vPriority = p;
        SetPriority(p);
    }
}

void TCacheThread::AdjustPriority(std::int32_t count)
{
    // Evaluated once per piece of up to kReadPackets packets, and the level changes only when
    // the ring crosses a quarter: a handful of priority changes per ring, not one per packet.
    const std::int32_t q = ring_.MaxPackets;
    SetProducerPriority(count < q / 4 ? TThreadPriority::tpHighest
                        : count < q / 2 ? TThreadPriority::tpNormal
                                        : TThreadPriority::tpLowest);
}

TResult<void> TCacheThread::HeaderPhase()
{
    TCDFiles& cd = *CDFiles;
    // The directory extents are rendered here, one directory at a time, between the parts of
    // the header that BuildHeader left in isom.
    THeaderStream header(cd);
    std::span<const Byte> piece;
    while (header.Next(piece)) {
        while (!piece.empty()) {
            const std::int32_t slots = KAV_TRY(FreeSlots(WaitKind::Structures));
            const auto size = std::uint32_t(std::min<std::size_t>(piece.size(), PieceLimit(slots)));
            const std::uint8_t* src = piece.data();
            for (const auto span : Spans(size)) {
                std::memcpy(span.data(), src, span.size());
                src += span.size();
            }
            Advance(size, kNoFileId);
            Publish();
            piece = piece.subspan(size);
        }
    }
    cd.isom.reset();
    cd.ISOHeader = nullptr;
    // A directory's records and its planned extent disagree: the volume would be corrupt.
    if (header.Failed())
        return TError::Of(ERR_STREAM_LENGTH);
    return {};
}

TResult<void> TCacheThread::ImageFilePhase()
{
    TCDFiles& cd = *CDFiles;
    const std::int64_t size = std::max<std::int64_t>(FileSizeOf(cd.ISOImage), 0);
    cd.TotalImageSize = SectorCount(size);
    {
        std::lock_guard lock(ring_.CriticalSection);
        ring_.RemainingBlocks = SectorCount(size);
    }
    std::int64_t done = 0;
    bool warned = false;
    while (done < size) {
        const std::int32_t slots = KAV_TRY(FreeSlots(WaitKind::Structures));
        // Every piece is a packet of its true size, the last one too: whole packets here.
        const auto piece = std::uint32_t(std::min<std::int64_t>(size - done, PieceLimit(slots)));
        const auto spans = Spans(piece);
        auto got = ReadFullAt(cd.ISOImage, spans, done);
        if (got < piece) {
            // The image shrank or could not be read: what is missing goes out as zeros.
            got = std::max<std::int64_t>(got, 0);
            if (!warned)
                AddStreamWarning(cd, std::u16string(cd.ISOFileName) + u": image file could not be read whole");
            warned = true;
        }
        std::int64_t offset = 0;
        for (const auto span : spans) {
            const auto valid = std::clamp<std::int64_t>(got - offset, 0, std::int64_t(span.size()));
            std::memset(span.data() + valid, 0, span.size() - std::size_t(valid));
            offset += std::int64_t(span.size());
        }
        // Whole packets complete as they fill; a short last piece is completed with its true
        // size rounded up to whole sectors, its padding zeroed so the writer never sends stale
        // bytes: a partial last sector goes out whole, so that no image byte is lost.
        Advance(piece, kNoFileId);
        if (fill_ > 0) {
            const std::uint32_t whole = SectorCount(fill_) * kSectorSize;
            std::memset(buf_.get() + fill_, 0, kPacketSize - fill_);
            pending_ += whole - fill_;
            Complete(std::int32_t(whole), kNoFileId);
        }
        done += piece;
        Publish(done >= size);
    }
    CloseFile(cd.ISOImage);
    ring_.CanStart.store(true);
    ring_.RingSignal.notify_all();
    return {};
}

TResult<void> TCacheThread::UDFPhase()
{
    TCDFiles& cd = *CDFiles;
    std::int64_t remaining = std::int64_t(cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures) * kSectorSize;
    while (remaining > 0) {
        const std::int32_t slots = KAV_TRY(FreeSlots(WaitKind::Structures));
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, PieceLimit(slots)));
        // The File Entry area is rendered straight into the packets, a packet's room at a time.
        for (const auto span : Spans(piece))
            WriteUDFStructureSectors(cd, span);
        Advance(piece, kNoFileId);
        Publish();
        remaining -= piece;
    }
    return {};
}

TResult<void> TCacheThread::StreamZeros(std::uint32_t sectors)
{
    std::int64_t remaining = std::int64_t(sectors) * kSectorSize;
    while (remaining > 0) {
        const std::int32_t slots = KAV_TRY(FreeSlots(WaitKind::Files));
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, PieceLimit(slots)));
        for (const auto span : Spans(piece))
            std::memset(span.data(), 0, span.size());
        Advance(piece, lastFileId_);
        Publish();
        remaining -= piece;
    }
    return {};
}

std::int64_t TCacheThread::KernelCopy(std::int64_t from, std::int64_t length, std::int32_t fileId)
{
    // At a packet boundary: the stream position is the sectors completed so far.
    const std::int64_t to = committedSectors_ * kSectorSize;
    std::int64_t copied = 0;
    while (copied < length) {
        const std::int64_t n = CopyFileRange(file_.Get(), from + copied, image_.Get(), to + copied, length - copied);
        if (n < 0) {
            // Refused (another file system, an old kernel) or failed: the ordinary path takes
            // over for the rest of the run and meets any real error itself.
            image_.Close();
            break;
        }
        if (n == 0)
            break;  // the source ended early; the ordinary path pads it with zeros and says so
        copied += n;
    }
    // Only whole packets become a marker; the bytes of a part packet are sent again through
    // the ring, so the image has no gap whatever the kernel did.
    // One marker per packet, so that the ring's bound, the launcher's first full ring and the
    // writer's progress count kernel-copied data exactly as data that went through the ring.
    const std::int64_t whole = copied / kPacketSize * kPacketSize;
    for (std::int64_t done = 0; done < whole; done += kPacketSize) {
        TPacket marker;
        marker.Size = std::int32_t(kPacketSize);
        marker.FileId = fileId;
        marker.KernelCopied = true;
        ready_.push_back(std::move(marker));
    }
    committedSectors_ += whole / kSectorSize;
    pending_ += whole;
    return whole;
}

TResult<void> TCacheThread::StreamFile(pFileEntry entry, const std::u16string& name, const std::string& nativeName,
                              std::int64_t size, std::int32_t fileId)
{
    TCDFiles& cd = *CDFiles;
    if (size <= 0)
        return {};
    SetErrorFileName(cd, name);
    file_.Close();
    if (entry != nullptr)
        entry->SourceChanged = false;

    const bool callback = entry != nullptr && static_cast<bool>(entry->mfcbFunction);
    // An entry with a size but neither a source nor a callback still owns its sectors in the
    // layout: it is streamed as zeros so that every later file stays at its address.
    const bool noSource = entry != nullptr && !callback && entry->Path.empty();
    if (noSource) {
        cd.ReadingFile.store(fileId);
        AddStreamWarning(cd, entry->LongName + u": no source for this entry; it was written as zeros");
    } else if (!callback) {
        file_ = TFileHandle(entry != nullptr ? OpenSource(entry->Path) : OpenFileForRead(nativeName));
        cd.ReadingFile.store(fileId);
        if (!file_) {
            const int reason = errno;
            cd.SystemError.store(reason);
            return TError::OfFile(ERR_OPENING_FILE, name, reason);
        }
    } else {
        cd.ReadingFile.store(fileId);
    }
    cd.VerifySize.fetch_add(SectorCount(size));

    // The kernel copies the whole packets of the image that lie inside the file's whole
    // sectors; the head up to the first packet boundary and the tail with its last, padded
    // sector go through the ring, so every packet of the ring stays aligned.
    std::int64_t copyFrom = -1;
    std::int64_t copyTo = -1;
    if (image_ && file_) {
        const std::int64_t head = fill_ == 0 ? 0 : kPacketSize - fill_;
        const std::int64_t whole = size / kSectorSize * kSectorSize;
        const std::int64_t middle = whole > head ? (whole - head) / kPacketSize * kPacketSize : 0;
        if (middle >= kKernelCopyMin) {
            copyFrom = head;
            copyTo = head + middle;
        }
    }

    std::int64_t delivered = 0;
    bool shortFile = false;
    while (delivered < size) {
        const std::int32_t slots = KAV_TRY(FreeSlots(WaitKind::Files));
        if (delivered == copyFrom && image_) {
            const std::int64_t chunk =
                std::min({copyTo - delivered, kKernelCopyChunk, std::int64_t(slots) * kPacketSize});
            const std::int64_t copied = KernelCopy(delivered, chunk, fileId);
            delivered += copied;
            copyFrom = copied == chunk && delivered < copyTo ? delivered : -1;
            lastFileId_ = fileId;
            Publish();
            continue;
        }

        const std::int64_t remaining = size - delivered;
        std::int64_t limit = PieceLimit(slots);
        if (copyFrom > delivered)
            limit = std::min(limit, copyFrom - delivered);
        const auto piece = std::uint32_t(std::min(std::int64_t(SectorCount(remaining)) * kSectorSize, limit));
        const auto want = std::uint32_t(std::min<std::int64_t>(piece, remaining));
        const auto spans = Spans(piece);

        if (callback) {
            // One call per packet's room, in order. Cleared first: a callback that delivers
            // less leaves zeros, never older bytes.
            std::int64_t position = delivered;
            for (const auto span : spans) {
                std::memset(span.data(), 0, span.size());
                std::uint32_t asked = std::uint32_t(span.size());
                entry->mfcbFunction(this, entry, std::uint32_t(position), span.data(), asked);
                position += std::int64_t(span.size());
            }
        } else {
            // Read the wanted bytes into the places; the rest of the last sector is padding.
            std::vector<std::span<std::uint8_t>>& into = into_;
            into.clear();
            std::int64_t left = want;
            for (const auto span : spans) {
                const auto n = std::size_t(std::min<std::int64_t>(left, std::int64_t(span.size())));
                if (n > 0)
                    into.push_back(span.first(n));
                left -= std::int64_t(n);
            }
            std::int64_t got = shortFile || noSource ? 0 : ReadFullAt(file_.Get(), into, delivered);
            if (got < want && !noSource) {
                got = std::max<std::int64_t>(got, 0);
                if (!shortFile) {
                    AddStreamWarning(cd, name + u": file is shorter than when it was added; "
                                                u"the missing bytes were written as zeros");
                    if (entry != nullptr)
                        entry->SourceChanged = true;
                }
                shortFile = true;
            }
            if (noSource)
                got = 0;
            std::int64_t offset = 0;
            for (const auto span : spans) {
                const auto valid = std::clamp<std::int64_t>(got - offset, 0, std::int64_t(span.size()));
                std::memset(span.data() + valid, 0, span.size() - std::size_t(valid));
                offset += std::int64_t(span.size());
            }
        }

        Advance(piece, fileId);
        lastFileId_ = fileId;
        delivered += want;
        Publish();
    }
    // The layout holds the size the file had when it was added: bytes written to it since then
    // are not on the disc.
    if (file_ && !shortFile && FileSizeOf(file_.Get()) > size) {
        AddStreamWarning(cd, name + u": file grew after it was added; only its first " +
                                 WidePath(std::to_string(size)) + u" bytes were written");
        if (entry != nullptr)
            entry->SourceChanged = true;
    }
    file_.Close();
    return {};
}

int TCacheThread::OpenSource(std::u16string_view path)
{
    // The files of one folder follow each other in the stream: the folder is opened once and
    // each file by its name in it, so that in a folder of many small files the whole path is
    // not looked up again for every one.
    // The name is opened without following a link: the scan resolved the links it was to
    // follow, so a file replaced by a link since then fails instead of reading elsewhere.
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos || slash == 0 || slash + 1 == path.size())
        return OpenSourceFile(NativePath(path));
    const std::u16string_view folder = path.substr(0, slash);
    if (!folder_ || folderPath_ != folder) {
        folder_ = TFileHandle(OpenFolder(NativePath(folder)));
        folderPath_.assign(folder);
    }
    if (!folder_)
        return OpenSourceFile(NativePath(path));
    return OpenSourceFileIn(folder_.Get(), NativePath(path.substr(slash + 1)));
}

TResult<void> TCacheThread::Closing()
{
    TCDFiles& cd = *CDFiles;
    file_.Close();
    folder_.Close();
    // The last packet is always whole. With the UDF bridge the image's last sector (sector 31
    // of the last packet) carries the closing anchor; it is written before the packet is
    // committed, since a committed packet may already be with the consumer.
    if (fill_ > 0 || cd.UDFBridge) {
        EnsureBuffer();
        std::memset(buf_.get() + fill_, 0, kPacketSize - fill_);
        if (cd.UDFBridge)
            WriteAnchorVolumeDescriptorPointer(
                cd, std::span<Byte, kSectorSize>(buf_.get() + kAnchorOffset, kSectorSize),
                cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession);
        pending_ += kPacketSize - fill_;
        Complete(std::int32_t(kPacketSize), lastFileId_);
    }
    // The end of the stream wakes the writer whatever the batch holds.
    Publish(true);
    ring_.CanStart.store(true);
    // A stream longer or shorter than the layout planned would put a corrupt volume on the
    // medium: the operation fails instead.
    if (committedSectors_ != std::int64_t(cd.TotalImageSize))
        return TError::Of(ERR_STREAM_LENGTH);
    ring_.RingSignal.notify_all();
    if (run_.Aborted())
        return kStopped;
    return {};
}

void TCacheThread::DrainWait()
{
    std::unique_lock lock(ring_.CriticalSection);
    // Everything committed has been taken once PacketCount is 0; if the consumer still expects
    // sectors then, the layout and the stream disagree and waiting longer would hang.
    while (ring_.RemainingBlocks > 0 && ring_.PacketCount > 0) {
        if (run_.Aborted()) {
            lock.unlock();
            return AbortEnd();
        }
        ring_.ProducerWakeAt = 0;
        ring_.RingSignal.wait_for(lock, std::chrono::milliseconds(100));
        ring_.ProducerWakeAt = -1;
    }
    if (run_.Aborted()) {
        lock.unlock();
        return AbortEnd();
    }
    ring_.Finished.store(true);
    lock.unlock();
    ring_.RingSignal.notify_all();
}

void TCacheThread::Fail(std::uint32_t error)
{
    TCDFiles& cd = *CDFiles;
    {
        std::lock_guard lock(ring_.CriticalSection);
        cd.ErrorNumber.store(error);
        ring_.Finished.store(true);
    }
    run_.Stop();
}

void TCacheThread::AbortEnd()
{
    TCDFiles& cd = *CDFiles;
    {
        std::lock_guard lock(ring_.CriticalSection);
        ring_.Finished.store(true);
        file_.Close();
        folder_.Close();
        image_.Close();
        if (cd.BurnISOImage)
            CloseFile(cd.ISOImage);
    }
    ring_.RingSignal.notify_all();
}

}  // namespace kav
