// Verification of a written disc: every file of the image that has a source is hashed from its
// source (unless its Hash is known) and from the disc at its sectors, and the two digests are
// compared. TVerifyDiscThread reports each file and then the whole disc through cbVerifyDone.
//
// Threads: VerifyDisc runs on the owner thread and starts the thread, which alone uses the
// drive until its final report. Sizes are 64-bit: a file of any size is read whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Events.h"
#include "engine/device/ScsiDevice.h"
#include "engine/image/ImageModel.h"
#include "platform/Thread.h"

namespace kav {

// Starts verification: status 10, VerifySize = sectors of the files to check, VerifyProgress
// 0, the handler in cbVerifyDone, the thread started. True.
//  StopOnMismatch: stop after the first failed file (the final report still follows).
//  FireVerifyEventOnAllFiles: report every file; false reports only the failed ones.
bool VerifyDisc(TCDFiles& cd, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles,
                const TVerifyDoneEvent& OnVerifyDone);

class TVerifyDiscThread : public TThread {
public:
    TVerifyDiscThread(TCDFiles* CDFiles_, TSCSIDevice* Device_);

    TCDFiles* const CDFiles;
    TSCSIDevice* const Device;
    bool StopOnMismatch = false;
    bool FireVerifyEventOnAllFiles = true;

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

private:
    // The digest of the source into e->Hash; false when the source cannot be read whole.
    bool SourceDigest(pFileEntry e);
    // The digest of the file's sectors on the disc, or "-" when a read fails.
    std::string DiscDigest(pFileEntry e);
    void ReportFile(std::int32_t fileId, bool failed);
    void ReportEnd(bool anyFailed);

    std::unique_ptr<std::uint8_t[]> buffer_;
    bool ended_ = false;
};

}  // namespace kav
