/*
 * Exercises the disc burner component on real scratch files: its defaults, the boot image checks,
 * error texts that are cleared on reading, indexed queries of the prepared tree, the add-file hook
 * and the threading of image builds. Each test builds a tree with ClearAll, InsertFile, CreateDirW
 * or InsertMemoryFileW and calls Prepare before it starts BuildISOImage. With an owner, a test
 * waits for completion through the notify window's WaitUntil, with a time limit. Without an owner,
 * it polls OperationRunning instead. Memory files whose data callbacks are slow, blocking or
 * throwing keep a run alive long enough to test destruction during a run, refusal while busy and
 * worker failures.
 */
#include <gtest/gtest.h>
#include "tests/support/BurnerInternals.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/component/DiscBurner.h"
#include "platform/FindFiles.h"
#include "tests/support/TestSupport.h"

namespace kav {
namespace {

// Gives each test its own scratch directory under a name prefix. Member order matters here: dir is
// initialised from scratch, so scratch must be declared first.
struct Scratch {
    test::TScratchDir scratch;
    const std::filesystem::path dir = scratch.Path();
    explicit Scratch(const std::string& name) : scratch("kav-comp-" + name) {}
    // Writes size bytes of 'b' and returns the path. The temporary stream closes at the end of the
    // statement, so the file is complete before the path is used.
    std::string File(const std::string& name, std::size_t size) const
    {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'b');
        return p.string();
    }
};

TEST(DiscBurner, DefaultsAndCacheSize)
{
    TComponent owner;
    TDiscBurner burner(&owner);
    EXPECT_TRUE(burner.JolietFileSystem());
    EXPECT_FALSE(burner.UDFBridge());
    EXPECT_FALSE(burner.ISO9660v1999FS());
    EXPECT_FALSE(burner.ReplaceFile());
    EXPECT_EQ(burner.CacheSize(), 32u);
    EXPECT_EQ(burner.BootImage(), "");
    EXPECT_EQ(burner.Version(), "Kavrello 0.2");
    // With an owner, the component has a notify window and the file list's hWNDFE holds the same
    // pointer. Without an owner, both are null, as checked below.
    EXPECT_NE(burner.NotifyWindow(), nullptr);
    EXPECT_EQ(burner.Files().hWNDFE, burner.NotifyWindow());
    // A request of 1 comes back as 2, while 64 is kept as asked.
    burner.SetCacheSize(1);
    EXPECT_EQ(burner.CacheSize(), 2u);
    burner.SetCacheSize(64);
    EXPECT_EQ(burner.CacheSize(), 64u);

    TDiscBurner ownerless(nullptr);
    EXPECT_EQ(ownerless.NotifyWindow(), nullptr);
    EXPECT_EQ(ownerless.Files().hWNDFE, nullptr);
}

TEST(DiscBurner, BootImageAcceptsOnlyTheBootSizes)
{
    Scratch s("boot");
    TDiscBurner burner(nullptr);
    burner.ClearAll();
    // A file of 1474560 bytes is taken and its size is stored in the file list. A 1000-byte file
    // or a missing path is refused and leaves the previous image in place, and an empty path
    // clears it.
    const std::string floppy = s.File("floppy.img", 1474560);
    burner.SetBootImage(floppy);
    EXPECT_EQ(burner.BootImage(), floppy);
    EXPECT_EQ(burner.Files().BootImageSize, 1474560);
    burner.SetBootImage(s.File("small.img", 1000));
    EXPECT_EQ(burner.BootImage(), floppy);
    burner.SetBootImage((s.dir / "missing.img").string());
    EXPECT_EQ(burner.BootImage(), floppy);
    burner.SetBootImage("");
    EXPECT_EQ(burner.BootImage(), "");
}

TEST(DiscBurner, ErrorNumbersAndTextsAreReadOnceAndWordedExactly)
{
    TDiscBurner burner(nullptr);
    EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!");
    EXPECT_EQ(burner.ErrorStringW(), u"Unknown/No Error!");

    const std::u16string name = u"/tmp/x y.bin";
    SetErrorFileName(TBurnerInternals::Files(burner), name);
    // The narrow and wide texts differ for the file-name errors: the wide form keeps quote marks
    // around the name, and for 9216 it has a quote before the number.
    struct Row { std::uint32_t n; const char* narrow; const char16_t* wide; } rows[] = {
        {1, "Data not prepared ", u"Data not prepared"},
        {2, "Error opening file \\/tmp/x y.bin\\", u"Error opening file \\'/tmp/x y.bin\\'"},
        {3, "Error creating file \\/tmp/x y.bin\\", u"Error creating file \\'/tmp/x y.bin\\'"},
        {4, "Aborted by user", u"Aborted by user"},
        {5, "Another operation is already running", u"Another operation is already running"},
        {6, "Stream length differs from the layout", u"Stream length differs from the layout"},
        {7, "Internal error in a worker thread", u"Internal error in a worker thread"},
        {11, "Test write not possible: this disc or drive would record for real; nothing was written",
         u"Test write not possible: this disc or drive would record for real; nothing was written"},
        {12, "The disc was changed", u"The disc was changed"},
        {15, "Not an image file \\/tmp/x y.bin\\", u"Not an image file \\'/tmp/x y.bin\\'"},
        {9216, "Hardware Error 9216", u"Hardware Error \\'9216"},
    };
    for (const Row& r : rows) {
        // Every read of ErrorString, ErrorStringW or ErrorNumber clears the stored number. So the
        // number is stored again before each read, and a second read gives the no-error text or 0.
        TBurnerInternals::Files(burner).ErrorNumber.store(r.n);
        EXPECT_EQ(burner.ErrorString(), r.narrow);
        EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!");  // consumed
        TBurnerInternals::Files(burner).ErrorNumber.store(r.n);
        EXPECT_EQ(burner.ErrorStringW(), r.wide);
        TBurnerInternals::Files(burner).ErrorNumber.store(r.n);
        EXPECT_EQ(burner.ErrorNumber(), r.n);
        EXPECT_EQ(burner.ErrorNumber(), 0u);
    }
    // With an empty file name, the file errors end after their fixed words, with no name part.
    SetErrorFileName(TBurnerInternals::Files(burner), u"");
    TBurnerInternals::Files(burner).ErrorNumber.store(3);
    EXPECT_EQ(burner.ErrorString(), "Error creating file");
    TBurnerInternals::Files(burner).ErrorNumber.store(3);
    EXPECT_EQ(burner.ErrorStringW(), u"Error creating file");
    TBurnerInternals::Files(burner).ErrorNumber.store(2);
    EXPECT_EQ(burner.ErrorString(), "Error opening file");

    // Texts longer than the message buffers are cut (256 narrow bytes, 258 wide units).
    const std::u16string longName(600, u'n');
    SetErrorFileName(TBurnerInternals::Files(burner), longName);
    TBurnerInternals::Files(burner).ErrorNumber.store(2);
    EXPECT_EQ(burner.ErrorString().size(), 256u);
    TBurnerInternals::Files(burner).ErrorNumber.store(2);
    EXPECT_EQ(burner.ErrorStringW().size(), 258u);
    SetErrorFileName(TBurnerInternals::Files(burner), u"");
}

TEST(DiscBurner, QueriesByIndexAndTheirOutOfRangeResults)
{
    Scratch s("queries");
    TComponent owner;
    TDiscBurner burner(&owner);
    burner.ClearAll();
    const std::string file = s.File("data.bin", 5000);
    // The tree holds the folder Music and one 5000-byte file in the root. After Prepare, the
    // folder is at index 0 and the file at index 1.
    ASSERT_NE(burner.CreateDirW(u"\\", u"Music"), nullptr);
    ASSERT_NE(burner.InsertFile("\\", file.c_str()), nullptr);
    burner.Prepare();
    ASSERT_EQ(burner.FilesCount(), 2u);
    // DirCount counts the root as well: DirName(0) is the root's empty name and DirName(1) is
    // Music.
    EXPECT_EQ(burner.DirCount(), 2u);
    EXPECT_TRUE(burner.IsDirectory(0));
    EXPECT_EQ(burner.FileSize(0), 0);
    EXPECT_EQ(burner.FileName(0), u"Music");
    EXPECT_EQ(burner.SourcePath(1), WidePath(file));
    EXPECT_EQ(burner.FileSize(1), 5000);
    EXPECT_EQ(burner.FileAddress(1), 0);
    EXPECT_FALSE(burner.ShortFileName(1).empty());
    EXPECT_EQ(burner.DirName(0), u"");
    EXPECT_EQ(burner.DirName(1), u"Music");
    EXPECT_EQ(burner.DestinationPath(1), u"");
    // The count is cast to a signed index so the same value tests the past-the-end case. There
    // each query returns its empty form (empty text, -1 or false), as it does for index -1.
    const auto n = std::int32_t(burner.FilesCount());
    EXPECT_EQ(burner.FileName(n), u"");
    EXPECT_EQ(burner.FileAddress(n), -1);
    EXPECT_EQ(burner.FileSize(-1), -1);
    EXPECT_FALSE(burner.IsDirectory(n));
    EXPECT_EQ(burner.SourcePath(n), u"");
    EXPECT_EQ(burner.DirName(99), u"");
    // FindFile takes a folder and a name and returns the entry's index, or -1 when nothing
    // matches.
    EXPECT_EQ(burner.FindFile("\\", "data.bin"), 1);
    EXPECT_EQ(burner.FindFile("\\", "nothing"), -1);
}

TEST(DiscBurner, OnAddFileIsHandedToTheTree)
{
    Scratch s("addfile");
    TDiscBurner burner(nullptr);
    burner.ClearAll();
    int seen = 0;
    // The hook is called once per inserted file. Setting Skip keeps the file out of the tree, so
    // the count stays 0 even though InsertFile was called.
    burner.OnAddFile = [&](TObject*, const char16_t*, WIN32_FIND_DATAW&, bool& Skip) {
        ++seen;
        Skip = true;
    };
    burner.InsertFile("\\", s.File("skipped.bin", 10).c_str());
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(burner.FilesCount(), 0u);
}

// Without an owner there is no queue: OnWriteDone comes on the writer thread, with the writer
// as Sender.
TEST(DiscBurner, WithoutOwnerOnWriteDoneRunsOnTheWriterThread)
{
    Scratch s("ownerless");
    TDiscBurner burner(nullptr);
    burner.ClearAll();
    ASSERT_NE(burner.InsertFile("\\", s.File("f.bin", 100000).c_str()), nullptr);
    burner.Prepare();
    // The callback runs on another thread, so everything it writes is atomic.
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false}, failed{true};
    std::atomic<TObject*> sender{nullptr};
    const auto me = std::this_thread::get_id();
    burner.OnWriteDone = [&](TObject* Sender, std::uint8_t, bool WriteFailed) {
        otherThread = std::this_thread::get_id() != me;
        sender = Sender;
        failed = WriteFailed;
        calls.fetch_add(1);
    };
    ASSERT_TRUE(burner.BuildISOImage((s.dir / "out.iso").string().c_str()));
    // Waits for both the callback and the end of the run, so the checks below do not race the
    // writer's last steps.
    while (calls.load() == 0 || burner.OperationRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(otherThread.load());
    EXPECT_FALSE(failed.load());
    // Sender is the writer object: neither the component nor null.
    EXPECT_NE(sender.load(), &burner);
    EXPECT_NE(sender.load(), nullptr);
}

// Destroying the component while an operation runs stops it first instead of leaving a thread
// working on freed state. The incomplete image file it created goes; a FIFO or a device node
// named as the image belongs to the system and stays what it was.
TEST(DiscBurner, DestroyingTheComponentStopsARunningOperation)
{
    Scratch s("destroy");
    const auto fifo = s.dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto node = s.dir / "null";
    // Making a character node needs root; without it, that row is skipped.
    const bool haveNode = mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as root only
    const struct {
        std::filesystem::path image;
        std::filesystem::file_type after;
    } rows[] = {
        {s.dir / "big.iso", std::filesystem::file_type::not_found},
        {fifo, std::filesystem::file_type::fifo},
        {node, std::filesystem::file_type::character},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image.string());
        if (row.image == node && !haveNode)
            continue;
        TComponent owner;
        auto burner = std::make_unique<TDiscBurner>(&owner);
        burner->ClearAll();
        WIN32_FIND_DATAW fd{};
        fd.cFileName[0] = u'm';
        // A 512 MiB memory file filled with ones keeps the run going long after it starts, so
        // reset finds it still running.
        fd.nFileSizeLow = 512u * 1024 * 1024;
        fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        ASSERT_NE(burner->InsertMemoryFileW(u"\\", fd,
                                            [](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) {
                                                std::memset(b, 1, n);
                                            }),
                  nullptr);
        burner->SetCacheSize(2);
        burner->Prepare();
        // The FIFO's reader takes whatever comes until the writer closes it.
        std::thread reader;
        // Opening a FIFO for writing waits for a reader, so a reader thread drains it until the
        // writer closes its end.
        if (row.image == fifo)
            reader = std::thread([&fifo] {
                std::ifstream in(fifo, std::ios::binary);
                std::vector<char> chunk(65536);
                while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
                }
            });
        const bool started = burner->BuildISOImage(row.image.string().c_str());
        EXPECT_TRUE(started);
        EXPECT_TRUE(burner->OperationRunning());
        const auto before = std::chrono::steady_clock::now();
        burner.reset();
        // The abort is seen within a packet; generous for a loaded sanitizer run.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
        if (reader.joinable()) {
            // If the build did not start, the reader is still waiting in its open. A non-blocking
            // write open followed by a close lets that open return; the reader then reads end of
            // file and finishes.
            if (!started)  // let the reader's open return
                close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            reader.join();
        }
        // symlink_status reads the entry itself, so a regular image must be gone while the FIFO
        // and the node keep their type.
        EXPECT_EQ(std::filesystem::symlink_status(row.image).type(), row.after);
    }
}

// While an operation runs, a second one, a tree change or a drive command is refused with its
// own error and leaves the running one alone; once it has ended, the next starts at once, even
// from the done event.
TEST(DiscBurner, OneOperationAtATime)
{
    Scratch s("busy");
    TComponent owner;
    TDiscBurner burner(&owner);
    burner.ClearAll();
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u'm';
    fd.nFileSizeLow = 64u * 1024 * 1024;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    std::atomic<bool> release{false};
    // The data callback blocks until release is set 300 ms later, which keeps the first run in
    // progress while the refusals below are tried.
    ASSERT_NE(burner.InsertMemoryFileW(u"\\", fd,
                                       [&](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) {
                                           while (!release.load())
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           std::memset(b, 2, n);
                                       }),
              nullptr);
    burner.SetCacheSize(2);
    burner.Prepare();
    int done = 0;
    bool failed = true;
    bool secondStarted = false;
    // The first done event starts the second build from inside the callback. failed keeps the
    // result of the last run.
    burner.OnWriteDone = [&](TObject*, std::uint8_t, bool WriteFailed) {
        if (++done == 1)
            secondStarted = burner.BuildISOImage((s.dir / "second.iso").string().c_str());
        failed = WriteFailed;
    };
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.store(true);
    });
    // The producer is held inside the callback, so the first ring never fills: the launch waits.
    // Everything asked for meanwhile comes from this thread's queue dispatching, so ask now.
    EXPECT_TRUE(burner.BuildISOImage((s.dir / "first.iso").string().c_str()));
    releaser.join();
    // The first 64 MiB run is still going, so a third build, an insert and ClearAll are each
    // refused with ERR_BUSY. ErrorNumber clears the number on reading, so each refusal must set it
    // anew.
    EXPECT_FALSE(burner.BuildISOImage((s.dir / "third.iso").string().c_str()));
    EXPECT_EQ(burner.ErrorNumber(), ERR_BUSY);
    EXPECT_EQ(burner.InsertFile("\\", s.File("late.bin", 10).c_str()), nullptr);
    EXPECT_EQ(burner.ErrorNumber(), ERR_BUSY);
    burner.ClearAll();
    EXPECT_EQ(burner.ErrorNumber(), ERR_BUSY);
    ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([&] { return done == 2 && !burner.OperationRunning(); },
                                                 std::chrono::seconds(60)));
    EXPECT_TRUE(secondStarted);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "third.iso"));
    // ClearAll was refused, so the second build wrote the same tree and its image matches the
    // first in size. The refused third build made no file.
    EXPECT_EQ(std::filesystem::file_size(s.dir / "second.iso"), std::filesystem::file_size(s.dir / "first.iso"));
}

// A data callback that throws ends the run as failed with its own error, once; the process lives.
TEST(DiscBurner, AWorkerExceptionFailsTheRun)
{
    Scratch s("throw");
    TComponent owner;
    TDiscBurner burner(&owner);
    burner.ClearAll();
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u't';
    fd.nFileSizeLow = 8u * 1024 * 1024;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_NE(burner.InsertMemoryFileW(u"\\", fd,
                                       [](TObject*, TFileEntry*, std::uint32_t position, void* b, std::uint32_t& n) {
                                           // The callback supplies data up to 4 MiB of the 8 MiB
                                           // file and then throws, so the run fails midway.
                                           if (position >= 4u * 1024 * 1024)
                                               throw std::runtime_error("source went away");
                                           std::memset(b, 3, n);
                                       }),
              nullptr);
    burner.SetCacheSize(2);
    burner.Prepare();
    int done = 0;
    // failed starts false, so only a failing done event can make it true.
    bool failed = false;
    burner.OnWriteDone = [&](TObject*, std::uint8_t, bool WriteFailed) {
        ++done;
        failed = WriteFailed;
    };
    burner.BuildISOImage((s.dir / "t.iso").string().c_str());
    ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([&] { return done > 0 && !burner.OperationRunning(); },
                                                 std::chrono::seconds(60)));
    // The run reports done exactly once, as failed, and the stored error is ERR_INTERNAL.
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(burner.ErrorNumber(), ERR_INTERNAL);
}

}  // namespace
}  // namespace kav
