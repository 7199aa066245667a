// Sessions added to a disc keep the files of the earlier ones (the import of the last session),
// image files written to disc and mounted, session labels, and the reader's handling of
// damaged trees. Judged by xorriso reading the exported disc at its last session.
#include <algorithm>
#include "tests/support/BurnerInternals.h"
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "engine/Status.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/WriteCommands.h"
#include "engine/ops/SessionReader.h"
#include "platform/FindFiles.h"
#include "platform/Mmc.h"
#include "platform/Text.h"
#include "tests/engine/ops/BurnFixture.h"

namespace kav::test {
namespace {

using vdrive::MediumKind;

// A tree by path with each file's size and a digest of its bytes, so that a difference prints
// short.
std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& tree)
{
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : tree)
        out[path] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
    return out;
}

struct TFsChoice {
    const char* Name;
    bool Joliet, Iso1999, Udf;
};

class ImportTest : public BurnTest {
protected:
    // Burns the folder as a new session that keeps the last session's files (on a disc that
    // holds one) and returns the session number the import used (0 when nothing was imported).
    std::int32_t BurnAppending(const fs::path& src, const TFsChoice& fsChoice, const std::string& label,
                               const std::string& bootImage = {})
    {
        burner->ClearAll();
        if (!bootImage.empty()) burner->SetBootImage(bootImage);
        burner->SetJolietFileSystem(fsChoice.Joliet);
        burner->SetISO9660v1999FS(fsChoice.Iso1999);
        burner->SetUDFBridge(fsChoice.Udf);
        burner->SetVolumeID(label);
        std::int32_t session = 0;
        if (vdrive::State(drive).DiscStatus != "blank") {
            session = burner->ImportSession(0, "\\");
            // A formatted rewritable disc never written holds nothing to keep, and says so by
            // importing nothing, not by a refusal.
            EXPECT_GE(session, 0) << burner->ErrorString();
        }
        EXPECT_TRUE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false) != nullptr);
        burner->Prepare();
        const int before = writeDone.load();
        EXPECT_TRUE(burner->Burn()) << burner->ErrorString();
        WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        return session;
    }

    // xorriso extracts the exported disc from the volume of the session that starts at `start`.
    std::map<std::string, std::string> XorrisoReads(const fs::path& image, std::uint32_t start, const std::string& tag)
    {
        const fs::path out = dir / ("x-" + tag);
        const TShellResult x = Shell("xorriso -abort_on NEVER -return_with SORRY 0 -osirrox on -load sbsector " +
                                     std::to_string(start) + " -indev " + Q(image) + " -extract / " + Q(out));
        EXPECT_EQ(x.status, 0) << x.output;
        if (!fs::exists(out)) return {};
        fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
        return Digest(ReadTree(out));
    }

    // 7-Zip extracts the UDF volume of the exported disc. It takes the anchor at sector 256 of
    // the file; a system that mounts a later session of a write-once disc takes the one at that
    // session's start + 256 instead. For such a session 7-Zip reads a copy of the disc with that
    // anchor moved to sector 256 (its tag follows it), and every other sector where the disc has
    // it; the caller keeps file data away from sector 256, which the copy gives up. Overwritable
    // media are read as they are, from block 0.
    std::map<std::string, std::string> UdfReads(const fs::path& image, std::uint32_t sessionStart, const std::string& tag)
    {
        fs::path read = image;
        if (sessionStart != 0) {
            read = dir / ("udf-view-" + tag + ".iso");
            fs::copy_file(image, read, fs::copy_options::overwrite_existing);
            std::fstream f(read, std::ios::in | std::ios::out | std::ios::binary);
            std::array<char, 2048> anchor{};
            f.seekg(std::streamoff(sessionStart + 256) * 2048);
            f.read(anchor.data(), anchor.size());
            for (int k = 0; k < 4; ++k) anchor[std::size_t(12 + k)] = char(std::uint32_t(256) >> (8 * k));
            unsigned sum = 0;
            for (int k = 0; k < 16; ++k)
                if (k != 4) sum += std::uint8_t(anchor[std::size_t(k)]);
            anchor[4] = char(sum);
            f.seekp(256 * 2048);
            f.write(anchor.data(), anchor.size());
        }
        return SevenZipReads(read, "-tUdf", "u-" + tag);
    }

    // 7-Zip extracts an image with the reader `type` chooses (empty: the one it finds first).
    std::map<std::string, std::string> SevenZipReads(const fs::path& image, const std::string& type, const std::string& tag)
    {
        const fs::path out = dir / ("7z-" + tag);
        const TShellResult x = Shell("7z x " + type + " -y -o" + Q(out) + " " + Q(image));
        EXPECT_EQ(x.status, 0) << x.output;
        if (!fs::exists(out)) return {};
        return Digest(ReadTree(out));
    }
};

constexpr bool WriteOnce(MediumKind m)
{
    return m == MediumKind::CdR || m == MediumKind::DvdPlusR || m == MediumKind::BdR;
}

// Three sessions on write-once media, three burns onto overwritable ones: after each, the last
// session shows every file of every session, byte-equal, under each file-system choice.
TEST_F(ImportTest, EverySessionKeepsTheFilesOfTheEarlierOnes)
{
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
    const MediumKind media[] = {MediumKind::CdR, MediumKind::DvdPlusR, MediumKind::BdR, MediumKind::DvdPlusRw,
                                MediumKind::BdRe};
    const TFsChoice choices[] = {{"joliet", true, false, false}, {"iso1999", false, true, false},
                                 {"joliet-udf", true, true, true}};
    int run = 0;
    for (const MediumKind medium : media) {
        for (const TFsChoice& choice : choices) {
            SCOPED_TRACE(std::string(vdrive::MediumName(medium)) + " " + choice.Name);
            Insert(medium, true);
            const fs::path expected = dir / ("expected" + std::to_string(run));
            for (int s = 1; s <= 3; ++s) {
                const fs::path src = dir / ("src" + std::to_string(run) + "-" + std::to_string(s));
                WriteFile(src / ("session " + std::to_string(s)) / "long name of a file in the session.txt",
                          RandomBytes(3000 + s, unsigned(s)));
                WriteFile(src / ("top " + std::to_string(s) + ".bin"), RandomBytes(70000 * s, unsigned(10 + s)));
                // xorriso reads an ISO 9660:1999 tree's non-ASCII names its own way: the sample
                // folder goes only where Joliet names are read.
                if (s == 1 && choice.Joliet) MakeSampleFolder(src / "sample");
                fs::copy(src, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
                const std::int32_t imported = BurnAppending(src, choice, "S" + std::to_string(s));
                const bool writeOnce = WriteOnce(medium);
                if (s > 1 && writeOnce) {
                    EXPECT_EQ(imported, s - 1);
                }
                const std::uint32_t start = writeOnce ? burner->Files().FirstWritableSector : 0;
                const std::string tag = std::to_string(run) + "-" + std::to_string(s);
                const fs::path image = Export("disc" + tag);
                EXPECT_EQ(XorrisoReads(image, start, tag), Digest(ReadTree(expected))) << "session " << s;
                if (choice.Udf && HaveTool("7z")) {
                    EXPECT_EQ(UdfReads(image, start, tag), Digest(ReadTree(expected))) << "UDF, session " << s;
                }
                EXPECT_EQ(ToUtf8(burner->ReadVolumeLabelOfDisc(0)).substr(0, 2), "S" + std::to_string(s));
            }
            ++run;
        }
    }
}

// A session burnt without UDF keeps its files below sector 257; the later sessions' UDF volumes
// (the bridge alone, then with Joliet) point at them too, and a UDF reader of the last session
// gets every file of every session, byte-equal. On overwritable media the reader goes through
// the anchor at 256 of the disc. The names are those the primary tree keeps as they are, since
// a session without Joliet hands on only those.
TEST_F(ImportTest, UdfReadersSeeEveryFileOfEverySession)
{
    if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
    const MediumKind media[] = {MediumKind::CdR, MediumKind::DvdPlusR, MediumKind::BdR, MediumKind::DvdPlusRw,
                                MediumKind::BdRe, MediumKind::DvdRam};
    const TFsChoice choices[] = {{"joliet", true, false, false}, {"udf", false, false, true},
                                 {"joliet-udf", true, true, true}};
    int run = 0;
    for (const MediumKind medium : media) {
        SCOPED_TRACE(vdrive::MediumName(medium));
        Insert(medium, true);
        const fs::path expected = dir / ("udf-expected" + std::to_string(run));
        for (int s = 1; s <= 3; ++s) {
            const std::string n = std::to_string(s);
            const fs::path src = dir / ("udf-src" + std::to_string(run) + "-" + n);
            WriteFile(src / ("S" + n) / ("FILE" + n + ".TXT"), RandomBytes(3000 + s, unsigned(s)));
            WriteFile(src / ("TOP" + n + ".BIN"), RandomBytes(s == 1 ? 20000 : 70000 * s, unsigned(10 + s)));
            fs::copy(src, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            BurnAppending(src, choices[s - 1], "U" + n);
            if (s == 1) continue;
            const std::uint32_t start = WriteOnce(medium) ? burner->Files().FirstWritableSector : 0;
            const std::string tag = "mixed" + std::to_string(run) + "-" + n;
            EXPECT_EQ(UdfReads(Export(tag), start, tag), Digest(ReadTree(expected))) << "session " << s;
        }
        ++run;
    }
}

// SessionNo 0 is the last session and the result is the session count; an earlier session can
// be chosen; a destination that does not exist imports into the root; imported files take no
// room in the new session and are not streamed again.
TEST_F(ImportTest, ChoosesTheSessionAndTheDestination)
{
    Insert(MediumKind::CdR);
    const TFsChoice joliet{"joliet", true, false, false};
    for (int s = 1; s <= 3; ++s) {
        const fs::path src = dir / ("s" + std::to_string(s));
        WriteFile(src / ("only in " + std::to_string(s) + ".txt"), RandomBytes(5000, unsigned(s)));
        BurnAppending(src, joliet, "L" + std::to_string(s));
    }
    EXPECT_EQ(ToUtf8(burner->ReadVolumeLabelOfDisc(1)).substr(0, 2), "L1");
    EXPECT_EQ(ToUtf8(burner->ReadVolumeLabelOfDisc(0)).substr(0, 2), "L3");

    burner->ClearAll();
    burner->SetJolietFileSystem(true);
    EXPECT_EQ(burner->ImportSession(0, "\\no such folder\\"), 3);
    EXPECT_GE(burner->FindFile("\\", "only in 3.txt"), 0);
    EXPECT_GE(burner->FindFile("\\", "only in 1.txt"), 0);
    EXPECT_EQ(burner->ComponentStatus(), csIdle);

    burner->ClearAll();
    ASSERT_NE(burner->CreateDir("\\", "old"), nullptr);
    EXPECT_EQ(burner->ImportSession(1, "\\old"), 1);
    const std::int64_t id = burner->FindFile("\\old\\", "only in 1.txt");
    ASSERT_GE(id, 0);
    EXPECT_EQ(burner->FindFile("\\old\\", "only in 2.txt"), -1);
    EXPECT_EQ(burner->FileSize(std::int32_t(id)), 5000);
    EXPECT_TRUE(burner->Files().Files[std::size_t(id)]->Imported);
    EXPECT_TRUE(burner->SourcePath(std::int32_t(id)).empty());
    burner->Prepare();
    EXPECT_EQ(burner->Files().FilesSize, 0u);
}

// Sessions another program wrote: xorriso adds two sessions to a CD-R, ours goes third and
// keeps both.
TEST_F(ImportTest, ReadsSessionsOtherProgramsWrote)
{
    if (!HaveTool("xorriso") || !HaveTool("genisoimage")) GTEST_SKIP() << "xorriso or genisoimage missing";
    // genisoimage -C/-M: a second session image that carries the first one's tree, as growisofs
    // would write it. The first session is a plain image burnt with BurnISOImage.
    const fs::path a = dir / "a", b = dir / "b";
    WriteFile(a / "first session file.txt", RandomBytes(4000, 1));
    WriteFile(a / "sub" / "nested.bin", RandomBytes(9000, 2));
    WriteFile(b / "second session file.txt", RandomBytes(7000, 3));
    const fs::path first = dir / "first.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -R -V ONE -o " + Q(first) + " " + Q(a)).status, 0);
    Insert(MediumKind::CdR);
    const int before = writeDone.load();
    ASSERT_TRUE(burner->BurnISOImage(first.string().c_str())) << burner->ErrorString();
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    ASSERT_FALSE(writeFailed);

    // The second session by genisoimage, continuing the first (-C last,next -M image).
    burner->ClearAll();
    ASSERT_EQ(burner->SessionsOnDisc(), 1);
    TSCSIDevice& device = TBurnerInternals::Device(*burner);
    ASSERT_TRUE(ReadTrackInformation(device, LastTrackNumber(device)));
    const std::uint32_t next = device.TrackInformation.NextWritableAddress;
    const fs::path disc = Export("after-first");
    const fs::path second = dir / "second.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -R -V TWO -C 0," + std::to_string(next) + " -M " + Q(disc) + " -o " +
                    Q(second) + " " + Q(b))
                  .status,
              0);
    std::ifstream in(second, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.resize((bytes.size() + 2047) / 2048 * 2048);
    ASSERT_TRUE(SetWriteParameters(device, false, false, mtCDR, true));
    for (std::size_t done = 0; done < bytes.size(); done += 32 * 2048) {
        const auto n = std::uint16_t(std::min<std::size_t>(32, (bytes.size() - done) / 2048));
        ASSERT_TRUE(Write10(device, next + std::uint32_t(done / 2048), n, n * 2048u,
                            reinterpret_cast<Byte*>(bytes.data() + done)));
    }
    ASSERT_TRUE(SynchronizeCache(device, false));
    ASSERT_TRUE(CloseTrackSession(device, cfCloseTrack, 2, TCompletion::Wait));
    ASSERT_TRUE(CloseTrackSession(device, cfCloseSession, 0, TCompletion::Wait));
    EXPECT_EQ(ToUtf8(burner->ReadVolumeLabelOfDisc(0)).substr(0, 3), "TWO");

    const fs::path c = dir / "c";
    WriteFile(c / "third.txt", RandomBytes(100, 4));
    EXPECT_EQ(BurnAppending(c, {"joliet", true, false, false}, "THREE"), 2);
    const fs::path expected = dir / "expected";
    for (const fs::path& p : {a, b, c}) fs::copy(p, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    EXPECT_EQ(XorrisoReads(Export("after-third"), burner->Files().FirstWritableSector, "third"), Digest(ReadTree(expected)));
}

// A DVD+RW holding another program's image, whose first files lie among the sectors the new
// volume's first packet is copied to: appending keeps their data, and ISO and UDF readers of
// the disc see the files of both. A third burn without UDF leaves no anchor of the second for
// a reader to follow.
TEST_F(ImportTest, OverwritableDiscKeepsAnotherProgramsFiles)
{
    if (!HaveTool("xorriso") || !HaveTool("genisoimage") || !HaveTool("7z"))
        GTEST_SKIP() << "xorriso, genisoimage or 7z missing";
    const fs::path a = dir / "a", b = dir / "b";
    WriteFile(a / "small.txt", RandomBytes(6, 1));  // genisoimage puts it in sector 31
    WriteFile(a / "large.bin", RandomBytes(300000, 2));
    WriteFile(b / "second.bin", RandomBytes(70000, 3));
    const fs::path image = dir / "theirs.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -R -V ONE -o " + Q(image) + " " + Q(a)).status, 0);
    Insert(MediumKind::DvdPlusRw, true);
    const int before = writeDone.load();
    ASSERT_TRUE(burner->BurnISOImage(image.string().c_str())) << burner->ErrorString();
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    ASSERT_FALSE(writeFailed);

    BurnAppending(b, {"joliet-udf", true, true, true}, "TWO");
    const fs::path expected = dir / "expected";
    for (const fs::path& p : {a, b}) fs::copy(p, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path disc = Export("both");
    EXPECT_EQ(XorrisoReads(disc, 0, "both"), Digest(ReadTree(expected)));
    EXPECT_EQ(UdfReads(disc, 0, "both"), Digest(ReadTree(expected)));

    const fs::path c = dir / "c";
    WriteFile(c / "third.bin", RandomBytes(5000, 4));
    BurnAppending(c, {"joliet", true, false, false}, "THREE");
    fs::copy(c, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    EXPECT_EQ(SevenZipReads(Export("all"), "", "all"), Digest(ReadTree(expected)));
}

// A file of 5 GiB (sparse, with data at its start, across the boundary of its two extents and
// at its end) burnt to a BD-R and imported into a second session: the new session records it
// with the same extents as the first, and xorriso reads its bytes there.
TEST_F(ImportTest, FileOfFiveGibibytesKeepsItsExtentsInTheNextSession)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "5 GiB through the ring take most of a minute under the thread checker, which the "
                    "other burns exercise the same way (normal and address builds only)";
#endif
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
    constexpr std::uint64_t k5GiB = 5ull << 30;
    const std::pair<std::uint64_t, std::vector<char>> marks[] = {
        {0, RandomBytes(4096, 1)}, {(4ull << 30) - 4096, RandomBytes(4096, 2)}, {k5GiB - 4096, RandomBytes(4096, 3)}};
    const fs::path src = dir / "huge", more = dir / "more";
    fs::create_directories(src);
    {
        std::ofstream f(src / "huge.bin", std::ios::binary);
        for (const auto& [at, bytes] : marks) {
            f.seekp(std::streamoff(at));
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
    }
    ASSERT_EQ(fs::file_size(src / "huge.bin"), k5GiB);
    WriteFile(more / "small.txt", RandomBytes(100, 4));

    Insert(MediumKind::BdR);
    const TFsChoice choice{"joliet-udf", true, true, true};
    BurnAppending(src, choice, "BIG");
    EXPECT_EQ(BurnAppending(more, choice, "MORE"), 1);
    const std::uint32_t start = burner->Files().FirstWritableSector;
    const fs::path disc = Export("big");
    const auto xorriso = [&](std::uint32_t session, const std::string& commands) {
        return Shell("xorriso -abort_on NEVER -osirrox on -load sbsector " + std::to_string(session) + " -indev " +
                     Q(disc) + " " + commands);
    };
    const auto extents = [&](std::uint32_t session) {
        std::istringstream report(xorriso(session, "-find /huge.bin -exec report_lba --").output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(report, line);)
            if (line.rfind("File data lba:", 0) == 0) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> first = extents(0);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(extents(start), first);
    EXPECT_NE(xorriso(start, "-lsdl /small.txt /huge.bin --").output.find(std::to_string(k5GiB)), std::string::npos);
    for (std::size_t k = 0; k < std::size(marks); ++k) {
        const fs::path cut = dir / ("cut" + std::to_string(k));
        const TShellResult x = xorriso(start, "-extract_cut /huge.bin " + std::to_string(marks[k].first) + " 4096 " + Q(cut));
        EXPECT_EQ(x.status, 0) << x.output;
        std::ifstream in(cut, std::ios::binary);
        EXPECT_EQ(std::vector<char>((std::istreambuf_iterator<char>(in)), {}), marks[k].second) << "at " << marks[k].first;
    }
}

// A boot image in a later session boots from that session: its catalog and image addresses
// are sectors of the disc, not of the session's image.
TEST_F(ImportTest, BootImageOfALaterSessionIsFound)
{
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
    Insert(MediumKind::CdR);
    const fs::path a = dir / "a", b = dir / "b", boot = dir / "boot.img";
    WriteFile(a / "first.txt", RandomBytes(3000, 1));
    WriteFile(b / "second.txt", RandomBytes(3000, 2));
    WriteFile(boot, RandomBytes(2048, 3));
    const TFsChoice joliet{"joliet", true, false, false};
    BurnAppending(a, joliet, "ONE");
    BurnAppending(b, joliet, "TWO", boot.string());
    const std::uint32_t start = burner->Files().FirstWritableSector;
    ASSERT_GT(start, 0u);
    const fs::path out = dir / "boot-out";
    const TShellResult x = Shell("xorriso -abort_on NEVER -osirrox on -load sbsector " + std::to_string(start) +
                                 " -indev " + Q(Export("boot")) + " -extract_boot_images " + Q(out) + "/");
    EXPECT_EQ(x.status, 0) << x.output;
    std::ifstream got(out / "eltorito_img1_bios.img", std::ios::binary), want(boot, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), {}),
              std::string((std::istreambuf_iterator<char>(want)), {}));
}

// An image file goes to the disc unchanged from sector 0, a partial last sector included
// (padded with zeros); what cannot fit, or a write-once disc that holds data, is refused
// before anything is written.
TEST_F(ImportTest, BurnsImageFilesAndRefusesWhatCannotFit)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path src = dir / "src";
    MakeSampleFolder(src);
    const fs::path image = dir / "made.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -J -R -V MADE -o " + Q(image) + " " + Q(src)).status, 0);
    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes += std::string(1000, '\x7e');  // a partial last sector
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

    Insert(MediumKind::DvdPlusR);
    int before = writeDone.load();
    ASSERT_TRUE(burner->BurnISOImageW(image.u16string().c_str())) << burner->ErrorString();
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    ASSERT_FALSE(writeFailed) << burner->ErrorString();
    EXPECT_EQ(burner->ImageSize(), (bytes.size() + 2047) / 2048);
    std::ifstream out(Export("iso"), std::ios::binary);
    std::string disc((std::istreambuf_iterator<char>(out)), {});
    ASSERT_GE(disc.size(), bytes.size() + 1048);
    EXPECT_TRUE(disc.compare(0, bytes.size(), bytes) == 0) << "the disc does not start with the image";
    EXPECT_EQ(disc.substr(bytes.size(), 1048), std::string(1048, '\0'));

    // The disc now holds data: a second image would need its sector 0.
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    EXPECT_FALSE(burner->BurnISOImageW(image.u16string().c_str()));
    EXPECT_EQ(burner->ErrorNumber(), ERR_DISC_NOT_BLANK);
    EXPECT_EQ(Count(Log(), mmc::WRITE_10), 0);

    // Larger than a CD-R (a sparse file costs no room).
    Insert(MediumKind::CdR);
    const fs::path huge = dir / "huge.iso";
    std::ofstream(huge).close();
    fs::resize_file(huge, std::uint64_t(1) << 30);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    EXPECT_FALSE(burner->BurnISOImage(huge.string().c_str()));
    EXPECT_EQ(burner->ErrorNumber(), ERR_IMAGE_TOO_LARGE);
    EXPECT_EQ(Count(Log(), mmc::WRITE_10), 0);

    EXPECT_FALSE(burner->BurnISOImage((dir / "missing.iso").string().c_str()));
    EXPECT_EQ(ToUtf8(burner->ErrorFileW()), (dir / "missing.iso").string());
    EXPECT_EQ(burner->SystemErrorCode(), ENOENT);
    EXPECT_EQ(burner->ErrorNumber(), ERR_OPENING_FILE);

    // What holds no image is refused as such, before the drive sees a command: an empty file,
    // a FIFO (reading it would block) and a device that never ends.
    const fs::path empty = dir / "empty.iso", fifo = dir / "fifo.iso";
    std::ofstream(empty).close();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& notImage : {empty, fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(notImage.string());
        EXPECT_FALSE(burner->BurnISOImage(notImage.string().c_str()));
        EXPECT_EQ(burner->ErrorNumber(), ERR_NOT_AN_IMAGE);
        EXPECT_EQ(ToUtf8(burner->ErrorFileW()), notImage.string());
    }
    EXPECT_EQ(Count(Log(), mmc::WRITE_10), 0);
    EXPECT_EQ(writeDone, 1);
}

// Mounting image files ours and genisoimage's: FindFile finds a file, FileAddress is where its
// bytes lie in the file; a primary-only image gives its 8-bit names.
TEST_F(ImportTest, MountedImagesLocateTheirFiles)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path src = dir / "src";
    WriteFile(src / "A Long Joliet Name.dat", RandomBytes(5000, 1));
    WriteFile(src / "sub" / "inner.bin", RandomBytes(70000, 2));
    // A directory of more than 65,535 bytes.
    for (int i = 0; i < 2000; ++i) WriteFile(src / "many" / ("file number " + std::to_string(i) + ".txt"), {'x'});
    const auto bytesAt = [](const fs::path& file, std::int64_t offset, std::size_t n) {
        std::ifstream in(file, std::ios::binary);
        in.seekg(offset);
        std::string s(n, '\0');
        in.read(s.data(), std::streamsize(n));
        return s;
    };
    const auto contents = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };

    const fs::path ours = dir / "ours.iso", theirs = dir / "theirs.iso", plain = dir / "plain.iso";
    burner->ClearAll();
    burner->SetJolietFileSystem(true);
    ASSERT_NE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
    burner->Prepare();
    int before = writeDone.load();
    ASSERT_TRUE(burner->BuildISOImage(ours.string().c_str()));
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    ASSERT_EQ(Shell("genisoimage -quiet -J -joliet-long -o " + Q(theirs) + " " + Q(src)).status, 0);
    ASSERT_EQ(Shell("genisoimage -quiet -o " + Q(plain) + " " + Q(src / "sub")).status, 0);

    for (const fs::path& image : {ours, theirs}) {
        SCOPED_TRACE(image.filename().string());
        burner->ClearAll();
        ASSERT_TRUE(burner->MountISOImage(image.string().c_str()));
        EXPECT_TRUE(burner->TakeWarnings().empty());
        const std::int64_t id = burner->FindFile("\\", "A Long Joliet Name.dat");
        ASSERT_GE(id, 0);
        EXPECT_EQ(burner->FileSize(std::int32_t(id)), 5000);
        EXPECT_EQ(bytesAt(image, burner->FileAddress(std::int32_t(id)), 5000),
                  contents(src / "A Long Joliet Name.dat"));
        const std::int64_t inner = burner->FindFile("\\sub\\", "inner.bin");
        ASSERT_GE(inner, 0);
        EXPECT_EQ(bytesAt(image, burner->FileAddress(std::int32_t(inner)), 70000), contents(src / "sub" / "inner.bin"));
        EXPECT_GE(burner->FindFile("\\many\\", "file number 1999.txt"), 0);
    }
    burner->ClearAll();
    ASSERT_TRUE(burner->MountISOImage(plain.string().c_str()));
    const std::int64_t id = burner->FindFile("\\", "INNER.BIN");
    ASSERT_GE(id, 0);
    EXPECT_EQ(bytesAt(plain, burner->FileAddress(std::int32_t(id)), 70000), contents(src / "sub" / "inner.bin"));

    burner->ClearAll();
    EXPECT_FALSE(burner->MountISOImage((dir / "missing.iso").string().c_str()));
    EXPECT_EQ(burner->ErrorNumber(), ERR_OPENING_FILE);
    EXPECT_EQ(ToUtf8(burner->ErrorFileW()), (dir / "missing.iso").string());
}

// A session cut short: the drive recorded the header and the first files only, while the
// volume's own size field still counts the whole image. The file whose data lies beyond what
// the drive recorded is left out with a warning naming it; the files listed after it are kept.
TEST_F(ImportTest, FilesBeyondWhatTheSessionRecordedAreLeftOut)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path src = dir / "src";
    WriteFile(src / "alate.bin", RandomBytes(100000, 1));
    WriteFile(src / "b.txt", RandomBytes(100, 2));
    WriteFile(src / "sub" / "d.txt", RandomBytes(100, 3));
    // alate.bin comes first in its folder and last in the image.
    const fs::path sortList = dir / "sort.txt", image = dir / "whole.iso", cut = dir / "cut.iso";
    std::ofstream(sortList) << (src / "b.txt").string() << " 10\n" << (src / "sub" / "d.txt").string() << " 10\n";
    ASSERT_EQ(Shell("genisoimage -quiet -J -sort " + Q(sortList) + " -o " + Q(image) + " " + Q(src)).status, 0);
    burner->ClearAll();
    ASSERT_TRUE(burner->MountISOImage(image.string().c_str()));
    const std::int64_t late = burner->FindFile("\\", "alate.bin");
    ASSERT_GE(late, 0);
    const std::int64_t lateAt = burner->FileAddress(std::int32_t(late));
    EXPECT_GT(lateAt, burner->FileAddress(std::int32_t(burner->FindFile("\\sub\\", "d.txt"))));
    fs::copy_file(image, cut);
    fs::resize_file(cut, std::uint64_t(lateAt) + 2048);  // the write stopped inside alate.bin

    Insert(MediumKind::DvdPlusR);
    const int before = writeDone.load();
    ASSERT_TRUE(burner->BurnISOImage(cut.string().c_str())) << burner->ErrorString();
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    ASSERT_FALSE(writeFailed);

    burner->ClearAll();
    EXPECT_EQ(burner->ImportSession(0, "\\"), 1);
    EXPECT_EQ(burner->FindFile("\\", "alate.bin"), -1);
    EXPECT_GE(burner->FindFile("\\", "b.txt"), 0);
    EXPECT_GE(burner->FindFile("\\sub\\", "d.txt"), 0);
    const std::vector<std::u16string> warnings = burner->TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(ToUtf8(warnings[0]).rfind("\\alate.bin: ", 0), 0u) << ToUtf8(warnings[0]);

    // The image file itself is bounded by its size alike.
    burner->ClearAll();
    ASSERT_TRUE(burner->MountISOImage(cut.string().c_str()));
    EXPECT_EQ(burner->FindFile("\\", "alate.bin"), -1);
    EXPECT_GE(burner->FindFile("\\", "b.txt"), 0);
    EXPECT_EQ(burner->TakeWarnings().size(), 1u);
}

// A burn killed mid-way leaves its session open, its tree listing files never written: that
// session is not imported (a new session would carry files of zeros), and the import says why.
// The closed session before it still is.
TEST_F(ImportTest, SessionLeftOpenByAKilledBurnIsNotImported)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path first = dir / "first", second = dir / "second", image = dir / "second.iso";
    WriteFile(first / "kept.txt", RandomBytes(3000, 1));
    WriteFile(second / "never.bin", RandomBytes(200000, 2));
    ASSERT_EQ(Shell("genisoimage -quiet -J -o " + Q(image) + " " + Q(second)).status, 0);
    std::ifstream in(image, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const struct {
        MediumKind Medium;
        TMedium Mt;
    } media[] = {{MediumKind::DvdPlusR, mtDVDPLUSR}, {MediumKind::DvdR, mtDVDR}, {MediumKind::CdR, mtCDR}};
    for (const auto& m : media) {
        SCOPED_TRACE(vdrive::MediumName(m.Medium));
        Insert(m.Medium);
        BurnAppending(first, {"joliet", true, false, false}, "FIRST");
        burner->ClearAll();
        EXPECT_EQ(burner->ImportSession(0, "\\"), 1);  // closed as a burn closes it
        // The second burn: the header and a little data written, then the program is gone.
        TSCSIDevice& device = TBurnerInternals::Device(*burner);
        ASSERT_TRUE(SetWriteParameters(device, false, false, m.Mt, true));
        if (m.Mt == mtDVDR) {
            ASSERT_TRUE(ReserveTrack(device, std::uint32_t(bytes.size() / 2048)));
        }
        ASSERT_TRUE(ReadTrackInformation(device, LastTrackNumber(device)));
        const std::uint32_t next = device.TrackInformation.NextWritableAddress;
        for (std::uint32_t k = 0; k < 2; ++k)
            ASSERT_TRUE(Write10(device, next + 16 * k, 16, 16 * 2048, reinterpret_cast<Byte*>(bytes.data()) + k * 16 * 2048));
        ASSERT_TRUE(SynchronizeCache(device, false));

        burner->ClearAll();
        EXPECT_EQ(burner->ImportSession(0, "\\"), -1);
        EXPECT_EQ(burner->ErrorNumber(), ERR_SESSION_INCOMPLETE);
        EXPECT_EQ(burner->FindFile("\\", "never.bin"), -1);
        EXPECT_EQ(burner->ImportSession(1, "\\"), 1);
        EXPECT_GE(burner->FindFile("\\", "kept.txt"), 0);
    }
}

// A primary-only disc gives its label as written, not read as UCS-2.
TEST_F(ImportTest, PrimaryOnlyDiscGivesItsLabel)
{
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", RandomBytes(10, 1));
    const fs::path image = dir / "plain.iso";
    ASSERT_EQ(Shell("genisoimage -quiet -V PLAIN_LABEL -o " + Q(image) + " " + Q(src)).status, 0);
    Insert(MediumKind::CdR);
    const int before = writeDone.load();
    ASSERT_TRUE(burner->BurnISOImage(image.string().c_str()));
    WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
    std::u16string label = burner->ReadVolumeLabelOfDisc(0);
    while (!label.empty() && label.back() == u' ') label.pop_back();
    EXPECT_EQ(ToUtf8(label), "PLAIN_LABEL");
    burner->ClearAll();
    EXPECT_EQ(burner->ImportSession(0, "\\"), 1);
    EXPECT_GE(burner->FindFile("\\", "F.TXT"), 0);
}

}  // namespace
}  // namespace kav::test
