// The producer: renders the image in strict sector order into the packet ring. Phases: the
// header buffer, the boot image, the UDF File Entry area, the file data of every streamed entry,
// the closing packet (with the closing UDF anchor), then the wait for the consumer to drain the
// ring. In image-file mode (BurnISOImage) it copies the open image file instead.
//
// Owner thread: Start. Producer thread: everything else. The end handler (ReleaseRing) runs on
// the owner thread through cd.hWNDFE, or on the producer itself when there is no queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/ImageModel.h"
#include "platform/FileIO.h"
#include "platform/Thread.h"

namespace kav {

class TCacheThread : public TThread {
public:
    // The Create steps: ring capacity, header alias, flags, priority tpLower, NoOfFiles,
    // VerifySize. The thread stays suspended; Start resumes it.
    explicit TCacheThread(TCDFiles* CDFiles_);

    // Creates the producer for cd and starts it. It owns itself: do not touch it once
    // CacheThreadTerminated is set.
    static TCacheThread* Start(TCDFiles* cd);
    // Counts the thread in RunningThreads and resumes it (for owners that keep the object).
    void Launch();

    bool CanStart() const { return CDFiles->CanStart.load(); }
    void Lock() { CDFiles->CriticalSection.lock(); }
    void unLock() { CDFiles->CriticalSection.unlock(); }

    TCDFiles* const CDFiles;

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

private:
    enum class WaitKind { Structures, Files };

    bool HeaderPhase();
    bool ImageFilePhase();
    bool UDFPhase();
    // Zero sectors of a gap the layout keeps between two files.
    bool StreamZeros(std::uint32_t sectors);
    bool StreamFile(pFileEntry entry, const std::u16string& name, const std::string& nativeName,
                    std::int64_t size, std::int32_t fileId);
    bool Closing();
    void DrainWait();

    // Ring helpers. The buffer of slot PacketCount is filled through cur_ outside the lock:
    // the consumer never touches that slot's bytes, it only moves its pointer.
    void EnsureBuffer();
    void CommitLocked(std::int32_t size, std::int32_t fileId);
    bool FullRingWait(WaitKind kind);
    void AdjustPriority();
    void SetProducerPriority(TThreadPriority p);
    void Fail(std::uint32_t error);
    void AbortEnd();

    std::uint8_t* cur_ = nullptr;  // buffer of slot PacketCount
    std::uint32_t fill_ = 0;       // bytes staged in it
    std::int64_t committedSectors_ = 0;
    std::int32_t lastFileId_ = -1;  // file whose data went last into the packet being filled
    TFileHandle file_;             // open source file
    std::vector<pFileEntry> streamList_;
};

// The list of entries whose data the producer streams, in Files order: those with a non-zero
// size, no DirRecord, not imported and no reference to another entry's data, exactly the
// entries the layout gave sectors of their own (one without a source streams as zeros).
std::vector<pFileEntry> BuildStreamList(TCDFiles& cd, std::int32_t count);

}  // namespace kav
