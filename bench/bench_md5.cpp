// MD5 throughput: our digest of one file read in 64 KiB pieces (as verification reads), beside
// md5sum of the same file in the same run. Prints MB/s of each and the ratio.
//   bench_md5 [--file PATH] [--mib N]     default: a 1024 MiB file of random bytes in /tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ops/MD5Stream.h"
#include "platform/FileIO.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::uint64_t mib = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--file") == 0)
            path = argv[i + 1];
        else if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
    }
    bool made = false;
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() / "kav-bench-md5.bin").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return 1;
        std::mt19937_64 rng(1);
        std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));  // 1 MiB
        for (std::uint64_t m = 0; m < mib; ++m) {
            for (auto& w : block)
                w = rng();
            std::fwrite(block.data(), sizeof block[0], block.size(), f);
        }
        std::fclose(f);
        made = true;
    }
    const double mb = double(std::filesystem::file_size(path)) / 1e6;

    // Both read a warm page cache: md5sum once first, so neither pays for the disk.
    std::system(("md5sum '" + path + "' > /dev/null").c_str());

    const auto t0 = std::chrono::steady_clock::now();
    kav::TFileHandle file(kav::OpenFileForRead(path));
    auto buffer = std::make_unique<std::uint8_t[]>(65536);
    kav::TMD5Stream md5;
    for (;;) {
        const std::int64_t n = kav::ReadFull(file.Get(), std::span(buffer.get(), 65536));
        if (n <= 0)
            break;
        md5.Update(std::span(buffer.get(), std::size_t(n)));
    }
    const std::string ours = md5.DigestString();
    const double oursSeconds = Seconds(t0);

    const auto t1 = std::chrono::steady_clock::now();
    std::FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
    char line[256] = {};
    if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr)
        return 1;
    pclose(p);
    const double peerSeconds = Seconds(t1);
    const std::string theirs(line, 32);

    std::printf("file: %.0f MB\n", mb);
    std::printf("kavrello MD5: %8.1f MB/s  %s\n", mb / oursSeconds, Lower(ours).c_str());
    std::printf("md5sum:       %8.1f MB/s  %s\n", mb / peerSeconds, theirs.c_str());
    std::printf("ratio (ours / md5sum throughput): %.2fx%s\n", peerSeconds / oursSeconds,
                Lower(ours) == theirs ? "" : "  DIGESTS DIFFER");
    if (made)
        std::filesystem::remove(path);
    return Lower(ours) == theirs ? 0 : 1;
}
