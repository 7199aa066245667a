#include "tests/support/TestSupport.h"
#include "tests/support/BurnerInternals.h"
#include "tests/engine/stream/StreamFixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/image/Layout.h"
#include "engine/stream/CacheThread.h"
#include "engine/stream/PacketRing.h"
#include "platform/FileIO.h"
#include "platform/Sync.h"

namespace kav::testing {
namespace {

std::uint32_t LE32(const std::vector<std::uint8_t>& v, std::size_t off)
{
    return std::uint32_t(v[off]) | std::uint32_t(v[off + 1]) << 8 | std::uint32_t(v[off + 2]) << 16 |
           std::uint32_t(v[off + 3]) << 24;
}

bool AllZero(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to)
{
    return std::all_of(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to), [](std::uint8_t b) { return b == 0; });
}

// Every file lands at its planned sector with its own bytes and zero padding to the sector end;
// the image is TotalImageSize sectors. Sizes cover a 1-byte file, whole sectors, a whole packet,
// a file that crosses packets, empty files, and files that end exactly on a packet boundary.
TEST_F(StreamTest, FilesLandAtTheirSectorsWithZeroPaddingForEveryFileSystemChoice)
{
    const std::size_t sizes[] = {1, 2048, 65536, 70000, 0, 3 * 65536 - 2048 * 5, 4095, 131072};
    struct Choice { bool joliet, udf, iso1999; } choices[] = {{true, false, false}, {false, true, false},
                                                              {true, true, true}, {false, false, true}};
    for (const Choice& c : choices) {
        SetUp();
        burner.SetJolietFileSystem(c.joliet);
        burner.SetUDFBridge(c.udf);
        burner.SetISO9660v1999FS(c.iso1999);
        std::vector<std::vector<std::uint8_t>> contents;
        std::vector<pFileEntry> entries;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            contents.push_back(RandomBytes(sizes[i], std::uint32_t(i + 1)));
            entries.push_back(AddDiskFile("f" + std::to_string(i), contents.back()));
            ASSERT_NE(entries.back(), nullptr);
        }
        burner.Prepare();
        ASSERT_TRUE(Build(dir / "out.iso"));
        EXPECT_EQ(doneCalls, 1);
        EXPECT_FALSE(writeFailed) << burner.ErrorString();
        const auto image = ReadFile(dir / "out.iso");
        ASSERT_EQ(image.size(), std::size_t(burner.ImageSize()) * kSectorSize);
        EXPECT_EQ(image.size() % kPacketSize, 0u);
        EXPECT_EQ(burner.BlocksWritten(), burner.ImageSize());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (sizes[i] == 0)
                continue;
            const std::size_t at = (std::size_t(burner.Files().FirstDataSector) + entries[i]->Address) * kSectorSize;
            ASSERT_TRUE(std::equal(contents[i].begin(), contents[i].end(), image.begin() + std::ptrdiff_t(at)))
                << "file " << i;
            const std::size_t end = at + sizes[i];
            EXPECT_TRUE(AllZero(image, end, (end + kSectorSize - 1) / kSectorSize * kSectorSize)) << "file " << i;
        }
        if (c.udf) {
            // The closing anchor sits in the image's last sector and names it.
            const std::size_t last = image.size() - kSectorSize;
            EXPECT_EQ(image[last], 2);
            EXPECT_EQ(LE32(image, last + 12), burner.ImageSize() - 1);
        }
        EXPECT_TRUE(burner.TakeWarnings().empty());
        TearDown();
    }
}

TEST_F(StreamTest, EmptyImageIsWholePacketsStartingWithTheHeader)
{
    burner.Prepare();
    EXPECT_EQ(burner.ImageSize(), 160u);
    ASSERT_TRUE(Build(dir / "empty.iso"));
    EXPECT_FALSE(writeFailed);
    const auto image = ReadFile(dir / "empty.iso");
    ASSERT_EQ(image.size(), 160u * kSectorSize);
    EXPECT_EQ(std::string(image.begin() + 16 * 2048 + 1, image.begin() + 16 * 2048 + 6), "CD001");
    EXPECT_EQ(doneSender, &burner);
    EXPECT_EQ(doneDeviceId, 0);
    EXPECT_EQ(burner.ComponentStatus(), csIdle);
}

// When the data ends on a packet boundary, the anchor gets a packet of its own whose only
// non-zero sector is the last one.
TEST_F(StreamTest, UDFAnchorGetsItsOwnPacketWhenDataEndsOnAPacketBoundary)
{
    burner.SetUDFBridge(true);
    burner.SetJolietFileSystem(false);
    // The UDF area depends on the names, not the sizes: lay out once to find the size that
    // makes the data end on a packet boundary, then build with it.
    ASSERT_NE(AddDiskFile("probe", RandomBytes(2048, 7)), nullptr);
    ASSERT_NE(AddDiskFile("fill", RandomBytes(2048, 8)), nullptr);
    burner.Prepare();
    const std::uint32_t dataEnd = burner.Files().FirstDataSector + 1;
    const std::uint32_t extra = (32 - dataEnd % 32) % 32 == 0 ? 32 : (32 - dataEnd % 32) % 32;
    burner.ClearAll();
    ASSERT_NE(AddDiskFile("probe", RandomBytes(2048, 7)), nullptr);
    ASSERT_NE(AddDiskFile("fill", RandomBytes(std::size_t(extra) * kSectorSize - 100, 8)), nullptr);
    burner.Prepare();
    ASSERT_EQ(burner.Files().FirstDataSector + 1, dataEnd);
    ASSERT_TRUE(burner.Files().UDFBridgeInfo.IsNewPacketRequiredForLastAVDP);
    ASSERT_TRUE(Build(dir / "udf.iso"));
    EXPECT_FALSE(writeFailed) << burner.ErrorString();
    const auto image = ReadFile(dir / "udf.iso");
    ASSERT_EQ(image.size(), std::size_t(burner.ImageSize()) * kSectorSize);
    const std::size_t lastPacket = image.size() - kPacketSize;
    EXPECT_EQ(lastPacket / kSectorSize, (burner.Files().FirstDataSector + 1 + extra));
    EXPECT_TRUE(AllZero(image, lastPacket, image.size() - kSectorSize));
    EXPECT_EQ(image[image.size() - kSectorSize], 2);
    EXPECT_EQ(LE32(image, image.size() - kSectorSize + 12), burner.ImageSize() - 1);
}

// A memory file is asked for its bytes in pieces that cover it once, in increasing order; the
// last piece asks for the rest rounded up to a whole sector. The callback runs on the producer.
TEST_F(StreamTest, MemoryFileCallbackPiecesCoverTheFileOnceInOrder)
{
    const auto first = RandomBytes(3000, 1);
    ASSERT_NE(AddDiskFile("before", first), nullptr);  // the memory file starts mid-packet
    const std::size_t size = 200000;
    const auto data = RandomBytes(size, 2);
    struct Call { std::uint32_t pos, size; };
    std::vector<Call> calls;
    std::atomic<bool> onOwner{false};
    const auto owner = std::this_thread::get_id();
    WIN32_FIND_DATAW fd{};
    std::u16string name = u"memory.bin";
    std::copy(name.begin(), name.end(), fd.cFileName);
    fd.nFileSizeLow = std::uint32_t(size);
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    pFileEntry entry = burner.InsertMemoryFileW(
        u"\\", fd, [&](TObject*, TFileEntry*, std::uint32_t pos, void* buffer, std::uint32_t& n) {
            calls.push_back({pos, n});
            onOwner = onOwner || std::this_thread::get_id() == owner;
            const std::size_t take = std::min<std::size_t>(n, size - std::min<std::size_t>(pos, size));
            std::memcpy(buffer, data.data() + pos, take);
        });
    ASSERT_NE(entry, nullptr);
    burner.Prepare();
    ASSERT_TRUE(Build(dir / "mem.iso"));
    EXPECT_FALSE(writeFailed);
    EXPECT_FALSE(onOwner.load());
    ASSERT_FALSE(calls.empty());
    std::uint64_t expected = 0;
    for (const Call& c : calls) {
        EXPECT_EQ(c.pos, expected);
        expected += c.size;
    }
    EXPECT_EQ(calls.back().size % kSectorSize, 0u);
    EXPECT_EQ(expected, (size + kSectorSize - 1) / kSectorSize * kSectorSize);
    // The first piece is the room left in the packet the memory file starts in.
    const std::uint32_t startSector = burner.Files().FirstDataSector + entry->Address;
    EXPECT_EQ(calls.front().size, (kSectorsPerPacket - startSector % kSectorsPerPacket) * kSectorSize);
    const auto image = ReadFile(dir / "mem.iso");
    const std::size_t at = (std::size_t(burner.Files().FirstDataSector) + entry->Address) * kSectorSize;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + std::ptrdiff_t(at)));
}

TEST_F(StreamTest, MissingSourceFileFailsWithErrorTwoNamingIt)
{
    ASSERT_NE(AddDiskFile("gone.bin", RandomBytes(5000, 3)), nullptr);
    burner.Prepare();
    std::filesystem::remove(dir / "src" / "gone.bin");
    EXPECT_FALSE(Build(dir / "missing.iso"));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(writeFailed);
    const std::string text = burner.ErrorString();
    EXPECT_EQ(text, "Error opening file \\" + (dir / "src" / "gone.bin").string() + "\\");
    EXPECT_EQ(burner.ErrorNumber(), ERR_NONE);  // the text consumed the number
    EXPECT_EQ(burner.CachePosition(), 0u);  // the ring was released
    EXPECT_FALSE(burner.OperationRunning());
}

// A source that became shorter after it was added: the rest of its sectors are zeros, never
// bytes of the file streamed before it, and a warning names it.
TEST_F(StreamTest, ShrunkSourceIsPaddedWithZerosAndNamedInAWarning)
{
    ASSERT_NE(AddDiskFile("a", std::vector<std::uint8_t>(65536 + 4096, 0xAA)), nullptr);
    pFileEntry b = AddDiskFile("b", std::vector<std::uint8_t>(100000, 0xBB));
    ASSERT_NE(b, nullptr);
    burner.Prepare();
    WriteFile(dir / "src" / "b", std::vector<std::uint8_t>(10, 0xBB));
    ASSERT_TRUE(Build(dir / "short.iso"));
    EXPECT_FALSE(writeFailed);
    const auto image = ReadFile(dir / "short.iso");
    const std::size_t at = (std::size_t(burner.Files().FirstDataSector) + b->Address) * kSectorSize;
    EXPECT_TRUE(std::all_of(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + 10),
                            [](std::uint8_t x) { return x == 0xBB; }));
    EXPECT_TRUE(AllZero(image, at + 10, at + (100000 + 2047) / 2048 * 2048));
    const auto warnings = burner.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(WidePath((dir / "src" / "b").string())), std::u16string::npos);
}

// A source whose size changed after it was added, either way: a warning names it and its
// entry is marked changed, so that verification cannot pass it; one that grew keeps the bytes
// the layout holds. A source that kept its size is neither.
TEST_F(StreamTest, SourcesThatGrewOrShrankAreNamedAndMarkedChanged)
{
    const auto original = RandomBytes(100000, 7);
    pFileEntry grown = AddDiskFile("grown", original);
    pFileEntry shrunk = AddDiskFile("shrunk", original);
    pFileEntry steady = AddDiskFile("steady", original);
    ASSERT_TRUE(grown && shrunk && steady);
    burner.Prepare();
    auto longer = original;
    longer.resize(300000, 0x77);
    WriteFile(dir / "src" / "grown", longer);
    WriteFile(dir / "src" / "shrunk", std::vector<std::uint8_t>(original.begin(), original.begin() + 10));
    ASSERT_TRUE(Build(dir / "changed.iso"));
    EXPECT_FALSE(writeFailed);
    const auto image = ReadFile(dir / "changed.iso");
    const std::size_t at = (std::size_t(burner.Files().FirstDataSector) + grown->Address) * kSectorSize;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image.begin() + std::ptrdiff_t(at)));
    EXPECT_TRUE(grown->SourceChanged);
    EXPECT_TRUE(shrunk->SourceChanged);
    EXPECT_FALSE(steady->SourceChanged);
    const auto warnings = burner.TakeWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    for (const char* name : {"grown", "shrunk"})
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [&](const std::u16string& w) {
                                    return w.starts_with(WidePath((dir / "src" / name).string()) + u":");
                                }),
                  1)
            << name;
}

// A file replaced by a link after the folder was scanned fails the run, naming the file: the
// link's target (here a file outside the folder) is never read onto the disc.
TEST_F(StreamTest, SourceReplacedByALinkAfterTheScanFailsInsteadOfReadingTheTarget)
{
    WriteFile(dir / "src" / "a.bin", RandomBytes(70000, 1));
    WriteFile(dir / "src" / "b.bin", RandomBytes(5000, 2));
    WriteFile(dir / "secret", std::vector<std::uint8_t>(5000, 0x5A));
    ASSERT_NE(burner.InsertDirW(u"\\", WidePath((dir / "src").string()).c_str(), u"*.*", true, false), nullptr);
    burner.Prepare();
    std::filesystem::remove(dir / "src" / "b.bin");
    std::filesystem::create_symlink(dir / "secret", dir / "src" / "b.bin");
    Build(dir / "swapped.iso");
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner.ErrorString(), "Error opening file \\" + (dir / "src" / "b.bin").string() + "\\");
    const auto image = ReadFile(dir / "swapped.iso");
    const std::vector<std::uint8_t> secret(64, 0x5A);
    EXPECT_EQ(std::search(image.begin(), image.end(), secret.begin(), secret.end()), image.end());
}

// An entry whose size changed after the layout (a caller's bug) would make a stream that does
// not fit the volume: longer or shorter, the operation fails with its own error, once.
TEST_F(StreamTest, AStreamThatDiffersFromTheLayoutFailsTheRun)
{
    for (const std::int64_t change : {std::int64_t(4) << 20, -std::int64_t(200000)}) {
        SCOPED_TRACE(change);
        burner.ClearAll();
        doneCalls = 0;
        pFileEntry e = AddDiskFile("data", RandomBytes(300000, 5));
        ASSERT_NE(e, nullptr);
        burner.SetCacheSize(2);
        burner.Prepare();
        WriteFile(dir / "src" / "data", RandomBytes(std::size_t(300000 + change), 5));
        e->FileSize += change;
        Build(dir / "mismatch.iso");
        EXPECT_EQ(doneCalls, 1);
        EXPECT_TRUE(writeFailed);
        EXPECT_EQ(burner.ErrorNumber(), ERR_STREAM_LENGTH);
    }
}

TEST_F(StreamTest, FailedImageWriteEndsWithErrorThreeNeverSuccess)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ASSERT_NE(AddDiskFile("data", RandomBytes(300000, 4)), nullptr);
    burner.Prepare();
    const bool started = Build("/dev/full");
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(writeFailed);
    (void)started;
    EXPECT_EQ(burner.ErrorString(), "Error creating file \\/dev/full\\");
}

TEST_F(StreamTest, AbortMidBuildGivesOneFailedReportWithErrorFour)
{
    // A slow memory file keeps the stream busy long enough to abort it in the middle.
    const std::size_t size = 64 * 1024 * 1024;
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u'm';
    fd.nFileSizeLow = std::uint32_t(size);
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_NE(burner.InsertMemoryFileW(u"\\", fd,
                                       [](TObject*, TFileEntry*, std::uint32_t, void* buffer, std::uint32_t& n) {
                                           std::memset(buffer, 0x5A, n);
                                           Sleep(1);
                                       }),
              nullptr);
    burner.SetCacheSize(2);
    burner.Prepare();
    const std::u16string name = WidePath((dir / "abort.iso").string());
    ASSERT_TRUE(burner.BuildISOImageW(name.c_str()));
    ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return burner.BlocksWritten() > 0; }, std::chrono::seconds(60)));
    burner.AbortOperation();
    EXPECT_EQ(burner.ComponentStatus(), csAborting);
    ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return doneCalls > 0; }, std::chrono::seconds(60)));
    WaitIdle();
    burner.NotifyWindow()->DispatchFor(std::chrono::milliseconds(50));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner.ErrorNumber(), ERR_ABORTED);
    EXPECT_TRUE(std::filesystem::exists(dir / "abort.iso"));  // closed and left on disk
    EXPECT_LT(std::filesystem::file_size(dir / "abort.iso"), size);
}

TEST_F(StreamTest, ImageFileOutputStartsAtSectorZeroWhateverADiscWriteLeft)
{
    ASSERT_NE(AddDiskFile("x", RandomBytes(100, 5)), nullptr);
    burner.Prepare();
    TBurnerInternals::Files(burner).FirstWritableSector = 12345;
    TBurnerInternals::Files(burner).VDImageSize = 999;
    ASSERT_TRUE(Build(dir / "zero.iso"));
    EXPECT_EQ(burner.Files().FirstWritableSector, 0u);
    const auto image = ReadFile(dir / "zero.iso");
    // ECMA-119 8.4: root directory record at byte 156 of the primary descriptor, extent at +2.
    EXPECT_EQ(LE32(image, 16 * 2048 + 156 + 2), burner.Files().FileDirDescriptorExtent);
    EXPECT_EQ(LE32(image, 16 * 2048 + 80), burner.ImageSize());
}

TEST_F(StreamTest, StartErrorsLeaveNoThreadAndNoReport)
{
    // Not prepared: refused before the file is opened, so a file of that name keeps its bytes.
    ASSERT_NE(AddDiskFile("x", RandomBytes(100, 6)), nullptr);
    const auto kept = RandomBytes(5000, 7);
    WriteFile(dir / "np.iso", kept);
    EXPECT_FALSE(Build(dir / "np.iso"));
    EXPECT_EQ(burner.ErrorNumber(), ERR_NOT_PREPARED);
    EXPECT_EQ(ReadFile(dir / "np.iso"), kept);
    EXPECT_FALSE(Build(dir / "np-new.iso"));
    EXPECT_FALSE(std::filesystem::exists(dir / "np-new.iso"));
    EXPECT_FALSE(burner.BuildISOImageToHandle(TFileHandle(DuplicateHandle(1)), u"standard output"));
    EXPECT_EQ(burner.ErrorNumber(), ERR_NOT_PREPARED);
    // A folder that does not exist: error 3 naming the image file.
    burner.Prepare();
    const auto bad = dir / "no-such-folder" / "x.iso";
    EXPECT_FALSE(Build(bad));
    EXPECT_EQ(burner.ErrorStringW(), u"Error creating file \\'" + WidePath(bad.string()) + u"\\'");
    EXPECT_FALSE(burner.OperationRunning());
    EXPECT_EQ(doneCalls, 0);
}

// A block device named as the image is refused untouched: a disk or a USB stick is written only
// through a handle opened on purpose. A loop device over a file stands in for the stick.
TEST_F(StreamTest, ABlockDeviceByNameIsRefusedUntouched)
{
    const auto backing = dir / "stick.img";
    const std::vector<std::uint8_t> before(1 << 20, 0x5A);
    WriteFile(backing, before);
    const test::TShellResult attach = test::Shell("losetup -f --show " + test::Q(backing));
    if (attach.status != 0 || attach.output.rfind("/dev/loop", 0) != 0)
        GTEST_SKIP() << "no loop device here: " << attach.output;
    const std::string loop = attach.output.substr(0, attach.output.find('\n'));
    ASSERT_NE(AddDiskFile("x", RandomBytes(100, 8)), nullptr);
    burner.Prepare();
    const bool started = Build(loop);
    test::Shell("losetup -d " + loop);
    EXPECT_FALSE(started);
    EXPECT_EQ(burner.SystemErrorCode(), EPERM);
    EXPECT_EQ(burner.ErrorNumber(), ERR_CREATING_FILE);
    EXPECT_EQ(ReadFile(backing), before);
}

// Removes the kernel-copy seam when a test ends, whatever happened.
struct KernelCopyHook {
    explicit KernelCopyHook(TKernelCopyHook hook) { SetKernelCopyHookForTest(std::move(hook)); }
    ~KernelCopyHook() { SetKernelCopyHookForTest({}); }
    KernelCopyHook(const KernelCopyHook&) = delete;
    KernelCopyHook& operator=(const KernelCopyHook&) = delete;
};

// Checks that every disk file lands at its sector with its bytes and zero padding, in an image
// of TotalImageSize sectors whose progress reached the end.
void ExpectFilesInImage(TDiscBurner& burner, const std::vector<std::uint8_t>& image,
                        const std::vector<pFileEntry>& entries, const std::vector<std::vector<std::uint8_t>>& contents)
{
    ASSERT_EQ(image.size(), std::size_t(burner.ImageSize()) * kSectorSize);
    EXPECT_EQ(burner.BlocksWritten(), burner.ImageSize());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = (std::size_t(burner.Files().FirstDataSector) + entries[i]->Address) * kSectorSize;
        const std::size_t size = contents[i].size();
        ASSERT_LE(at + size, image.size());
        EXPECT_TRUE(std::equal(contents[i].begin(), contents[i].end(), image.begin() + std::ptrdiff_t(at))) << "file " << i;
        EXPECT_TRUE(AllZero(image, at + size, at + (size + kSectorSize - 1) / kSectorSize * kSectorSize)) << "file " << i;
    }
}

// Large sources go from source to image by a kernel copy of whole packets; when the kernel
// refuses (another file system, an old kernel), at once or half-way through a file and
// anywhere inside a packet, the ordinary path takes over without a gap. A sparse source reads
// as its zeros. Every case gives the same file bytes, a full image and full progress, with a
// small ring so that the producer waits on it between copies.
TEST_F(StreamTest, KernelCopyRefusedAnywhereFallsBackWithoutAGap)
{
    struct Case { const char* what; std::int64_t allow; } cases[] = {
        {"kernel copy allowed", -1},
        {"refused from the start", 0},
        {"refused inside a packet", 300000},
        {"refused in the second chunk", 8 * 1024 * 1024 + 5 * 2048 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        burner.SetJolietFileSystem(true);
        burner.SetUDFBridge(true);
        burner.SetCacheSize(2);
        std::vector<std::vector<std::uint8_t>> contents;
        std::vector<pFileEntry> entries;
        const std::size_t sizes[] = {3000, 1536 * 1024 + 123, 9 * 1024 * 1024 + 4095, 700000};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            contents.push_back(RandomBytes(sizes[i], std::uint32_t(40 + i)));
            entries.push_back(AddDiskFile("k" + std::to_string(i), contents.back()));
        }
        // A sparse source: data, a hole of several packets, data at the end.
        std::vector<std::uint8_t> sparse(3 * 1024 * 1024 + 777, 0);
        std::fill_n(sparse.begin(), 5000, 0x11);
        std::fill(sparse.end() - 6000, sparse.end(), 0x22);
        {
            std::ofstream out(dir / "src" / "sparse", std::ios::binary);
            out.write(reinterpret_cast<const char*>(sparse.data()), 5000);
            out.seekp(std::streamoff(sparse.size() - 6000));
            out.write(reinterpret_cast<const char*>(sparse.data() + sparse.size() - 6000), 6000);
        }
        contents.push_back(sparse);
        entries.push_back(burner.InsertFileW(u"\\", WidePath((dir / "src" / "sparse").string()).c_str()));
        for (pFileEntry e : entries)
            ASSERT_NE(e, nullptr);
        burner.Prepare();

        std::atomic<std::int64_t> copied{0};
        std::atomic<int> refusals{0};
        KernelCopyHook hook([&](std::int64_t length) -> std::int64_t {
            if (c.allow < 0) {
                copied += length;
                return length;
            }
            const std::int64_t n = std::min(length, std::max<std::int64_t>(c.allow - copied, 0));
            copied += n;
            if (n == 0)
                ++refusals;
            return n;
        });
        ASSERT_TRUE(Build(dir / "copy.iso"));
        EXPECT_EQ(doneCalls, 1);
        EXPECT_FALSE(writeFailed) << burner.ErrorString();
        EXPECT_TRUE(burner.TakeWarnings().empty());
        ExpectFilesInImage(burner, ReadFile(dir / "copy.iso"), entries, contents);
        if (c.allow < 0) {
            EXPECT_GT(copied.load(), 9 * 1024 * 1024);  // the large sources took the kernel path
        } else {
            EXPECT_EQ(refusals.load(), 1);  // refused once, then never asked again
        }
    }
}

// A source that shrinks while the kernel copies it: the missing bytes become zeros and a
// warning names the file, as on the ordinary path; the files after it keep their bytes.
TEST_F(StreamTest, SourceShrinkingDuringTheKernelCopyIsPaddedWithZerosAndNamed)
{
    const auto big = RandomBytes(4 * 1024 * 1024, 50);
    const auto after = RandomBytes(2 * 1024 * 1024 + 99, 51);
    pFileEntry a = AddDiskFile("shrinks", big);
    pFileEntry b = AddDiskFile("after", after);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    burner.Prepare();
    const std::size_t kept = 1000000;
    const auto source = dir / "src" / "shrinks";
    std::atomic<int> calls{0};
    KernelCopyHook hook([&](std::int64_t length) -> std::int64_t {
        if (calls++ == 0)
            std::filesystem::resize_file(source, kept);
        return length;
    });
    ASSERT_TRUE(Build(dir / "shrink.iso"));
    EXPECT_FALSE(writeFailed) << burner.ErrorString();
    EXPECT_GE(calls.load(), 1);
    auto expected = big;
    expected.resize(kept);  // what is left of the source, then zeros to its planned size
    expected.resize(big.size(), 0);
    ExpectFilesInImage(burner, ReadFile(dir / "shrink.iso"), {a, b}, {expected, after});
    const auto warnings = burner.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(WidePath(source.string())), std::u16string::npos);
}

// Kernel-copied data counts against the ring like data that went through it: the producer
// never runs further ahead of the writer's progress than the ring holds (plus a run in the
// writer's hands), so the writer starts early and progress and Ctrl-C stay prompt.
TEST_F(StreamTest, KernelCopyStaysWithinTheRingBound)
{
    ASSERT_NE(AddDiskFile("large", std::vector<std::uint8_t>(24 * 1024 * 1024, 0x5C)), nullptr);
    burner.SetCacheSize(2);
    burner.Prepare();
    std::int64_t copied = 0;
    std::int64_t ahead = 0;
    KernelCopyHook hook([&](std::int64_t length) -> std::int64_t {
        copied += length;
        ahead = std::max(ahead, copied - std::int64_t(burner.BlocksWritten()) * kSectorSize);
        return length;
    });
    ASSERT_TRUE(Build(dir / "bound.iso"));
    EXPECT_FALSE(writeFailed) << burner.ErrorString();
    EXPECT_GT(copied, 16 * 1024 * 1024);
    EXPECT_LT(ahead, 2 * 1024 * 1024 + 2 * 64 * std::int64_t(kPacketSize));
}

// Ctrl-C during a kernel copy ends the run as before: one failed report with error four.
TEST_F(StreamTest, AbortDuringTheKernelCopyGivesOneFailedReport)
{
    ASSERT_NE(AddDiskFile("large", std::vector<std::uint8_t>(24 * 1024 * 1024, 0x5A)), nullptr);
    burner.Prepare();
    KernelCopyHook hook([this](std::int64_t length) -> std::int64_t {
        burner.AbortOperation();
        return length;
    });
    const std::u16string name = WidePath((dir / "abort-copy.iso").string());
    if (burner.BuildISOImageW(name.c_str())) {
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return doneCalls > 0; }, std::chrono::seconds(60)));
    }
    WaitIdle();
    burner.NotifyWindow()->DispatchFor(std::chrono::milliseconds(50));
    // Whether the abort came before the writer started or after, the run ends once, failed.
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner.ErrorNumber(), ERR_ABORTED);
    EXPECT_LT(burner.BlocksWritten(), burner.ImageSize());
}

// An output that cannot seek (a pipe) takes the image in order, without kernel copies, and
// gets the same bytes.
TEST_F(StreamTest, ImageToAPipeArrivesWhole)
{
    const auto data = RandomBytes(3 * 1024 * 1024 + 5, 53);
    pFileEntry e = AddDiskFile("piped", data);
    ASSERT_NE(e, nullptr);
    burner.Prepare();
    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
            received.insert(received.end(), chunk, chunk + n);
        close(fd);
    });
    const bool built = Build(fifo);
    reader.join();
    ASSERT_TRUE(built);
    EXPECT_FALSE(writeFailed) << burner.ErrorString();
    ExpectFilesInImage(burner, received, {e}, {data});
}

// Image-file mode: an existing image is copied through the ring unchanged, every piece a packet;
// the last one is short, and its partial last sector goes out whole, padded with zeros.
TEST(PacketRing, ImageFileModePadsThePartialLastSector)
{
    const test::TScratchDir scratch("kav-ring");
    const auto path = scratch / "image.bin";
    const auto bytes = RandomBytes(2 * 65536 + 5000, 9);
    WriteFile(path, bytes);
    TCDFiles cd;
    cd.BurnISOImage = true;
    cd.ISOImage = OpenFileForRead(path.string());
    ASSERT_NE(cd.ISOImage, kInvalidHandle);
    TOperationRun run(cd);
    run.Ring.tmpBuffer1 = std::make_unique<std::uint8_t[]>(kPacketSize);
    auto owned = std::make_unique<TCacheThread>(run);
    TCacheThread& producer = *owned;
    run.Start(std::move(owned));
    while (!producer.CanStart())  // as the launcher does before it starts the consumer
        Sleep(1);
    std::vector<std::int32_t> sizes;
    std::vector<std::uint8_t> copy;
    for (;;) {
        const std::int32_t n = GetFirst(run.Ring, cd);
        if (n == 0)
            break;
        if (n < 0) {
            WaitForPacket(run.Ring, std::chrono::milliseconds(10));
            continue;
        }
        sizes.push_back(n);
        copy.insert(copy.end(), run.Ring.tmpBuffer1.get(), run.Ring.tmpBuffer1.get() + n);
    }
    run.Join();
    EXPECT_TRUE(run.Ring.CacheThreadTerminated.load());
    EXPECT_EQ(cd.ISOImage, kInvalidHandle);
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{65536, 65536, 6144}));
    auto padded = bytes;
    padded.resize(2 * 65536 + 6144, 0);
    EXPECT_EQ(copy, padded);
    std::filesystem::remove(path);
}

TEST(PacketRing, CacheSizeFloorAndRingCapacity)
{
    TCDFiles cd;
    SetCacheSize(cd, 1024 * 1024);
    EXPECT_EQ(cd.CacheSize, 2u * 1024 * 1024);
    EXPECT_EQ(MaxPacketsOf(cd), 32);
    SetCacheSize(cd, 2097151);
    EXPECT_EQ(MaxPacketsOf(cd), 32);
    SetCacheSize(cd, 2097152 + 65535);
    EXPECT_EQ(MaxPacketsOf(cd), 32);
    SetCacheSize(cd, 0xFFF00000u);
    EXPECT_EQ(MaxPacketsOf(cd), kMaxPacketSlots - 1);  // clamped to the table
    // An image file takes a small ring whatever the cache size; burning an image file to a disc
    // keeps the whole cache.
    cd.SaveToISOImage = true;
    EXPECT_EQ(MaxPacketsOf(cd), kImageFileRingPackets);
    SetCacheSize(cd, 32 * 1024 * 1024);
    EXPECT_EQ(MaxPacketsOf(cd), kImageFileRingPackets);
    cd.BurnISOImage = true;
    EXPECT_EQ(MaxPacketsOf(cd), 512);
}

// Large files start on an even sector of the image, so that the kernel copies them page to
// page; smaller files stay packed, the padding sector is zero, and readers find every byte.
TEST_F(StreamTest, LargeFilesStartOnAnEvenSectorAndReadersAgree)
{
    const std::size_t sizes[] = {3000, (1 << 20) + 1, 2048, (1 << 20) - 1, 2048, 3 << 20, 1};
    struct Choice { bool udf; const char* sevenZip; } choices[] = {{true, "udf"}, {false, "iso"}};
    for (const Choice& c : choices) {
        SetUp();
        burner.SetJolietFileSystem(true);
        burner.SetUDFBridge(c.udf);
        std::filesystem::remove_all(dir / "src");
        std::filesystem::create_directories(dir / "src");
        std::vector<pFileEntry> entries;
        std::vector<std::vector<std::uint8_t>> contents;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            contents.push_back(RandomBytes(sizes[i], std::uint32_t(i + 10)));
            entries.push_back(AddDiskFile("f" + std::to_string(i) + ".bin", contents.back()));
            ASSERT_NE(entries.back(), nullptr);
        }
        burner.Prepare();
        const std::uint32_t first = burner.Files().FirstDataSector;
        std::uint32_t end = 0;  // relative sector after the previous file
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t at = entries[i]->Address;
            if (sizes[i] >= (1u << 20)) {
                EXPECT_EQ((first + at) % 2, 0u) << "file " << i;
                EXPECT_LE(at - end, 1u) << "file " << i;
            } else {
                EXPECT_EQ(at, end) << "file " << i;
            }
            end = at + SectorCount(std::int64_t(sizes[i]));
        }
        EXPECT_EQ(burner.Files().FilesSize, end);
        ASSERT_TRUE(Build(dir / "out.iso"));
        EXPECT_FALSE(writeFailed) << burner.ErrorString();
        const auto image = ReadFile(dir / "out.iso");
        ASSERT_EQ(image.size(), std::size_t(burner.ImageSize()) * kSectorSize);
        std::size_t previousEnd = std::size_t(first) * kSectorSize;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t at = (std::size_t(first) + entries[i]->Address) * kSectorSize;
            EXPECT_TRUE(std::equal(contents[i].begin(), contents[i].end(), image.begin() + std::ptrdiff_t(at)))
                << "file " << i;
            EXPECT_TRUE(AllZero(image, previousEnd, at)) << "before file " << i;
            previousEnd = at + sizes[i];
        }
        test::ExpectReadersAgree(dir / "out.iso", dir / "src", dir / ("read-" + std::string(c.sevenZip)), c.sevenZip);
        TearDown();
    }
}

// A tree larger than the entry tables once allowed (200,000) builds, and a reader lists every
// entry: 50 folders of 4,999 empty memory files.
TEST_F(StreamTest, TreeOfAQuarterMillionEntriesBuildsAndReadsBack)
{
    burner.SetJolietFileSystem(true);
    constexpr int kFolders = 50, kPerFolder = 4999;
    WIN32_FIND_DATAW fd{};
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    for (int d = 0; d < kFolders; ++d) {
        const std::u16string folder = WidePath("d" + std::to_string(d));
        ASSERT_NE(burner.CreateDirW(u"\\", folder.c_str()), nullptr);
        const std::u16string dest = u"\\" + folder;
        for (int f = 0; f < kPerFolder; ++f) {
            const std::u16string name = WidePath("file " + std::to_string(f) + ".txt");
            std::fill(std::begin(fd.cFileName), std::end(fd.cFileName), u'\0');
            std::copy(name.begin(), name.end(), fd.cFileName);
            ASSERT_NE(burner.InsertMemoryFileW(dest.c_str(), fd, [](TObject*, TFileEntry*, std::uint32_t, void*,
                                                                     std::uint32_t&) {}),
                      nullptr);
        }
    }
    EXPECT_EQ(burner.Files().FileCounter, 250000);
    burner.Prepare();
    ASSERT_TRUE(Build(dir / "big.iso"));
    EXPECT_FALSE(writeFailed) << burner.ErrorString();
    if (!test::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo missing";
    for (const std::string tree : {"", "-J "}) {
        const test::TShellResult listing = test::Shell("isoinfo " + tree + "-f -i " + test::Q(dir / "big.iso"));
        ASSERT_EQ(listing.status, 0) << listing.output.substr(0, 500);
        EXPECT_EQ(std::count(listing.output.begin(), listing.output.end(), '\n'), 250000) << tree;
    }
    const test::TShellResult last = test::Shell("isoinfo -J -f -i " + test::Q(dir / "big.iso") + " | grep -c '^/d49/file 4998.txt$'");
    EXPECT_EQ(last.output, "1\n");
}

}  // namespace
}  // namespace kav::testing
