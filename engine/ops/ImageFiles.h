// Writing an existing ISO image file to a disc: unchanged, from the disc's first sector.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Events.h"
#include "engine/Result.h"
#include "engine/device/ScsiDevice.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"

namespace kav {

// Whether an image of imageBytes can go to the medium in the drive: success, or
// ERR_DISC_NOT_BLANK when the disc holds data and cannot be overwritten from its first sector,
// or ERR_IMAGE_TOO_LARGE when the medium has too few sectors. Reads only.
[[nodiscard]] TResult<void> CheckImageFitsDisc(TSCSIDevice& device, TMedium medium, std::int64_t imageBytes);

// Opens the image file, checks it against the medium and launches the disc write of it. An
// error (nothing written): ERR_OPENING_FILE or ERR_NOT_AN_IMAGE naming the file, the errors of
// CheckImageFitsDisc, or when the launch fails (OnWriteDone then reports it). The threads
// are workers of `run`, on its image.
[[nodiscard]] TResult<void> StartImageBurn(TOperationRun& run, TSCSIDevice& device, std::u16string_view fileName,
                                           TObject* Sender, const TWriteDoneEvent& OnWriteDone);

}  // namespace kav
