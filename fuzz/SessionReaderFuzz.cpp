// Fuzzing target: the session tree reader over an arbitrary image. Whatever the bytes, the
// reader must end without a crash, a hang, undefined behaviour or an unbounded allocation.
// Built with libFuzzer (clang, KAVRELLO_SANITIZE=fuzz) it explores mutations of the seed
// corpus; with any other compiler it is linked with CorpusReplay.cpp and replays the corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/image/ImageModel.h"
#include "engine/ops/SessionReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kav;
    // One image model for every input, emptied each time, as a long-lived component would be.
    static const auto cd = std::make_unique<TCDFiles>();
    ClearAll(*cd);
    const TSectorSource source{[data, size](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                                   const std::size_t at = std::size_t(sector) * kSectorSize;
                                   if (at >= size) return false;
                                   const std::size_t n = std::min<std::size_t>(kSectorSize, size - at);
                                   std::memcpy(out.data(), data + at, n);
                                   std::fill(out.begin() + std::ptrdiff_t(n), out.end(), Byte(0));
                                   return true;
                               },
                               SectorCount(std::int64_t(size))};
    if (const auto d = FindSessionDescriptor(source, 16, 17)) ImportTree(*cd, source, *d, cd->RootDir);
    return 0;
}
