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

#include "engine/image/UdfBridge.h"

namespace kav {

namespace {

constexpr std::int32_t kNoFileId = -1;  // header, UDF and boot image data
constexpr std::uint32_t kAnchorOffset = kPacketSize - kSectorSize;  // sector 31 of a packet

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

TCacheThread::TCacheThread(TCDFiles* CDFiles_) : CDFiles(CDFiles_)
{
    TCDFiles& cd = *CDFiles;
    SetOwnerQueue(cd.hWNDFE);
    SetOnTerminate([cdp = CDFiles](TObject*) {
        ReleaseRing(*cdp);
        cdp->RunningThreads.fetch_sub(1);
    });
    cd.MaxPackets = MaxPacketsOf(cd);
    cd.ISOHeader = cd.isom.get();
    cd.CanStart.store(false);
    cd.Finished.store(false);
    {
        std::lock_guard lock(cd.CriticalSection);
        cd.RemainingBlocks = cd.TotalImageSize;
        cd.PacketCount = 0;
        cd.BytesAvailable = 0;
        cd.BusyInGetFirst = false;
        cd.BusyInReading = false;
    }
    cd.vPriority = TThreadPriority::tpLower;
    SetPriority(TThreadPriority::tpLower);
    cd.NoOfFiles = cd.FileCounter;
    cd.VerifySize.store(0);
    cd.CacheThreadTerminated.store(false);
}

TCacheThread* TCacheThread::Start(TCDFiles* cd)
{
    TCacheThread* raw = TThread::FreeOnTerminate(std::make_unique<TCacheThread>(cd));
    raw->Launch();
    return raw;
}

void TCacheThread::Launch()
{
    CDFiles->RunningThreads.fetch_add(1);
    Resume();
}

void TCacheThread::Execute()
{
    TCDFiles& cd = *CDFiles;
    cd.VerifySize.store(0);

    if (cd.BurnISOImage) {
        if (!ImageFilePhase())
            return AbortEnd();
        return DrainWait();
    }

    if (!HeaderPhase())
        return AbortEnd();

    streamList_ = BuildStreamList(cd, cd.NoOfFiles);

    if (cd.BootImage[0] != '\0') {
        if (!StreamFile(nullptr, WidePath(cd.BootImage), std::string(cd.BootImage), cd.BootImageSize, kNoFileId))
            return AbortEnd();
    }

    if (cd.UDFBridge && !UDFPhase())
        return AbortEnd();

    for (pFileEntry e : streamList_)
        if (!StreamZeros(e->GapBefore) || !StreamFile(e, e->Path, NativePath(e->Path), e->FileSize, e->FileId))
            return AbortEnd();

    if (!Closing())
        return AbortEnd();
    DrainWait();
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
    if (cur_ != nullptr)
        return;
    // Not zero-filled: every byte of a packet is written explicitly (data, padding or zeros).
    std::lock_guard lock(CDFiles->CriticalSection);
    std::unique_ptr<std::uint8_t[]> buffer;
    if (!CDFiles->FreePackets.empty()) {
        buffer = std::move(CDFiles->FreePackets.back());
        CDFiles->FreePackets.pop_back();
    } else {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPacketSize);
    }
    cur_ = buffer.get();
    fill_ = 0;
    CDFiles->Packets[std::size_t(CDFiles->PacketCount)].Buffer = std::move(buffer);
}

void TCacheThread::CommitLocked(std::int32_t size, std::int32_t fileId)
{
    TCDFiles& cd = *CDFiles;
    TPacket& slot = cd.Packets[std::size_t(cd.PacketCount)];
    slot.Size = size;
    slot.FileId = fileId;
    ++cd.PacketCount;
    committedSectors_ += SectorCount(size);
    cur_ = nullptr;
    fill_ = 0;
}

bool TCacheThread::FullRingWait(WaitKind kind)
{
    TCDFiles& cd = *CDFiles;
    const std::int32_t limit = kind == WaitKind::Structures ? cd.MaxPackets : cd.MaxPackets - 1;
    std::unique_lock lock(cd.CriticalSection);
    while (cd.PacketCount >= limit) {
        cd.CanStart.store(true);
        if (cd.vPriority != TThreadPriority::tpIdle) {
            cd.vPriority = TThreadPriority::tpIdle;
            SetPriority(TThreadPriority::tpIdle);
        }
        cd.RingSignal.wait_for(lock, std::chrono::milliseconds(20));
        if (cd.Aborted.load())
            return false;
        // The consumer has taken every sector the layout planned and takes no more: the stream
        // runs longer than the layout, and waiting for room would never end.
        if (cd.RemainingBlocks <= 0 && cd.PacketCount >= limit) {
            lock.unlock();
            Fail(ERR_STREAM_LENGTH);
            return false;
        }
    }
    // An abort is noticed after every piece, so that a consumer faster than the producer
    // does not leave it rendering the rest of the image for nothing.
    return !cd.Aborted.load();
}

void TCacheThread::SetProducerPriority(TThreadPriority p)
{
    if (CDFiles->vPriority != p) {
        CDFiles->vPriority = p;
        SetPriority(p);
    }
}

void TCacheThread::AdjustPriority()
{
    std::int32_t count;
    {
        std::lock_guard lock(CDFiles->CriticalSection);
        count = CDFiles->PacketCount;
    }
    const std::int32_t q = CDFiles->MaxPackets;
    SetProducerPriority(count < q / 4 ? TThreadPriority::tpHighest
                        : count < q / 2 ? TThreadPriority::tpNormal
                                        : TThreadPriority::tpLowest);
}

bool TCacheThread::HeaderPhase()
{
    TCDFiles& cd = *CDFiles;
    const std::uint8_t* src = cd.ISOHeader;
    std::int64_t remaining = cd.IsoHeaderSize;
    while (remaining > 0) {
        EnsureBuffer();
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, kPacketSize - fill_));
        std::memcpy(cur_ + fill_, src, piece);
        src += piece;
        {
            std::lock_guard lock(cd.CriticalSection);
            cd.BusyInReading = true;
            fill_ += piece;
            if (fill_ == kPacketSize)
                CommitLocked(std::int32_t(kPacketSize), kNoFileId);
            cd.BytesAvailable += piece;
            cd.BusyInReading = false;
        }
        cd.RingSignal.notify_all();
        remaining -= piece;
        if (!FullRingWait(WaitKind::Structures))
            return false;
    }
    cd.isom.reset();
    cd.ISOHeader = nullptr;
    return true;
}

bool TCacheThread::ImageFilePhase()
{
    TCDFiles& cd = *CDFiles;
    const std::int64_t size = std::max<std::int64_t>(FileSizeOf(cd.ISOImage), 0);
    cd.TotalImageSize = SectorCount(size);
    {
        std::lock_guard lock(cd.CriticalSection);
        cd.RemainingBlocks = SectorCount(size);
    }
    std::int64_t remaining = size;
    while (remaining > 0) {
        EnsureBuffer();
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, kPacketSize));
        auto got = ReadFull(cd.ISOImage, std::span(cur_, piece));
        if (got < piece) {
            // The image shrank or could not be read: what is missing goes out as zeros.
            std::memset(cur_ + std::max<std::int64_t>(got, 0), 0, piece - std::size_t(std::max<std::int64_t>(got, 0)));
            if (got >= 0 && remaining == size)
                AddStreamWarning(cd, std::u16string(cd.ISOFileName) + u": image file could not be read whole");
        }
        // Sector padding of a short last piece, so the writer never sends stale bytes.
        std::memset(cur_ + piece, 0, kPacketSize - piece);
        {
            std::lock_guard lock(cd.CriticalSection);
            CommitLocked(std::int32_t(piece), kNoFileId);
            cd.BytesAvailable += piece;
        }
        cd.RingSignal.notify_all();
        remaining -= piece;
        if (!FullRingWait(WaitKind::Structures))
            return false;
    }
    CloseFile(cd.ISOImage);
    cd.CanStart.store(true);
    cd.RingSignal.notify_all();
    return true;
}

bool TCacheThread::UDFPhase()
{
    TCDFiles& cd = *CDFiles;
    std::int64_t remaining = std::int64_t(cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures) * kSectorSize;
    while (remaining > 0) {
        EnsureBuffer();
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, kPacketSize - fill_));
        WriteUDFStructureSectors(cd, std::span(cur_ + fill_, piece));
        {
            std::lock_guard lock(cd.CriticalSection);
            fill_ += piece;
            if (fill_ == kPacketSize)
                CommitLocked(std::int32_t(kPacketSize), kNoFileId);
            cd.BytesAvailable += piece;
        }
        cd.RingSignal.notify_all();
        remaining -= piece;
        if (!FullRingWait(WaitKind::Structures))
            return false;
    }
    return true;
}

bool TCacheThread::StreamZeros(std::uint32_t sectors)
{
    TCDFiles& cd = *CDFiles;
    std::int64_t remaining = std::int64_t(sectors) * kSectorSize;
    while (remaining > 0) {
        EnsureBuffer();
        const auto piece = std::uint32_t(std::min<std::int64_t>(remaining, kPacketSize - fill_));
        std::memset(cur_ + fill_, 0, piece);
        {
            std::lock_guard lock(cd.CriticalSection);
            cd.BusyInReading = true;
            fill_ += piece;
            if (fill_ == kPacketSize)
                CommitLocked(std::int32_t(kPacketSize), lastFileId_);
            cd.BytesAvailable += piece;
            cd.BusyInReading = false;
        }
        cd.RingSignal.notify_all();
        remaining -= piece;
        if (!FullRingWait(WaitKind::Files))
            return false;
    }
    return true;
}

bool TCacheThread::StreamFile(pFileEntry entry, const std::u16string& name, const std::string& nativeName,
                              std::int64_t size, std::int32_t fileId)
{
    TCDFiles& cd = *CDFiles;
    if (size <= 0)
        return true;
    SetErrorFileName(cd, name);
    file_.Close();

    const bool callback = entry != nullptr && static_cast<bool>(entry->mfcbFunction);
    // An entry with a size but neither a source nor a callback still owns its sectors in the
    // layout: it is streamed as zeros so that every later file stays at its address.
    const bool noSource = entry != nullptr && !callback && entry->Path.empty();
    if (noSource) {
        cd.ReadingFile.store(fileId);
        AddStreamWarning(cd, entry->LongName + u": no source for this entry; it was written as zeros");
    } else if (!callback) {
        file_ = TFileHandle(OpenFileForRead(nativeName));
        cd.ReadingFile.store(fileId);
        if (!file_) {
            cd.SystemError.store(errno);
            Fail(ERR_OPENING_FILE);
            return false;
        }
    } else {
        cd.ReadingFile.store(fileId);
    }
    cd.VerifySize.fetch_add(SectorCount(size));

    std::int64_t delivered = 0;
    bool shortFile = false;
    while (delivered < size) {
        EnsureBuffer();
        const std::int64_t remaining = size - delivered;
        const std::uint32_t room = kPacketSize - fill_;
        const auto piece = room <= remaining ? room : std::uint32_t(SectorCount(remaining) * kSectorSize);
        const auto want = std::uint32_t(std::min<std::int64_t>(piece, remaining));
        std::uint8_t* dst = cur_ + fill_;

        if (callback) {
            // Cleared first: a callback that delivers less leaves zeros, never older bytes.
            std::memset(dst, 0, piece);
            std::uint32_t asked = piece;
            entry->mfcbFunction(this, entry, std::uint32_t(delivered), dst, asked);
        } else {
            std::int64_t got = shortFile || noSource ? 0 : ReadFull(file_.Get(), std::span(dst, want));
            if (got < want && !noSource) {
                got = std::max<std::int64_t>(got, 0);
                std::memset(dst + got, 0, want - std::size_t(got));
                if (!shortFile)
                    AddStreamWarning(cd, name + u": file is shorter than when it was added; "
                                                u"the missing bytes were written as zeros");
                shortFile = true;
            } else if (noSource) {
                std::memset(dst, 0, want);
            }
            std::memset(dst + want, 0, piece - want);
        }

        {
            std::lock_guard lock(cd.CriticalSection);
            cd.BusyInReading = true;
            fill_ += piece;
            if (fill_ == kPacketSize)
                CommitLocked(std::int32_t(kPacketSize), fileId);
            cd.BytesAvailable += piece;
            cd.BusyInReading = false;
        }
        lastFileId_ = fileId;
        cd.RingSignal.notify_all();
        delivered += want;
        AdjustPriority();
        if (!FullRingWait(WaitKind::Files))
            return false;
    }
    file_.Close();
    return true;
}

bool TCacheThread::Closing()
{
    TCDFiles& cd = *CDFiles;
    file_.Close();
    // The last packet is always whole. With the UDF bridge the image's last sector (sector 31
    // of the last packet) carries the closing anchor; it is written before the packet is
    // committed, since a committed packet may already be with the consumer.
    if (fill_ > 0 || cd.UDFBridge) {
        EnsureBuffer();
        std::memset(cur_ + fill_, 0, kPacketSize - fill_);
        if (cd.UDFBridge)
            WriteAnchorVolumeDescriptorPointer(
                cd, std::span<Byte, kSectorSize>(cur_ + kAnchorOffset, kSectorSize),
                cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession);
        std::lock_guard lock(cd.CriticalSection);
        cd.BytesAvailable += kPacketSize - fill_;
        CommitLocked(std::int32_t(kPacketSize), lastFileId_);
    }
    cd.CanStart.store(true);
    // A stream longer or shorter than the layout planned would put a corrupt volume on the
    // medium: the operation fails instead.
    if (committedSectors_ != std::int64_t(cd.TotalImageSize)) {
        Fail(ERR_STREAM_LENGTH);
        return false;
    }
    cd.RingSignal.notify_all();
    return !cd.Aborted.load();
}

void TCacheThread::DrainWait()
{
    TCDFiles& cd = *CDFiles;
    std::unique_lock lock(cd.CriticalSection);
    // Everything committed has been taken once PacketCount is 0; if the consumer still expects
    // sectors then, the layout and the stream disagree and waiting longer would hang.
    while (cd.RemainingBlocks > 0 && cd.PacketCount > 0) {
        if (cd.Aborted.load()) {
            lock.unlock();
            return AbortEnd();
        }
        cd.RingSignal.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (cd.Aborted.load()) {
        lock.unlock();
        return AbortEnd();
    }
    cd.Finished.store(true);
    lock.unlock();
    cd.RingSignal.notify_all();
}

void TCacheThread::Fail(std::uint32_t error)
{
    TCDFiles& cd = *CDFiles;
    {
        std::lock_guard lock(cd.CriticalSection);
        cd.ErrorNumber.store(error);
        cd.Finished.store(true);
    }
    cd.Aborted.store(true);
    cd.RingSignal.notify_all();
}

void TCacheThread::AbortEnd()
{
    TCDFiles& cd = *CDFiles;
    {
        std::lock_guard lock(cd.CriticalSection);
        cd.Finished.store(true);
        file_.Close();
        if (cd.BurnISOImage)
            CloseFile(cd.ISOImage);
    }
    cd.RingSignal.notify_all();
}

}  // namespace kav
