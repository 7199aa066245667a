// Identical files stored once: which files become references, what is read, what is saved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "engine/component/DiscBurner.h"
#include "platform/FindFiles.h"
#include "tests/support/TestSupport.h"

namespace kav {
namespace {

class SmartReferences : public ::testing::Test {
protected:
    SmartReferences()
    {
        burner.ClearAll();
        burner.OnGenerateSmartReferencesDone = [this](TObject*, bool Failed, std::int32_t CanSaveBytes) {
            ++reports;
            failed = Failed;
            saved = CanSaveBytes;
        };
    }

    // A memory file of `size` bytes whose every byte is `fill`; its reads are counted by name.
    pFileEntry Add(const std::u16string& name, std::uint32_t size, std::uint8_t fill)
    {
        WIN32_FIND_DATAW fd{};
        std::copy(name.begin(), name.end(), fd.cFileName);
        fd.nFileSizeLow = size;
        fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        return burner.InsertMemoryFileW(u"\\", fd,
                                        [this, name, fill](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) {
                                            ++reads[name];
                                            std::memset(b, fill, n);
                                        });
    }

    void Run()
    {
        reports = 0;
        ASSERT_TRUE(burner.GenerateSmartReferences());
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return reports > 0 && !burner.OperationRunning(); },
                                                     std::chrono::seconds(60)));
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(burner.SmartReferencesProgress(), burner.SmartReferencesSize());
        EXPECT_EQ(burner.ComponentStatus(), csIdle);
    }

    TComponent owner;
    TDiscBurner burner{&owner};
    std::map<std::u16string, int> reads;
    int reports = 0;
    bool failed = true;
    std::int32_t saved = -1;
};

// Three identical files and one of their size with other bytes: the first in table order is
// written, the other two refer to it, the different one is written; a file alone in its size is
// never read; a second run compares nothing again.
TEST_F(SmartReferences, CopiesReferToTheFirstAndLoneSizesAreNotRead)
{
    pFileEntry a = Add(u"a", 70000, 1);
    pFileEntry b = Add(u"b", 70000, 1);
    pFileEntry c = Add(u"c", 70000, 2);
    pFileEntry d = Add(u"d", 70000, 1);
    pFileEntry lone = Add(u"lone", 12345, 1);
    ASSERT_TRUE(a && b && c && d && lone);
    Run();
    EXPECT_FALSE(failed);
    EXPECT_EQ(a->ReferenceEntry, nullptr);
    EXPECT_EQ(b->ReferenceEntry, a);
    EXPECT_EQ(c->ReferenceEntry, nullptr);
    EXPECT_EQ(d->ReferenceEntry, a);
    EXPECT_EQ(lone->ReferenceEntry, nullptr);
    EXPECT_EQ(reads[u"lone"], 0);
    EXPECT_EQ(saved, 2 * 35 * 2048);  // two copies of 35 sectors
    EXPECT_EQ(burner.SmartReferencesSavedBytes(), 2 * 35 * 2048);

    reads.clear();
    Run();
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(d->ReferenceEntry, a);

    // The layout then gives a reference its target's sectors.
    burner.Prepare();
    EXPECT_EQ(b->Address, a->Address);
    EXPECT_NE(c->Address, a->Address);
}

// Equal digests are not proof: two files of one size whose digests agree but whose bytes differ
// (as a published MD5 collision pair would) are both written.
TEST_F(SmartReferences, EqualDigestsWithDifferentBytesAreBothWritten)
{
    pFileEntry x = Add(u"x", 5000, 7);
    pFileEntry y = Add(u"y", 5000, 8);
    ASSERT_TRUE(x && y);
    x->Hash = y->Hash = "00112233445566778899AABBCCDDEEFF";
    Run();
    EXPECT_EQ(y->ReferenceEntry, nullptr);
    EXPECT_EQ(x->ReferenceEntry, nullptr);
    EXPECT_EQ(saved, 0);
}

// Source files on disk take part as well, and one that can no longer be read stays written.
TEST_F(SmartReferences, SourceFilesAndAVanishedSource)
{
    const test::TScratchDir dir("kav-smartref");
    test::WriteFile(dir / "one.bin", test::RandomBytes(100000, 3));
    test::WriteFile(dir / "two.bin", test::RandomBytes(100000, 3));
    test::WriteFile(dir / "gone.bin", test::RandomBytes(100000, 3));
    pFileEntry one = burner.InsertFileW(u"\\", WidePath((dir / "one.bin").string()).c_str());
    pFileEntry two = burner.InsertFileW(u"\\", WidePath((dir / "two.bin").string()).c_str());
    pFileEntry gone = burner.InsertFileW(u"\\", WidePath((dir / "gone.bin").string()).c_str());
    ASSERT_TRUE(one && two && gone);
    std::filesystem::remove(dir / "gone.bin");
    Run();
    EXPECT_FALSE(failed);
    EXPECT_EQ(two->ReferenceEntry, one);
    EXPECT_TRUE(two->Path.empty());
    EXPECT_EQ(gone->ReferenceEntry, nullptr);
    EXPECT_FALSE(gone->Path.empty());
}

}  // namespace
}  // namespace kav
