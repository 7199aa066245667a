// Writing an existing ISO image file to a disc: unchanged, from the disc's first sector.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Events.h"
#include "engine/device/ScsiDevice.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"

namespace kav {

// Whether an image of imageBytes can go to the medium in the drive: ERR_NONE, or
// ERR_DISC_NOT_BLANK when the disc holds data and cannot be overwritten from its first sector,
// or ERR_IMAGE_TOO_LARGE when the medium has too few sectors. Reads only.
std::uint32_t CheckImageFitsDisc(TSCSIDevice& device, TMedium medium, std::int64_t imageBytes);

// Opens the image file, checks it against the medium and launches the disc write of it. False
// (nothing written) with ERR_OPENING_FILE and FileName naming the file, with the errors of
// CheckImageFitsDisc, or when the launch fails (OnWriteDone then reports it). The threads
// are workers of `run`, on its image.
bool StartImageBurn(TOperationRun& run, TSCSIDevice& device, std::u16string_view fileName, TObject* Sender,
                    const TWriteDoneEvent& OnWriteDone);

}  // namespace kav
