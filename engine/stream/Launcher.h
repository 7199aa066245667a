// The operation launcher and the image-file entry points. The launcher builds the image header,
// starts the producer, waits (on the caller's thread, dispatching the notification queue) until
// the ring has filled once or the image is complete, and then starts the writer. It returns at
// once after that; the end is reported through OnWriteDone.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "engine/Events.h"
#include "engine/Result.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "engine/stream/WriteThread.h"
#include "platform/FileIO.h"

namespace kav {

struct TSCSIDevice;

// What a disc operation adds to the launch: the drive, its preparation (write parameters,
// FirstWritableSector, VDImageSize, SessionStarting_LSA) and the writer that talks to it.
struct TLaunchDrive {
    TSCSIDevice* Device = nullptr;
    std::function<void(TCDFiles&, TSCSIDevice&)> PrepareDrive;
    std::function<std::unique_ptr<TWriteThread>(TOperationRun&, TSCSIDevice*)> MakeWriter;
};

// The threads run as workers of `run`, on its image (run.Files) and its ring.
// Result: success when both threads run. ERR_NOT_PREPARED when the image is not prepared, or
// ERR_STREAM_LENGTH when its header does not match the layout (nothing started, no report), or
// the producer's error after its early failure (or an abort) with OnWriteDone reported as
// failed. Owner thread.
[[nodiscard]] TResult<void> LaunchOperation(TOperationRun& run, TObject* Sender, const TWriteDoneEvent& OnWriteDone,
                                            const TLaunchDrive* drive = nullptr);

// Creates (truncates) the image file and launches image-file output. The refusals of the
// launch (ERR_NOT_PREPARED, ERR_STREAM_LENGTH) come before the file is opened, so a refused
// build leaves an existing file as it was. ERR_CREATING_FILE naming the image file (and the
// system's reason) when it cannot be created, and for a block device (system error EPERM);
// nothing else happens then. A character device or a FIFO is written in place, never truncated.
[[nodiscard]] TResult<void> BuildISOImageW(TOperationRun& run, const char16_t* FileName, TObject* Sender,
                                           const TWriteDoneEvent& OnWriteDone);
// Launches image-file output into a handle the caller opened: a new temporary file, a device,
// a FIFO or standard output. A regular file is written at byte offsets from 0; anything else
// takes the bytes in order. The handle is taken over and closed on every path. FileName names
// the output in messages. Refusals as for BuildISOImageW; ERR_CREATING_FILE for an invalid
// handle.
[[nodiscard]] TResult<void> BuildISOImageToHandle(TOperationRun& run, TFileHandle File, std::u16string_view FileName,
                                                  TObject* Sender, const TWriteDoneEvent& OnWriteDone);

}  // namespace kav
