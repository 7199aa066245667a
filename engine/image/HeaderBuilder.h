// The header builder: renders the header region of a prepared image (system area, volume
// descriptors, UDF volume structures, path tables, directory extents, boot catalog, padding)
// strictly in sector order. BuildHeader renders all of it but the directory extents into
// TCDFiles::isom before streaming starts; the extents, a sector or more for every folder and
// hierarchy, are rendered one directory at a time while the header streams (THeaderStream), so
// that a tree of thousands of folders is never held twice in memory.
//
// Thread: the owner's thread, after Prepare and after the drive preparation has set
// FirstWritableSector and VDImageSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/Bytes.h"
#include "engine/image/ImageModel.h"

namespace kav {

// The header buffer being filled: every writer appends through HeaderWrite.
struct THeaderBuffer {
    TCDFiles& cd;
    std::size_t Capacity = 0;  // bytes allocated in cd.isom
    bool Overflow = false;     // a writer tried to go past Capacity (a layout bug)
    // With ToTarget the writers append to Target (at Written) instead of to cd.isom.
    bool ToTarget = false;
    std::span<Byte> Target{};
    std::size_t Written = 0;
};

// Appends bytes at IsoHeaderSize and advances it. Bytes beyond the buffer are dropped and
// recorded as an overflow, which BuildHeader reports.
void HeaderWrite(THeaderBuffer& h, std::span<const Byte> bytes);
// Appends count zero bytes.
void HeaderWriteZeros(THeaderBuffer& h, std::size_t count);

// Renders the header but its directory extents. Returns false, and allocates nothing, when the
// image is not prepared. Also returns false (freeing the buffer, with a message in the
// warnings) when a region does not end at the sector the layout planned, or a directory's
// records no longer fill the extent the layout gave it: streaming such a header would corrupt
// the image. On success cd.isom holds IsoHeaderSize bytes: the sectors before the directory
// extents (FileDirDescriptorExtent of them), then those after the extents up to
// HeaderSectors(cd).
bool BuildHeader(TCDFiles& cd);

// The whole header of a built one (BuildHeader), piece by piece in sector order: the part of
// cd.isom before the directory extents, each directory's ISO extent, each one's Joliet extent,
// the rest of cd.isom. One directory's extent at a time is held.
class THeaderStream {
public:
    explicit THeaderStream(TCDFiles& cd) : cd_(cd) {}
    // The next piece (valid until the next call); false at the end, or when a directory's
    // records did not fill exactly its planned extent (Failed()).
    bool Next(std::span<const Byte>& piece);
    bool Failed() const { return failed_; }

private:
    enum class TStage : std::uint8_t { Before, IsoExtents, JolietExtents, After, Done };
    TCDFiles& cd_;
    TStage stage_ = TStage::Before;
    std::int32_t dir_ = 0;
    std::vector<Byte> extent_;
    bool failed_ = false;
};

}  // namespace kav
