// What a burn that does not keep the disc's files would hide: the ISO 9660 volume that readers
// find now on a rewritable disc. Read only; the owner's thread, never while an operation runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/device/ScsiDevice.h"

namespace kav {

struct TDiscVolume {
    std::u16string Label;      // volume identifier (Joliet when the volume has it)
    std::uint32_t Files = 0;   // files in its tree, folders not counted
    // When it was written, "YYYY-MM-DD HH:MM": the volume's creation time, or where the volume
    // records none, the time of its newest file. Empty when neither is recorded.
    std::string Written;
};

// The volume of the last session on a rewritable disc (CD-RW, DVD-RW, DVD+RW, DVD-RAM, BD-RE,
// HD DVD-RAM, DDCD-RW). None on other media and on a blank or formatted but empty disc.
std::optional<TDiscVolume> VolumeOnRewritableDisc(TSCSIDevice& device);

}  // namespace kav
