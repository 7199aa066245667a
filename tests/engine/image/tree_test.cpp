/*
 * Tests building the image's file tree from the local file system: single files, whole folders,
 * created directories and paths, files renamed on insert, memory files and imported entries. Each
 * test works on a fresh temporary folder and a fresh TCDFiles made by the Tree fixture. Each then
 * checks the entries it gets through their long and short names, sizes, times, source paths, list
 * order and the Files and DirCounter tallies. The tests cover the duplicate and replace rules,
 * names that differ only in case, symbolic links, fifos and unreadable sources, and the limits on
 * name length and folder count. They also check what lands in Warnings and Unread for each source
 * that is left out.
 */
#include "engine/image/FileTree.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "engine/image/DiscNames.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Narrow paths are read as UTF-8; TearDown resets this and the time zone so one test's
        // settings do not reach the next.
        SetNarrowCharset("UTF-8");
        // mkdtemp fills in the XXXXXX in place, so tmpl then names the created folder.
        char tmpl[] = "/tmp/kav_tree_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        cd_ = std::make_unique<TCDFiles>();
        // The tree is emptied before each test uses it.
        ClearAll(*cd_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // A test may leave "locked" with no permissions. Restoring them lets remove_all descend,
        // and errors are ignored through ec.
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
        SetNarrowCharset({});
        SetLocalTimeZone({});
    }
    // Creates any missing parent folders, then writes data, one byte by default.
    void Write(const std::string& rel, const std::string& data = "x")
    {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << data;
    }
    // An empty rel gives the temporary root itself.
    std::string Src(const std::string& rel = {}) const { return (rel.empty() ? root_ : root_ / rel).string(); }
    // The wide form of the path, as compared against an entry's Path.
    std::u16string WSrc(const std::string& rel = {}) const { return WidePath(Src(rel)); }

    // Long names of a directory's list, in list order.
    static std::vector<std::string> List(pDirEntry d)
    {
        std::vector<std::string> out;
        // A null directory yields an empty list.
        for (pFileEntry e = d ? d->Files : nullptr; e != nullptr; e = e->NextFile) out.push_back(ToUtf8(e->LongName));
        return out;
    }
    // Looks up a directory by image path, written with backslashes.
    pDirEntry Dir(const char16_t* path) const { return FindDirByPath(*cd_, path); }

    fs::path root_;
    std::unique_ptr<TCDFiles> cd_;
};

TEST_F(Tree, InsertFileTakesNamesSizeTimeAndPath)
{
    Write("a/readme", "12345");
    Write("a/Read Me First.txt");
    ASSERT_TRUE(SetLocalTimeZone("Asia/Kolkata"));
    // Sets the modification time to 1,000,000,000 seconds after the epoch; UTIME_OMIT leaves the
    // access time alone.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, Src("a/readme").c_str(), times, 0), 0);

    // Inserting must clear Prepared, so the tree has to be prepared again before an image is
    // built.
    cd_->Prepared = true;
    const pFileEntry e = InsertFile(*cd_, "\\", Src("a/readme").c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(cd_->Prepared);
    // A name without a dot gets a trailing dot in its short name, which is why FileNameLength
    // counts 7.
    EXPECT_STREQ(e->ShortName, "readme.");
    EXPECT_EQ(e->FileNameLength, 7);
    EXPECT_EQ(e->LongName, u"readme");
    EXPECT_EQ(WindowsNameOf(*e), u"readme");
    EXPECT_EQ(e->FileNameLengthJ, 6);
    EXPECT_EQ(e->FileSize, 5);
    EXPECT_EQ(e->Path, WSrc("a/readme"));
    // The narrow insert leaves Unicode false.
    EXPECT_FALSE(e->Unicode);
    EXPECT_EQ(e->attributes, std::int32_t(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(e->DirRecord, nullptr);
    // Local time, +5:30.
    EXPECT_EQ(e->Time.wYear, 2001);
    EXPECT_EQ(e->Time.wMonth, 9);
    EXPECT_EQ(e->Time.wDay, 9);
    // The UTC time plus 5:30 gives hour 7, minute 16.
    EXPECT_EQ(e->Time.wHour, 7);
    EXPECT_EQ(e->Time.wMinute, 16);
    EXPECT_EQ(cd_->FileCounter, 1);
    // Files holds the entries in insertion order.
    EXPECT_EQ(cd_->Files[0].get(), e);

    // An empty destination means the root, as "\\" does.
    const pFileEntry w = InsertFileW(*cd_, u"", WSrc("a/Read Me First.txt").c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Unicode);
    EXPECT_STREQ(w->ShortName, "README~1.TXT");
    EXPECT_EQ(IsoIdentifier(*w, false), "README~1.TXT");
    EXPECT_EQ(JolietIdentifier(*cd_->RootDir, *w), u"Read Me First.txt");
    // Here the root's list follows insertion order, not name order.
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"readme", "Read Me First.txt"}));
}

// A folder, a missing path, a fifo, a link to itself, a missing destination, a null path and an
// over-long path are all refused, and none is counted.
TEST_F(Tree, InsertFileRefusesWhatIsNoFile)
{
    Write("dir/f.txt");
    ASSERT_EQ(mkfifo(Src("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(Src("loop").c_str(), Src("loop").c_str()), 0);
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("dir").c_str()), nullptr);
    EXPECT_EQ(InsertFileW(*cd_, u"\\", WSrc("dir").c_str()), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("missing").c_str()), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("fifo").c_str()), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("loop").c_str()), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\nowhere", Src("dir/f.txt").c_str()), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\", nullptr), nullptr);
    EXPECT_EQ(InsertFile(*cd_, "\\", std::string(600, 'a').c_str()), nullptr);  // over the narrow buffer
    EXPECT_EQ(cd_->FileCounter, 0);
}

// A second file whose name matches an existing one regardless of case returns the existing entry
// unchanged unless ReplaceFile is set.
TEST_F(Tree, DuplicateRule)
{
    Write("x/Report.txt", "first");
    Write("y/REPORT.TXT", "the second");
    const pFileEntry first = InsertFile(*cd_, "\\", Src("x/Report.txt").c_str());
    ASSERT_NE(first, nullptr);
    // Hash is set so that a replace can be seen clearing it.
    first->Hash = "abc";

    const pFileEntry again = InsertFile(*cd_, "\\", Src("y/REPORT.TXT").c_str());
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->Path, WSrc("x/Report.txt"));
    EXPECT_EQ(first->FileSize, 5);
    EXPECT_EQ(cd_->FileCounter, 1);

    Write("z.txt");
    // Adding z.txt puts another entry after the first, so the replace can be shown to keep its
    // place.
    InsertFile(*cd_, "\\", Src("z.txt").c_str());
    cd_->ReplaceFile = true;
    const pFileEntry replaced = InsertFile(*cd_, "\\", Src("y/REPORT.TXT").c_str());
    EXPECT_EQ(replaced, first);
    EXPECT_EQ(first->Path, WSrc("y/REPORT.TXT"));
    EXPECT_EQ(first->FileSize, 10);
    EXPECT_EQ(first->LongName, u"REPORT.TXT");
    // The replace takes the new long name, but the Windows name keeps the one first given.
    EXPECT_EQ(WindowsNameOf(*first), u"Report.txt");  // the name first given stays
    EXPECT_TRUE(first->Hash.empty());
    EXPECT_EQ(cd_->Files[0].get(), first);          // same place in Files and in the list
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"REPORT.TXT", "z.txt"}));
    // FindFile matches regardless of case and returns the index in Files, or -1 for no match or a
    // missing folder.
    EXPECT_EQ(FindFile(*cd_, "\\", "report.TXT"), 0);
    EXPECT_EQ(FindFile(*cd_, "\\", "z.txt"), 1);
    EXPECT_EQ(FindFile(*cd_, "\\", "nothing"), -1);
    EXPECT_EQ(FindFile(*cd_, "\\missing", "z.txt"), -1);
}

TEST_F(Tree, CreateDirAndPaths)
{
    const std::int32_t before = cd_->DirCounter;
    const pDirEntry music = CreateDir(*cd_, "\\", "Music");
    ASSERT_NE(music, nullptr);
    // The same name in another case, with "" as the root, returns the existing directory and
    // counts nothing new.
    EXPECT_EQ(CreateDir(*cd_, "", "MUSIC"), music);
    EXPECT_EQ(cd_->DirCounter, before + 1);
    // Creating a directory also adds its entry to the parent's file list.
    EXPECT_EQ(cd_->FileCounter, 1);
    EXPECT_EQ(music->Parent, cd_->RootDir);
    EXPECT_STREQ(music->ShortName, "MUSIC");

    const pDirEntry longOne = CreateDirW(*cd_, u"\\", u"AVeryLongDirectoryName");
    ASSERT_NE(longOne, nullptr);
    // The short name is the first 11 characters in upper case.
    EXPECT_STREQ(longOne->ShortName, "AVERYLONGDI");
    EXPECT_EQ(longOne->DirNameLength, 11);
    // DirNameLengthJ counts the 22 UTF-16 units.
    EXPECT_EQ(longOne->DirNameLengthJ, 22);
    // Its entry in the root: the same names, the directory bit, no dot.
    const pFileEntry entry = cd_->Files[std::size_t(FindFile(*cd_, "\\", "averylongdirectoryname"))].get();
    EXPECT_EQ(entry->DirRecord, longOne);
    EXPECT_EQ(entry->LongName, longOne->LongName);
    // The entry's short name keeps its case, while the directory's own short name is upper case.
    EXPECT_STREQ(entry->ShortName, "AVeryLongDi");
    EXPECT_EQ(entry->attributes & 0x10, 0x10);
    EXPECT_EQ(entry->FileSize, 0);

    // A path with a leading backslash is still taken relative to the given directory, here Music.
    const pDirEntry deep = CreatePath(*cd_, music, u"\\Rock\\70s\\");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(DirPathOf(*cd_, deep), u"\\Music\\Rock\\70s\\");
    EXPECT_EQ(DirPathOf(*cd_, cd_->RootDir), u"\\");
    // The lookup ignores case, a doubled leading backslash, and a missing leading or trailing
    // backslash.
    EXPECT_EQ(Dir(u"\\\\music\\ROCK\\70S\\"), deep);
    EXPECT_EQ(Dir(u"music\\rock"), deep->Parent);
    EXPECT_EQ(Dir(u"\\"), cd_->RootDir);
    EXPECT_EQ(Dir(u""), cd_->RootDir);
    EXPECT_EQ(Dir(u"\\Music\\Jazz"), nullptr);
    // An empty path returns the root, not the given directory.
    EXPECT_EQ(CreatePath(*cd_, music, u""), cd_->RootDir);

    // A file and a directory cannot share a name; paths through a file name nothing.
    Write("f.txt");
    ASSERT_NE(InsertFile(*cd_, "\\Music", Src("f.txt").c_str()), nullptr);
    EXPECT_EQ(CreateDir(*cd_, "\\Music", "F.TXT"), nullptr);
    EXPECT_EQ(Dir(u"\\Music\\f.txt"), nullptr);
    Write("Rock");
    // A file cannot take the name of the existing Rock folder either.
    EXPECT_EQ(InsertFile(*cd_, "\\Music", Src("Rock").c_str()), nullptr);

    EXPECT_EQ(CreateDir(*cd_, "\\nowhere", "x"), nullptr);
    EXPECT_EQ(CreateDir(*cd_, "\\", ""), nullptr);
    EXPECT_EQ(CreateDirW(*cd_, u"\\", std::u16string(256, u'd').c_str()), nullptr);  // longer than a Linux name
    EXPECT_EQ(CreateDir(*cd_, "\\", std::string(255, 'd').c_str()), nullptr);  // over the narrow buffer
    // A destination of 2048 backslashes is refused.
    EXPECT_EQ(CreateDirW(*cd_, std::u16string(2048, u'\\').c_str(), u"x"), nullptr);
}

TEST_F(Tree, InsertDirFiltersFilesButCreatesEveryFolder)
{
    Write("photos/a.jpg");
    Write("photos/b.txt");
    Write("photos/2023/c.JPG");
    Write("photos/2023/d.txt");
    Write("photos/2023/deep/e.jpg");
    fs::create_directories(root_ / "photos/empty");
    fs::create_directories(root_ / "photos/texts");
    Write("photos/texts/only.txt");

    // The arguments are the filter, recursion and the path-saving flag. The filter ignores case,
    // and the destination is returned.
    const pDirEntry t = InsertDir(*cd_, "\\", Src("photos").c_str(), "*.jpg", true, false);
    ASSERT_EQ(t, cd_->RootDir);
    // Folders come before files, and every folder is created even when no file in it passes the
    // filter.
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"2023", "empty", "texts", "a.jpg"}));
    EXPECT_EQ(List(Dir(u"2023")), (std::vector<std::string>{"deep", "c.JPG"}));
    EXPECT_EQ(List(Dir(u"2023\\deep")), (std::vector<std::string>{"e.jpg"}));
    EXPECT_TRUE(List(Dir(u"texts")).empty());
    EXPECT_TRUE(List(Dir(u"empty")).empty());
    // Files holds a folder's deeper levels before its own files.
    std::vector<std::string> files;
    for (std::int32_t i = 0; i < cd_->FileCounter; ++i) files.push_back(ToUtf8(cd_->Files[std::size_t(i)]->LongName));
    // Files is filled depth first: a folder's entry and everything beneath it come before the
    // parent's own files.
    EXPECT_EQ(files, (std::vector<std::string>{"2023", "deep", "e.jpg", "c.JPG", "empty", "texts", "a.jpg"}));
    // The root plus 2023, deep, empty and texts make 5.
    EXPECT_EQ(cd_->DirCounter, 5);
    // The entries' paths point at the sources.
    EXPECT_EQ(cd_->Files[2]->Path, WSrc("photos/2023/deep/e.jpg"));
    EXPECT_FALSE(cd_->Files[2]->Unicode);  // the narrow form
    EXPECT_TRUE(cd_->Warnings.empty());
    ClearAll(*cd_);
    // The wide insert marks its entries as Unicode.
    ASSERT_NE(InsertDirW(*cd_, u"\\", WSrc("photos").c_str(), u"*.jpg", false, false), nullptr);
    EXPECT_TRUE(cd_->Files[0]->Unicode);
}

TEST_F(Tree, InsertDirRecursiveAndSavePathCombinations)
{
    Write("data/2024/jan.csv");
    Write("data/2024/sub/x.csv");
    ASSERT_NE(CreateDir(*cd_, "\\", "backup"), nullptr);

    // SavePath, not recursive: the folder's path is recreated, only its files come along.
    const pDirEntry t = InsertDir(*cd_, "\\backup", Src("data/2024").c_str(), "*.*", false, true);
    ASSERT_NE(t, nullptr);
    // The saved path is the source's absolute path under the destination, with slashes turned into
    // backslashes.
    std::u16string expected = u"\\backup" + WSrc("data/2024") + u"\\";
    std::replace(expected.begin(), expected.end(), u'/', u'\\');
    EXPECT_EQ(DirPathOf(*cd_, t), expected);
    EXPECT_EQ(List(t), (std::vector<std::string>{"jan.csv"}));

    // Neither: the contents go straight into the destination, no subfolders.
    ClearAll(*cd_);
    // A trailing slash on the source is accepted.
    ASSERT_EQ(InsertDir(*cd_, "\\", (Src("data/2024") + "/").c_str(), "*.*", false, false), cd_->RootDir);
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"jan.csv"}));
    // Without recursion no folder is created, so only the root is counted.
    EXPECT_EQ(cd_->DirCounter, 1);

    // Both: the path and the whole subtree.
    ClearAll(*cd_);
    const pDirEntry both = InsertDir(*cd_, "\\", Src("data").c_str(), "*.*", true, true);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(List(both), (std::vector<std::string>{"2024"}));
    // With both flags the whole subtree sits under the recreated path.
    EXPECT_EQ(List(FindDirByPath(*cd_, DirPathOf(*cd_, both) + u"2024\\sub")), (std::vector<std::string>{"x.csv"}));

    // UNC form //server/share/rest: "rest" is recreated. On Linux "//tmp/x" is "/tmp/x".
    ClearAll(*cd_);
    Write("docs/a/paper.txt");
    // A leading "//" makes the path a UNC path: the first part is the server, the second the
    // share, and the rest is recreated.
    const std::string unc = "/" + Src("docs/a");
    // The temporary folder is /tmp/<name>: "tmp" is the server, <name> the share.
    const pDirEntry share = InsertDir(*cd_, "\\", unc.c_str(), "*.*", false, true);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(DirPathOf(*cd_, share), u"\\docs\\a\\");
    EXPECT_EQ(List(share), (std::vector<std::string>{"paper.txt"}));

    // A missing source folder is an error and creates nothing.
    ClearAll(*cd_);
    // A missing source creates nothing, not even the saved path.
    EXPECT_EQ(InsertDir(*cd_, "\\", Src("nothing/here").c_str(), "*.*", true, true), nullptr);
    EXPECT_EQ(cd_->DirCounter, 1);
    EXPECT_EQ(InsertDir(*cd_, "\\nowhere", Src("data").c_str(), "*.*", true, false), nullptr);
    // A file given as the source folder is refused.
    EXPECT_EQ(InsertDir(*cd_, "\\", Src("data/2024/jan.csv").c_str(), "*.*", true, false), nullptr);
}

TEST_F(Tree, InsertDirKeepsEveryKindOfName)
{
    const std::vector<std::string> names = {"with space.txt", "caf\xc3\xa9 cr\xc3\xa8me.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                                            "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.doc", ".dotfile",
                                            "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a.txt"};
    for (const auto& n : names) Write("src/" + n);
    std::string deep = "src";
    // Forty nested levels put the deepest file far below the source root.
    for (int i = 0; i < 40; ++i) deep += "/level" + std::to_string(i);
    Write(deep + "/bottom.txt");
    fs::create_directories(root_ / "src/empty folder");

    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", true, false), nullptr);
    for (const auto& n : names) {
        const std::int64_t i = FindFile(*cd_, "\\", n.c_str());
        ASSERT_GE(i, 0) << n;
        const TFileEntry& e = *cd_->Files[std::size_t(i)];
        EXPECT_EQ(ToUtf8(e.LongName), n);
        EXPECT_EQ(ToNarrow(e.Path), Src("src/" + n));
        // Each of these names gets a short name with a dot.
        EXPECT_NE(std::string(e.ShortName).find('.'), std::string::npos);
    }
    const TFileEntry& dot = *cd_->Files[std::size_t(FindFile(*cd_, "\\", ".dotfile"))];
    // A name starting with a dot gets the hidden attribute.
    EXPECT_EQ(dot.attributes & 0x02, 0x02);
    EXPECT_STREQ(dot.ShortName, "DOTFIL~1.");
    // Accented letters stay in the ISO name, ASCII letters go upper case.
    const TFileEntry& jp = *cd_->Files[std::size_t(FindFile(*cd_, "\\", "\xe6\x97\xa5\xe6\x9c\xac.txt"))];
    EXPECT_EQ(IsoIdentifier(jp, false), "\xe6\x97\xa5\xe6\x9c\xac.TXT");

    std::u16string imagePath;
    for (int i = 0; i < 40; ++i) imagePath += u"\\level" + FromUtf8(std::to_string(i));
    const pDirEntry bottom = Dir(imagePath.c_str());
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(List(bottom), (std::vector<std::string>{"bottom.txt"}));
    EXPECT_NE(Dir(u"empty folder"), nullptr);
    // The space is dropped and the name shortened with ~1.
    EXPECT_STREQ(Dir(u"empty folder")->ShortName, "EMPTYF~1");
}

TEST_F(Tree, AddFileEventRenamesAndSkips)
{
    Write("src/keep.txt");
    Write("src/junk.tmp");
    Write("src/old name.txt");
    Write("src/skipme/inside.txt");
    Write("src/renameme/inside.txt");
    std::vector<std::u16string> seenPaths;
    // The handler sees each source's find data before insertion; it can rename it by writing
    // cFileName or leave it out by setting skip.
    cd_->cbAddFileEvent = [&](TObject* sender, const char16_t* path, WIN32_FIND_DATAW& fd, bool& skip) {
        EXPECT_EQ(sender, nullptr);
        const std::u16string name = fd.cFileName;
        seenPaths.push_back(path != nullptr ? path : u"(nil)");
        if (name.ends_with(u".tmp") || name == u"skipme") skip = true;
        // Copies 13 units, terminator included.
        if (name == u"old name.txt") std::copy_n(u"new name.txt", 13, fd.cFileName);
        if (name == u"renameme") {
            std::copy_n(u"Renamed", 8, fd.cFileName);
            fd.dwFileAttributes = 0;  // a handler cannot turn a folder into a file
        }
    };
    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", true, false), nullptr);
    // The renamed names are used, and junk.tmp and skipme are gone.
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"Renamed", "keep.txt", "new name.txt"}));
    EXPECT_EQ(Dir(u"skipme"), nullptr);
    // The root and Renamed make 2.
    EXPECT_EQ(cd_->DirCounter, 2);  // the skipped folder is not registered at all
    const pDirEntry renamed = Dir(u"Renamed");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->LongName, u"Renamed");
    EXPECT_STREQ(renamed->ShortName, "RENAMED");  // from the changed record
    EXPECT_EQ(List(renamed), (std::vector<std::string>{"inside.txt"}));
    // Directory entries are announced with a nil path, files with their source.
    EXPECT_NE(std::find(seenPaths.begin(), seenPaths.end(), u"(nil)"), seenPaths.end());
    EXPECT_NE(std::find(seenPaths.begin(), seenPaths.end(), WSrc("src/keep.txt")), seenPaths.end());

    // A name of up to 255 units is kept whole; a longer one is refused, never left out silently.
    std::size_t length = 218;
    cd_->cbAddFileEvent = [&length](TObject*, const char16_t*, WIN32_FIND_DATAW& fd, bool&) {
        if (std::u16string(fd.cFileName) == u"keep.txt") {
            std::fill_n(fd.cFileName, length, u'k');
            fd.cFileName[length] = 0;
        }
    };
    ClearAll(*cd_);
    // The renamed name no longer ends in ".txt" but is still listed, so the filter is applied to
    // the name before the handler changes it.
    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.txt", false, false), nullptr);
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{std::string(218, 'k'), "old name.txt"}));
    length = 256;
    // The handler also runs for a single file, and 256 units makes it refuse.
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("src/keep.txt").c_str()), nullptr);
}

TEST_F(Tree, NamesThatDifferOnlyInCase)
{
    Write("src/README", "upper");
    Write("src/readme", "lower");
    Write("src/Notes.TXT");
    Write("src/notes.txt");
    Write("src/Docs/x.txt");
    Write("src/docs");
    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", true, false), nullptr);
    // A later name that differs only in case gets " (2)" before its extension, whether it is a
    // file or a folder.
    EXPECT_EQ(List(cd_->RootDir),
              (std::vector<std::string>{"Docs", "docs (2)", "Notes.TXT", "notes (2).txt", "README", "readme (2)"}));
    // One warning for each renamed source.
    EXPECT_EQ(cd_->Warnings.size(), 3u);
    const TFileEntry& lower = *cd_->Files[std::size_t(FindFile(*cd_, "\\", "readme (2)"))];
    EXPECT_EQ(ToNarrow(lower.Path), Src("src/readme"));
    EXPECT_EQ(lower.FileSize, 5);
    // Both ISO names stay distinct: the second one gets an alias.
    const TFileEntry& upper = *cd_->Files[std::size_t(FindFile(*cd_, "\\", "README"))];
    // The two short names must also differ.
    EXPECT_NE(CompareShortNames(upper.ShortName, lower.ShortName), 0);

    // Across separate calls the duplicate rule holds unchanged.
    cd_->Warnings.clear();
    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", false, false), nullptr);
    // The second scan adds nothing: six root entries plus x.txt in Docs make 7.
    EXPECT_EQ(cd_->FileCounter, 7);

    // A real "readme (2)" beside them is not taken by the renaming.
    Write("src/readme (2)");
    ClearAll(*cd_);
    ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "readme*", false, false), nullptr);
    // The real "readme (2)" keeps its name, so the renamed one moves on to "(3)".
    EXPECT_EQ(List(cd_->RootDir), (std::vector<std::string>{"README", "readme (3)", "readme (2)"}));
}

// Links inside the folder are burnt as their targets' content, read from the target itself;
// links leading outside are left out unless followed; dangling and looping links, fifos and
// links back into the folders being added are left out; every one left out is named.
TEST_F(Tree, LinksLoopsAndUnreadableFolders)
{
    Write("src/a/file.txt");
    Write("outside/secret.txt", "s");
    Write("outside/dir/inner.txt");
    ASSERT_EQ(symlink(Src("src").c_str(), Src("src/a/back").c_str()), 0);         // loop to an ancestor
    ASSERT_EQ(symlink(Src("src/a").c_str(), Src("src/alias").c_str()), 0);        // a plain link to a folder
    ASSERT_EQ(symlink("a/file.txt", Src("src/same.txt").c_str()), 0);             // inside, relative
    ASSERT_EQ(symlink(Src("outside/secret.txt").c_str(), Src("src/secret.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside/dir", Src("src/out").c_str()), 0);
    ASSERT_EQ(symlink(Src("nowhere").c_str(), Src("src/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", Src("src/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Src("src/loop2").c_str()), 0);
    ASSERT_EQ(mkfifo(Src("src/fifo").c_str(), 0600), 0);
    // The expected paths use the canonical root, since the temporary folder may itself lie behind
    // a link.
    const std::string real = fs::canonical(root_).string();

    struct Case {
        bool follow;
        std::vector<std::string> root;
        std::vector<std::string> named;  // each in one warning
    };
    // These are left out whether or not links are followed: the loop back to src (also reached
    // through alias), the dangling link, the two links to each other, and the fifo.
    const std::vector<std::string> always{"/a/back\"", "/alias/back\"", "/dangling\"", "/loop1\"", "/loop2\"", "/fifo\""};
    std::vector<std::string> leftOut = always;
    // Without following, links leading outside src are left out as well.
    leftOut.insert(leftOut.end(), {"/secret.txt\"", "/out\""});
    for (const Case& c : {Case{false, {"a", "alias", "same.txt"}, leftOut},
                          Case{true, {"a", "alias", "out", "same.txt", "secret.txt"}, always}}) {
        SCOPED_TRACE(c.follow);
        ClearAll(*cd_);
        cd_->FollowLinks = c.follow;
        ASSERT_NE(InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", true, false), nullptr);
        EXPECT_EQ(List(cd_->RootDir), c.root);
        EXPECT_EQ(List(Dir(u"a")), (std::vector<std::string>{"file.txt"}));
        EXPECT_EQ(List(Dir(u"alias")), (std::vector<std::string>{"file.txt"}));
        // Each source left out is named in exactly one warning.
        ASSERT_EQ(cd_->Warnings.size(), c.named.size());
        for (const std::string& name : c.named)
            EXPECT_EQ(std::count_if(cd_->Warnings.begin(), cd_->Warnings.end(),
                                    [&](const std::u16string& w) { return ToUtf8(w).find(name) != std::string::npos; }),
                      1)
                << name;
        // Sources left out by rule are not counted as unread.
        EXPECT_TRUE(cd_->Unread.empty());  // all left out by rule
        const pFileEntry same = cd_->Files[std::size_t(FindFile(*cd_, "\\", "same.txt"))].get();
        // A relative link inside src is read from its target's path.
        EXPECT_EQ(ToUtf8(same->Path), real + "/src/a/file.txt");
        if (c.follow) {
            EXPECT_EQ(ToUtf8(cd_->Files[std::size_t(FindFile(*cd_, "\\", "secret.txt"))]->Path),
                      real + "/outside/secret.txt");
            EXPECT_EQ(List(Dir(u"out")), (std::vector<std::string>{"inner.txt"}));
        }
    }
    // A link added by name is read through its target as well.
    ClearAll(*cd_);
    const pFileEntry named = InsertFile(*cd_, "\\", Src("src/secret.txt").c_str());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(ToUtf8(named->Path), real + "/outside/secret.txt");

    // The locked folder is still created and a warning is given, but only when not running as
    // root.
    if (geteuid() != 0) {  // root reads every folder
        fs::create_directories(root_ / "locked/inner");
        fs::permissions(root_ / "locked", fs::perms::none);
        ClearAll(*cd_);
        EXPECT_EQ(InsertDir(*cd_, "\\", Src().c_str(), "*.*", true, false), cd_->RootDir);
        EXPECT_NE(Dir(u"locked"), nullptr);
        EXPECT_FALSE(cd_->Warnings.empty());
    }
}

// Sources the scanning user may not read are left out, each named and counted as unread; names
// left out by rule (a dangling link, a fifo) are named but not counted. Root reads everything,
// so the scan runs in a child process as an unprivileged user.
TEST_F(Tree, UnreadableSourcesAreCountedApartFromThoseLeftOutByRule)
{
    Write("src/ok.txt");
    Write("src/locked.txt");
    Write("src/closed/inner.txt");
    Write("src/listed/inner.txt");
    ASSERT_EQ(symlink("nowhere", Src("src/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Src("src/fifo").c_str(), 0644), 0);
    // Others need read and execute so the unprivileged child can reach src.
    const auto open = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root_, open);
    fs::permissions(root_ / "src", open);
    fs::permissions(root_ / "src/locked.txt", fs::perms::none);
    fs::permissions(root_ / "src/closed", fs::perms::none);
    // listed can be read but not entered: its folder is created, but inner.txt cannot be read.
    fs::permissions(root_ / "src/listed", fs::perms::owner_read | fs::perms::others_read);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only exit statuses leave the child: 0 when every check held.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        ClearAll(*cd_);
        if (InsertDir(*cd_, "\\", Src("src").c_str(), "*.*", true, false) != cd_->RootDir) _exit(11);
        if (List(cd_->RootDir) != std::vector<std::string>{"closed", "listed", "ok.txt"}) _exit(12);
        // Five warnings: the three unread sources, plus the dangling link and the fifo.
        if (cd_->Warnings.size() != 5) _exit(13);
        if (cd_->Unread.size() != 3) _exit(14);
        for (const char* name : {"/locked.txt\"", "/closed\"", "/listed/inner.txt\""})
            if (std::none_of(cd_->Unread.begin(), cd_->Unread.end(),
                             [&](const std::u16string& w) { return ToUtf8(w).find(name) != std::string::npos; }))
                _exit(15);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Restores the permissions so that TearDown can remove the folders.
    fs::permissions(root_ / "src/closed", fs::perms::owner_all);
    fs::permissions(root_ / "src/listed", fs::perms::owner_all);
}

TEST_F(Tree, InsertFileWithNameAndMemoryFiles)
{
    Write("src/data.bin", "0123456789");
    const pFileEntry named =
        InsertFileWithName(*cd_, "\\", Src("src/data.bin").c_str(), "Quarterly Figures.bin", "QUARTERLYFIGURES.BIN");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->LongName, u"Quarterly Figures.bin");
    EXPECT_STREQ(named->ShortName, "QUARTERLYFIG.");  // cut to 12, then the dot
    EXPECT_EQ(named->FileSize, 10);
    // An empty short name is derived from the long name, kept as it is here.
    const pFileEntry derived = InsertFileWithNameW(*cd_, u"\\", WSrc("src/data.bin").c_str(), u"plain.bin", u"");
    ASSERT_NE(derived, nullptr);
    EXPECT_STREQ(derived->ShortName, "plain.bin");
    const pFileEntry whole =
        InsertFileWithNameW(*cd_, u"\\", WSrc("src/data.bin").c_str(), std::u16string(255, u'n').c_str(), u"");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->LongName.size(), 255u);
    // A 255-unit long name is kept whole; 256 units is refused.
    EXPECT_EQ(InsertFileWithNameW(*cd_, u"\\", WSrc("src/data.bin").c_str(), std::u16string(256, u'n').c_str(), u""),
              nullptr);

    int calls = 0;
    // Counts calls to the callback, which inserting must never make.
    TGetDataEvent cb = [&](TObject*, TFileEntry*, std::uint32_t, void*, std::uint32_t&) { ++calls; };
    WIN32_FIND_DATAW fd{};
    fd.nFileSizeLow = 4096;
    // A high part of 1 gives 4294967296 + 4096 = 4294971392 bytes.
    fd.nFileSizeHigh = 1;
    fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    std::copy_n(u"generated.dat", 14, fd.cFileName);
    const pFileEntry mem = InsertMemoryFileW(*cd_, u"\\", fd, cb);
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(mem->mfcbFunction);
    EXPECT_TRUE(mem->Path.empty());
    EXPECT_EQ(mem->FileSize, 4294971392LL);

    // An existing file of that name is returned unchanged and keeps reading its source.
    WIN32_FIND_DATAA fa{};
    std::strcpy(fa.cFileName, "Plain.BIN");
    // The existing entry, which differs only in case, is returned and gets no callback.
    const pFileEntry clash = InsertMemoryFile(*cd_, "\\", fa, cb);
    EXPECT_EQ(clash, derived);
    EXPECT_FALSE(derived->mfcbFunction);
    // Replaced by a disk file, a memory file loses its callback.
    cd_->ReplaceFile = true;
    Write("src/generated.dat", "disk");
    // ReplaceFile swaps the memory file for the disk file: the callback goes, and the path is set.
    EXPECT_EQ(InsertFile(*cd_, "\\", Src("src/generated.dat").c_str()), mem);
    EXPECT_FALSE(mem->mfcbFunction);
    EXPECT_EQ(mem->Path, WSrc("src/generated.dat"));

    fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::copy_n(u"folder", 7, fd.cFileName);
    // A memory entry with the directory attribute is refused, as is a missing destination.
    EXPECT_EQ(InsertMemoryFileW(*cd_, u"\\", fd, cb), nullptr);
    EXPECT_EQ(InsertMemoryFileW(*cd_, u"\\missing", fd, cb), nullptr);
    EXPECT_EQ(calls, 0);
}

TEST_F(Tree, ImportedEntriesAndFullTables)
{
    WIN32_FIND_DATAW fd{};
    std::copy_n(u"old.txt", 8, fd.cFileName);
    fd.nFileSizeLow = 100;
    // The imported entry keeps the given address as its location on the medium.
    const pFileEntry imported = AddEntry(*cd_, cd_->RootDir, fd, true, 1234, nullptr);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->Imported);
    EXPECT_EQ(imported->Address, 1234u);

    // A null directory is refused.
    EXPECT_EQ(AddEntry(*cd_, nullptr, fd, true, 0, nullptr), nullptr);
}

TEST_F(Tree, FolderBeyondThePathTablesLimitIsRefusedWithAWarning)
{
    while (cd_->DirCounter < 65535) ASSERT_NE(NewDirEntry(*cd_), nullptr);
    // A new directory is refused without leaving its entry behind; files still go in.
    const std::int32_t files = cd_->FileCounter;
    // At 65535 folders a new one is refused, and its entry is not left in the parent.
    EXPECT_EQ(CreateDir(*cd_, "\\", "more"), nullptr);
    EXPECT_EQ(cd_->FileCounter, files);
    Write("src/f.txt");
    Write("src/sub/g.txt");
    EXPECT_NE(InsertFile(*cd_, "\\", Src("src/f.txt").c_str()), nullptr);

    // The scan of src goes into the root, but src/sub would need a new folder, so the scan fails.
    // One warning quotes that folder's path.
    EXPECT_EQ(InsertDir(*cd_, "\\", Src("src").c_str(), "*", true, false), nullptr);
    EXPECT_EQ(cd_->DirCounter, 65535);
    ASSERT_EQ(cd_->Warnings.size(), 1u);
    EXPECT_EQ(ToUtf8(cd_->Warnings[0]), "\"" + Src("src/sub") + "\" cannot be added: a disc holds at most 65,535 folders");
}

}  // namespace
}  // namespace kav
