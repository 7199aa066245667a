// Verification of a written disc: every file of the image that has a source is hashed from its
// source (unless its Hash is known) and from the disc at its sectors, and the two digests are
// compared. The session's directories are read back as well: a file they do not name under its
// recorded path, at its sectors and with its size, is missing from the disc and fails however
// its sectors read. TVerifyDiscThread reports each file and then the whole disc through
// cbVerifyDone.
//
// Two readers work side by side: the verify thread reads the disc, and a second worker of its
// own hashes the sources in the same order, ahead of it where it can, so that a file costs the
// slower of its two reads rather than their sum.
//
// Threads: VerifyDisc runs on the owner thread and starts the verify thread, which alone uses
// the drive until its final report; its source worker touches only its own copy of the source
// paths and ends before that report. Sizes are 64-bit: a file of any size is read whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/Events.h"
#include "engine/device/ScsiDevice.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "platform/Thread.h"

namespace kav {

// Bytes read per piece from a source and per READ (10) from the disc: 32 sectors, the largest
// transfer the drives' adapters take in one command.
inline constexpr std::uint32_t kVerifyPiece = 65536;

// Starts verification: status 10, VerifySize = sectors of the files to check, VerifyProgress
// 0, the handler in cbVerifyDone, the thread started. True.
//  StopOnMismatch: stop after the first failed file (the final report still follows).
//  FireVerifyEventOnAllFiles: report every file; false reports only the failed ones.
// An abort ends the run after the file under way, with error 4 and a final report that says
// failed (not every file was checked).
bool VerifyDisc(TOperationRun& run, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles,
                const TVerifyDoneEvent& OnVerifyDone);

// The two readers, also usable alone (a benchmark times each side by itself). Any thread; each
// call needs a buffer of at least kVerifyPiece bytes of its own.
//
// The digest text of a source file read whole; empty when it cannot be opened or read, or when
// Stop (asked between pieces, may be empty) says to give up.
std::string SourceDigest(const std::string& nativePath, std::span<std::uint8_t> buffer,
                         const std::function<bool()>& Stop);
// The digest text of a file's bytes on the disc, read at its sectors; "-" when a read fails,
// when Aborted (asked between pieces, may be empty) says the run was stopped, or when GiveUp (asked between pieces, may be empty) says
// the file has failed already. VerifyProgress grows by the sectors read, and by the rest of the
// file when a read fails or GiveUp ends it, so that progress still reaches VerifySize.
std::string DiscDigest(TCDFiles& cd, TSCSIDevice& device, const TFileEntry& e, std::span<std::uint8_t> buffer,
                       const std::function<bool()>& GiveUp, const std::function<bool()>& Aborted = {});

class TVerifyDiscThread : public TThread {
public:
    TVerifyDiscThread(TOperationRun& run, TSCSIDevice* Device_);

    TOperationRun& Run;
    TCDFiles* const CDFiles;
    TSCSIDevice* const Device;
    bool StopOnMismatch = false;
    bool FireVerifyEventOnAllFiles = true;

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

private:
    void ReportFile(std::int32_t fileId, bool failed);
    void ReportEnd(bool anyFailed);

    std::unique_ptr<std::uint8_t[]> buffer_;
    bool ended_ = false;
};

}  // namespace kav
