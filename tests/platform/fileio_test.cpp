#include "platform/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "tests/support/TestSupport.h"

namespace kav {
namespace {

std::vector<std::uint8_t> Slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Vectored writes land as one contiguous range at their offset, and vectored reads split a
// range back over pieces of any size, stopping short at the end of the file; creating over an
// existing, longer file empties it first.
TEST(FileIO, VectoredWritesAndReadsKeepTheOrderOfThePieces)
{
    const test::TScratchDir scratch("kav-fileio");
    const auto path = scratch / "v.bin";
    std::ofstream(path) << std::string(100000, 'x');  // longer than what follows: must go
    TFileHandle out(CreateFileForWrite(path.string()));
    ASSERT_TRUE(out);
    std::vector<std::uint8_t> bytes(70000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(1));
    const std::span<const std::uint8_t> all(bytes);
    const std::span<const std::uint8_t> pieces[] = {all.subspan(0, 1), {}, all.subspan(1, 65535),
                                                    all.subspan(65536, 4464)};
    ASSERT_TRUE(WriteFullAt(out.Get(), pieces, 2048));
    ASSERT_TRUE(WriteFullAt(out.Get(), std::span(pieces).first(1), 0));  // before the range
    ASSERT_TRUE(out.Close());
    const auto file = Slurp(path);
    ASSERT_EQ(file.size(), 2048 + bytes.size());
    EXPECT_EQ(file[0], 1);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 2048));

    TFileHandle in(OpenFileForRead(path.string()));
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> a(3), b(65536), c(10000);
    const std::span<std::uint8_t> into[] = {a, b, c};
    EXPECT_EQ(ReadFullAt(in.Get(), into, 2048), std::int64_t(bytes.size()));  // short: the file ends
    std::vector<std::uint8_t> back(a);
    back.insert(back.end(), b.begin(), b.end());
    back.insert(back.end(), c.begin(), c.begin() + std::ptrdiff_t(bytes.size() - a.size() - b.size()));
    EXPECT_EQ(back, bytes);
}

// The kernel copy moves bytes between places of two files; the test seam can cut it short or
// refuse it the way another file system does, and a source that ends reads as 0.
TEST(FileIO, KernelCopyAndItsRefusal)
{
    const test::TScratchDir scratch("kav-fileio");
    std::vector<std::uint8_t> bytes(300000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(7));
    {
        std::ofstream s(scratch / "src", std::ios::binary);
        s.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    TFileHandle in(OpenFileForRead((scratch / "src").string()));
    TFileHandle out(CreateFileForWrite((scratch / "dst").string()));
    ASSERT_TRUE(in && out);

    std::int64_t n = CopyFileRange(in.Get(), 1000, out.Get(), 4096, 200000);
    if (n < 0)
        GTEST_SKIP() << "no kernel copy here (errno " << errno << ")";
    std::int64_t done = n;
    while (done < 200000 && n > 0)
        done += n = CopyFileRange(in.Get(), 1000 + done, out.Get(), 4096 + done, 200000 - done);
    EXPECT_EQ(done, 200000);
    EXPECT_EQ(CopyFileRange(in.Get(), std::int64_t(bytes.size()), out.Get(), 0, 10), 0);
    const auto file = Slurp(scratch / "dst");
    ASSERT_EQ(file.size(), 4096u + 200000u);
    EXPECT_TRUE(std::equal(file.begin() + 4096, file.end(), bytes.begin() + 1000));

    SetKernelCopyHookForTest([](std::int64_t) { return std::int64_t(5000); });
    EXPECT_EQ(CopyFileRange(in.Get(), 0, out.Get(), 0, 100000), 5000);
    SetKernelCopyHookForTest([](std::int64_t) { return std::int64_t(0); });
    errno = 0;
    EXPECT_EQ(CopyFileRange(in.Get(), 0, out.Get(), 0, 100000), -1);
    EXPECT_EQ(errno, EXDEV);
    SetKernelCopyHookForTest({});
}

}  // namespace
}  // namespace kav
