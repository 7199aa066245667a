// The header builder: renders the header region of a prepared image (system area, volume
// descriptors, UDF volume structures, path tables, directory extents, boot catalog, padding)
// into TCDFiles::isom, strictly in sector order, before streaming starts.
//
// Thread: the owner's thread, after Prepare and after the drive preparation has set
// FirstWritableSector and VDImageSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/Bytes.h"
#include "engine/image/ImageModel.h"

namespace kav {

// The header buffer being filled: every writer appends through HeaderWrite.
struct THeaderBuffer {
    TCDFiles& cd;
    std::size_t Capacity = 0;  // bytes allocated in cd.isom
    bool Overflow = false;     // a writer tried to go past Capacity (a layout bug)
};

// Appends bytes at IsoHeaderSize and advances it. Bytes beyond the buffer are dropped and
// recorded as an overflow, which BuildHeader reports.
void HeaderWrite(THeaderBuffer& h, std::span<const Byte> bytes);
// Appends count zero bytes.
void HeaderWriteZeros(THeaderBuffer& h, std::size_t count);

// Renders the header. Returns false, and allocates nothing, when the image is not prepared.
// Also returns false (freeing the buffer, with a message on stderr) when a region does not end
// at the sector the layout planned: streaming such a header would corrupt the image.
// On success cd.isom holds IsoHeaderSize bytes = HeaderSectors(cd) x 2048.
bool BuildHeader(TCDFiles& cd);

}  // namespace kav
