// El Torito bootable CD-ROM format (Phoenix/IBM, 1995): the boot record volume descriptor, the
// boot catalog (validation entry and initial/default entry) and the boot image setting.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/Bytes.h"
#include "engine/image/ImageModel.h"

namespace kav {

// Accepted boot images: a 2048-byte no-emulation boot sector or a diskette image.
struct TBootMedia {
    std::int32_t Size;          // bytes of the image file
    Byte MediaType;             // El Torito 2.2, initial entry byte 1
    std::uint16_t SectorCount;  // virtual sectors loaded by the BIOS, initial entry bytes 6-7
};
inline constexpr std::array<TBootMedia, 4> kBootMedia{{
    {2048, 0, 4},        // no emulation
    {1228800, 1, 1},     // 1.2 MB diskette
    {1474560, 2, 1},     // 1.44 MB diskette
    {2949120, 3, 1},     // 2.88 MB diskette
}};

std::optional<TBootMedia> BootMediaForSize(std::int64_t size);

// Whether the image is to be bootable.
inline bool HasBootImage(const TCDFiles& cd) { return cd.BootImage[0] != 0; }

// Sets (path non-empty) or clears (nullptr or "") the boot image. Refuses, leaving the image
// without boot image, a file that cannot be opened or whose size is not an accepted one.
// The path is a local file name in the narrow (locale) encoding.
bool SetBootImage(TCDFiles& cd, const char* path);

// El Torito 2.0: boot record volume descriptor, into a zeroed sector.
void BuildBootRecord(std::span<Byte, 2048> sector, const TCDFiles& cd);
// El Torito 2.1 / 2.2: boot catalog with its validation and initial entries, into a zeroed sector.
void BuildBootCatalog(std::span<Byte, 2048> sector, const TCDFiles& cd);
// El Torito 2.1: the word that makes the sixteen little-endian words of the entry sum to zero.
std::uint16_t ValidationChecksum(std::span<const Byte, 32> entry);

}  // namespace kav
