// Smart references: how fast identical files are found. Two corpora of memory files, so that the
// figures are those of the search and the hashing, not of a disk:
//   distinct: 200,000 files of 200,000 different sizes (nothing may be read);
//   duplicates: N files of 64 KiB to 1 MiB of which 30% are copies of another.
// Prints files/s and MB/s (bytes of the candidates examined per second).
//   bench_smartref [--files N]     default N = 4000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/component/DiscBurner.h"

namespace {

using namespace kav;

// Fills with bytes that depend only on the seed, so copies share their seed.
void Fill(std::uint32_t seed, std::uint32_t position, void* buffer, std::uint32_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t x = seed * 2654435761u + position;
    for (std::uint32_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = std::uint8_t(x >> 24);
    }
}

pFileEntry AddMemoryFile(TDiscBurner& burner, std::uint32_t index, std::uint32_t size, std::uint32_t seed)
{
    WIN32_FIND_DATAW fd{};
    const std::u16string name = u"f" + std::u16string(std::to_string(index).begin(), std::to_string(index).end());
    std::copy(name.begin(), name.end(), fd.cFileName);
    fd.nFileSizeLow = size;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    return burner.InsertMemoryFileW(u"\\", fd, [seed](TObject*, TFileEntry*, std::uint32_t position, void* b,
                                                      std::uint32_t& n) { Fill(seed, position, b, n); });
}

// Runs one generation; returns seconds.
double Generate(TDiscBurner& burner)
{
    bool done = false;
    burner.OnGenerateSmartReferencesDone = [&](TObject*, bool, std::int32_t) { done = true; };
    const auto t0 = std::chrono::steady_clock::now();
    burner.GenerateSmartReferences();
    burner.NotifyWindow()->WaitUntil([&] { return done && !burner.OperationRunning(); }, std::chrono::milliseconds(-1),
                                     std::chrono::milliseconds(1));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint32_t files = 4000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::uint32_t(std::strtoul(argv[i + 1], nullptr, 10));

    TComponent owner;
    {
        TDiscBurner burner(&owner);
        burner.ClearAll();
        constexpr std::uint32_t kDistinct = 200000;
        for (std::uint32_t i = 0; i < kDistinct; ++i)
            AddMemoryFile(burner, i, i + 1, i);
        const double s = Generate(burner);
        std::printf("distinct sizes: %u files in %.3f s (%.0f files/s), %lld bytes saved\n", kDistinct, s, kDistinct / s,
                    static_cast<long long>(burner.SmartReferencesSavedBytes()));
    }
    {
        TDiscBurner burner(&owner);
        burner.ClearAll();
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::uint32_t> size(64 * 1024, 1024 * 1024);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> originals;  // size, seed
        double bytes = 0;
        for (std::uint32_t i = 0; i < files; ++i) {
            std::uint32_t s, seed;
            if (!originals.empty() && rng() % 10 < 3) {
                const auto& o = originals[rng() % originals.size()];
                s = o.first;
                seed = o.second;
            } else {
                s = size(rng);
                seed = i + 1;
                originals.emplace_back(s, seed);
            }
            AddMemoryFile(burner, i, s, seed);
            bytes += s;
        }
        const double s = Generate(burner);
        std::printf("30%% copies: %u files, %.0f MB in %.3f s: %.0f files/s, %.1f MB/s of candidates; %.0f MB saved\n",
                    files, bytes / 1e6, s, files / s, bytes / 1e6 / s,
                    double(burner.SmartReferencesSavedBytes()) / 1e6);
    }
    return 0;
}
