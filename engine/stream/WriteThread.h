// The consumer: takes the packets of the ring oldest first and writes them out, then reports
// the end of the operation through OnWriteDone. This class is the common frame and the
// image-file output; writing to a disc derives from it and fills in the drive hooks.
//
// Owner thread: construction (the run starts it). Writer thread: everything else. The completion report
// is posted to cd.hWNDFE (WM_WRITEDONE) or, without a queue, the handler is called directly on
// the writer thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/Events.h"
#include "engine/Result.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "platform/Thread.h"

namespace kav {

struct TSCSIDevice;

class TWriteThread : public TThread {
public:
    TWriteThread(TOperationRun& run, TSCSIDevice* Device_);

    std::int32_t GetFirst();
    void Lock() { Run.Ring.CriticalSection.lock(); }
    void UnLock() { Run.Ring.CriticalSection.unlock(); }
    bool CanStart() const { return Run.Ring.CanStart.load(); }

    bool ErrorInBurn = false;
    TWriteDoneEvent cbWriteDone;
    TOperationRun& Run;
    TCDFiles* const CDFiles;
    TSCSIDevice* const Device;  // nullptr for image-file output

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

    // Drive hooks (disc output). The image-file frame never calls them.
    virtual void DeviceStart() {}
    // The drive made ready for the first packet; its failure fails the run before any write.
    [[nodiscard]] virtual TResult<void> DriveSetup() { return {}; }
    virtual void FirstPacket(std::int32_t /*n*/) {}
    virtual bool WritePacketToDisc(std::span<const std::uint8_t> /*packet*/) { return false; }
    virtual void CloseDisc() {}

private:
    // Image-file output: takes runs of packets and writes each run with one vectored write at
    // its place in the image; packets the producer copied in the kernel are only stepped over.
    // ERR_CREATING_FILE naming the image file when a write fails.
    [[nodiscard]] TResult<void> WriteImageFile();
    // The end of every run, also after a failure: close the image file or the disc, wait for
    // the producer to release the ring, report once.
    void EndOfRun();
    void Report();

    bool toFile_ = false;
    bool closed_ = false;  // the file or disc has been closed (never twice)
};

}  // namespace kav
