// Verification against the virtual drive: an image is built, recorded onto a disc in the drive,
// and the files are read back and compared with their sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/Status.h"
#include "engine/component/DiscBurner.h"
#include "engine/ops/MD5Stream.h"
#include "platform/FindFiles.h"
#include "tests/engine/ops/BurnFixture.h"
#include "tests/support/TestSupport.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

class Verify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KAVRELLO_BIN_DIR) / "libkavrello-vdrive.so"));
        ::setenv("KAVRELLO_VDRIVE_HOME", (home / "").c_str(), 1);
        ::setenv("KAVRELLO_VDRIVE_BUSY_MS", "30", 1);
        ::setenv("KAVRELLO_DRIVE_MAP", "", 1);
        burner.ClearAll();
        burner.OnWriteDone = [this](TObject*, std::uint8_t, bool failed) {
            written = true;
            writeFailed = failed;
        };
        burner.OnVerifyDone = [this](TObject*, std::uint8_t, std::int32_t fileId, bool failed) {
            if (fileId < 0) {
                ++ends;
                anyFailed = failed;
            } else {
                results[fileId] = failed;
            }
        };
    }

    pFileEntry AddFile(const std::string& name, const std::vector<char>& bytes)
    {
        test::WriteFile(src / name, bytes);
        return burner.InsertFileW(u"\\", WidePath((src / name).string()).c_str());
    }

    // The image of the tree, recorded as the disc of a formatted DVD+RW in the virtual drive;
    // `alter` may change the image's bytes first.
    void Record(const std::function<void(std::string&)>& alter = {})
    {
        burner.Prepare();
        const fs::path image = work / "disc.iso";
        ASSERT_TRUE(burner.BuildISOImage(image.string().c_str()));
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return written && !burner.OperationRunning(); },
                                                     std::chrono::seconds(60)));
        ASSERT_FALSE(writeFailed);
        if (alter) {
            std::string bytes;
            {
                std::ifstream in(image, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            alter(bytes);
            std::ofstream(image, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        }
        const std::string tool = std::string(KAVRELLO_BIN_DIR) + "/kavrello-vdrive --home " + test::Q(home) + " ";
        ASSERT_EQ(test::Shell(tool + "remove").status, 0);
        const auto insert = test::Shell(tool + "insert --medium dvd+rw --formatted --image " + test::Q(image));
        ASSERT_EQ(insert.status, 0) << insert.output;
        ASSERT_TRUE(burner.InitializeASPI(true, "", ""));
        ASSERT_TRUE(burner.SelectDevice(0));
    }

    void RunVerify(bool stopOnMismatch, bool everyFile)
    {
        results.clear();
        ends = 0;
        ASSERT_TRUE(burner.VerifyDisc(stopOnMismatch, everyFile));
        ASSERT_TRUE(burner.NotifyWindow()->WaitUntil([this] { return ends > 0 && !burner.OperationRunning(); },
                                                     std::chrono::seconds(60)));
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(burner.ComponentStatus(), csIdle);
    }

    test::TScratchDir work{"kav-verify"};
    const fs::path home = work / "home";
    const fs::path src = work / "src";
    TComponent owner;
    TDiscBurner burner{&owner};
    bool written = false, writeFailed = false;
    std::map<std::int32_t, bool> results;
    int ends = 0;
    bool anyFailed = true;
};

// A clean disc passes every file (a 70,000-byte file is hashed over exactly its bytes, an empty
// one passes without a read); memory files are not checked; a source changed after the write
// fails, and only it.
TEST_F(Verify, EveryWrittenFileIsComparedWithItsSource)
{
    pFileEntry odd = AddFile("odd.bin", test::RandomBytes(70000, 1));
    pFileEntry big = AddFile("big.bin", test::RandomBytes(300000, 2));
    pFileEntry empty = AddFile("empty.txt", {});
    WIN32_FIND_DATAW fd{};
    fd.cFileName[0] = u'm';
    fd.nFileSizeLow = 5000;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    pFileEntry memory = burner.InsertMemoryFileW(
        u"\\", fd, [](TObject*, TFileEntry*, std::uint32_t, void* b, std::uint32_t& n) { std::memset(b, 9, n); });
    ASSERT_TRUE(odd && big && empty && memory);
    Record();

    RunVerify(false, true);
    EXPECT_FALSE(anyFailed);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_FALSE(results.at(odd->Slot));
    EXPECT_FALSE(results.at(big->Slot));
    EXPECT_FALSE(results.at(empty->Slot));
    EXPECT_EQ(results.count(memory->Slot), 0u);
    EXPECT_EQ(burner.VerifyProgress(), burner.VerifySize());
    EXPECT_EQ(burner.VerifySize(), 35u + 147u);

    // Changed after the write (digests are kept between runs, so forget them as a new run would).
    test::WriteFile(src / "odd.bin", test::RandomBytes(70000, 3));
    odd->Hash.clear();
    big->Hash.clear();
    RunVerify(false, true);
    EXPECT_TRUE(anyFailed);
    EXPECT_TRUE(results.at(odd->Slot));
    EXPECT_FALSE(results.at(big->Slot));

    // Only failed files are reported when asked so; a source that has gone fails as well.
    fs::remove(src / "big.bin");
    big->Hash.clear();
    odd->Hash.clear();
    RunVerify(false, false);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(results.at(odd->Slot));
    EXPECT_TRUE(results.at(big->Slot));
    EXPECT_EQ(burner.VerifyProgress(), burner.VerifySize());

    // StopOnMismatch ends at the first failed file; the final report still comes.
    odd->Hash.clear();
    RunVerify(true, true);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(anyFailed);
}


// A file whose bytes are on the disc but which no directory of it names (here its records in
// both trees renamed) is missing: it fails, and only it.
TEST_F(Verify, AFileTheDiscDoesNotNameFails)
{
    pFileEntry kept = AddFile("kept.bin", test::RandomBytes(5000, 1));
    pFileEntry gone = AddFile("gone.bin", test::RandomBytes(5000, 2));
    pFileEntry empty = AddFile("void.txt", {});
    ASSERT_TRUE(kept && gone && empty);
    Record([](std::string& image) {
        const auto rename = [&image](const std::string& from, const std::string& to) {
            std::size_t count = 0;
            for (std::size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1), ++count)
                image.replace(at, to.size(), to);
            return count;
        };
        // ISO 9660 (upper-cased short names) and Joliet (UCS-2, big-endian).
        EXPECT_GE(rename("GONE.BIN", "GONX.BIN"), 1u);
        EXPECT_GE(rename(std::string("\0g\0o\0n\0e", 8), std::string("\0g\0o\0n\0x", 8)), 1u);
        EXPECT_GE(rename("VOID.TXT", "VOIX.TXT"), 1u);
        EXPECT_GE(rename(std::string("\0v\0o\0i\0d", 8), std::string("\0v\0o\0i\0x", 8)), 1u);
    });
    RunVerify(false, true);
    EXPECT_TRUE(anyFailed);
    EXPECT_FALSE(results.at(kept->Slot));
    EXPECT_TRUE(results.at(gone->Slot));
    EXPECT_TRUE(results.at(empty->Slot));
}

// Sources that grew or shrank after they were added fail verification, even where a digest kept
// from before the write (identical files stored once hashes every file first) still matches
// what the disc holds; a source that kept its size passes.
TEST_F(Verify, SourcesThatChangedWhileWrittenFail)
{
    const auto original = test::RandomBytes(70000, 1);
    pFileEntry grown = AddFile("grown.bin", original);
    pFileEntry shrunk = AddFile("shrunk.bin", test::RandomBytes(70000, 2));
    pFileEntry steady = AddFile("steady.bin", test::RandomBytes(70000, 3));
    ASSERT_TRUE(grown && shrunk && steady);
    TMD5Stream md5;
    md5.Update(std::span(reinterpret_cast<const std::uint8_t*>(original.data()), original.size()));
    grown->Hash = md5.DigestString();
    auto longer = original;
    longer.resize(90000, 'x');
    test::WriteFile(src / "grown.bin", longer);
    test::WriteFile(src / "shrunk.bin", test::RandomBytes(100, 2));
    Record();

    RunVerify(false, true);
    EXPECT_TRUE(anyFailed);
    EXPECT_TRUE(results.at(grown->Slot));
    EXPECT_TRUE(results.at(shrunk->Slot));
    EXPECT_FALSE(results.at(steady->Slot));
    EXPECT_TRUE(burner.SourceChanged(grown->Slot));
    EXPECT_FALSE(burner.SourceChanged(steady->Slot));
}

// The two readers (the disc on the verify thread, the sources on its worker) against the drive
// of this process, whose faults and commands the test controls.
class VerifyReaders : public test::BurnTest {
protected:
    // Three files of `size` random bytes, f1..f3, burnt onto a blank DVD+R; their entries.
    std::vector<pFileEntry> BurnThree(std::size_t size)
    {
        const fs::path src = dir / "src";
        fs::create_directories(src);
        for (int i = 1; i <= 3; ++i)
            test::WriteFile(src / ("f" + std::to_string(i) + ".bin"), test::RandomBytes(size, unsigned(i)));
        Insert(vdrive::MediumKind::DvdPlusR);
        EXPECT_TRUE(Burn(src));
        EXPECT_FALSE(writeFailed);
        std::vector<pFileEntry> files(3);
        for (const auto& e : burner->Files().Files)
            for (std::size_t i = 0; i < files.size(); ++i)
                if (e && e->Path.ends_with(u"/f" + std::u16string(1, char16_t(u'1' + i)) + u".bin"))
                    files[i] = e.get();
        EXPECT_TRUE(std::all_of(files.begin(), files.end(), [](pFileEntry e) { return e != nullptr; }));
        // The drive reloads its tray after the write.
        for (int i = 0; i < 200 && !burner->TestUnitReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        burner->ErrorNumber();
        return files;
    }

    void RunVerify()
    {
        results.clear();
        ends = 0;
        burner->OnVerifyDone = [this](TObject*, std::uint8_t, std::int32_t fileId, bool failed) {
            if (fileId < 0) {
                ++ends;
                anyFailed = failed;
            } else {
                results[fileId] = failed;
            }
        };
        ASSERT_TRUE(burner->VerifyDisc(false, true));
        WaitFor([this] { return ends > 0 && !burner->OperationRunning(); });
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(burner->ComponentStatus(), csIdle);
    }

    std::uint32_t FirstSector(const TFileEntry& e) const
    {
        return e.Address + burner->Files().FirstDataSector + burner->Files().FirstWritableSector;
    }

    std::map<std::int32_t, bool> results;
    int ends = 0;
    bool anyFailed = false;
};

// A file that fails on one side while the other side still reads it: only that file fails,
// the files after it are paired with their own sources, and progress reaches the end. A read
// error on the disc keeps the source digest; a source that has gone leaves none.
TEST_F(VerifyReaders, AFileFailingOnOneSideFailsAloneAndProgressReachesTheEnd)
{
    const std::vector<pFileEntry> f = BurnThree(1 << 20);  // 16 pieces each
    struct TCase {
        const char* Name;
        bool DiscError;  // else the source of f2 has gone
    };
    for (const TCase c : {TCase{"disc read error", true}, TCase{"source gone", false}}) {
        SCOPED_TRACE(c.Name);
        for (const pFileEntry e : f)
            e->Hash.clear();
        vdrive::Faults faults;
        if (c.DiscError)
            faults.ReadErrorLba = FirstSector(*f[1]) + 5 * 32 + 3;
        else
            fs::remove(dir / "src" / "f2.bin");
        SetFaults(faults);
        RunVerify();
        SetFaults({});
        EXPECT_TRUE(anyFailed);
        ASSERT_EQ(results.size(), 3u);
        EXPECT_FALSE(results.at(f[0]->Slot));
        EXPECT_TRUE(results.at(f[1]->Slot));
        EXPECT_FALSE(results.at(f[2]->Slot));
        EXPECT_EQ(burner->VerifyProgress(), burner->VerifySize());
        EXPECT_EQ(burner->VerifySize(), 3u * 512u);
        EXPECT_EQ(f[1]->Hash.empty(), !c.DiscError);
    }
}

// An abort while both readers run, in the middle of the first file or right after its last
// piece came from the disc: no later file is reported, the final report comes with error 4 and
// says failed (the disc was not checked whole, even when the file reached matched), and neither
// reader is left running.
TEST_F(VerifyReaders, AbortWhileBothReadersRunEndsPromptlyAsFailedWithError4)
{
    const std::vector<pFileEntry> f = BurnThree(8 << 20);  // 128 pieces each
    for (const int read : {2, 128}) {
        SCOPED_TRACE(read);
        for (const pFileEntry e : f)
            e->Hash.clear();
        Before(mmc::READ_10, read, [this] { burner->AbortOperation(); });
        RunVerify();
        bridge.BeforeCommand = nullptr;
        EXPECT_EQ(burner->ErrorNumber(), std::uint32_t(ERR_ABORTED));
        EXPECT_TRUE(anyFailed);
        ASSERT_EQ(results.size(), 1u);
        if (read == 2) {
            EXPECT_TRUE(results.at(f[0]->Slot));
        }
        EXPECT_LT(burner->VerifyProgress(), burner->VerifySize());
        EXPECT_FALSE(burner->OperationRunning());
    }
}
}  // namespace
}  // namespace kav
