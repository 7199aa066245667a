/*
 * Tests the Windows-style file lookup layer built on the Linux file system: wildcard matching, 8.3
 * validity and short-name alias generation, and directory listings whose records fill
 * WIN32_FIND_DATAW. The pure functions are checked against tables of cases. The listing is checked
 * against a temporary folder that holds odd entries: a fifo, broken and looping links, a name that
 * is not UTF-8 and a set modification time. The Listing fixture sets the narrow charset to UTF-8
 * and resets it afterwards, so that wide and narrow names convert byte for byte whatever test ran
 * before.
 */
#include "platform/FindFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "platform/Text.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// In these cases '?' may match nothing before a dot or at the end, and "*.*" and "*." treat a name
// without a dot as having an empty extension.
TEST(Wildcard, MatchesAsWindowsDoes)
{
    struct Case {
        std::u16string pattern, name;
        bool match;
    };
    const Case cases[] = {
        {u"*.*", u"readme", true},          // "*.*" also finds names without a dot
        {u"*.*", u"a.b.c", true},
        {u"*", u".hidden", true},
        {u"*.VOB", u"VTS_01_1.vob", true},  // case ignored
        {u"*.VOB", u"VTS_01_0.IFO", false},
        {u"*.BUP", u"VIDEO_TS.BUP", true},
        {u"*.txt", u"notes.txt.bak", false},
        {u"*.txt", u"a.b.txt", true},
        {u"*.", u"readme", true},           // names without extension
        {u"*.", u"readme.txt", false},
        {u"readme.*", u"readme", true},
        {u"readme.*", u"README.md", true},
        {u"file?.txt", u"file1.txt", true},
        {u"file?.txt", u"file.txt", true},   // '?' may match nothing before a dot
        {u"file?.txt", u"file12.txt", false},
        {u"a??", u"a", true},                // ... or at the end
        {u"a??", u"abcd", false},
        {u"*report*", u"Q3 Report final.pdf", true},
        {u"\u00e9t\u00e9.*", u"\u00c9T\u00c9.JPG", true},
        {u"", u"x", false},
        {u"*a*b*c*", u"xxaxxbxxcxx", true},
        {u"*a*b*c*", u"xxaxxcxxbxx", false},
    };
    // The failure message prints both strings as UTF-8 so the case that failed can be read.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << ToUtf8(c.pattern) << " vs " << ToUtf8(c.name);
}

TEST(ShortNames, ValidNamesAndAliases)
{
    struct Case {
        std::u16string name, alias;
    };
    // An empty alias means the name is already valid 8.3. Otherwise the alias is the first six
    // usable characters in upper case, then "~1", then the first three characters of the
    // extension. For example, "Read Me First.txt" drops its spaces, giving README + ~1 + .TXT, and
    // "notes.backup" keeps the whole short base and cuts the extension to BAC.
    const Case cases[] = {
        {u"b.txt", u""},                          // valid 8.3 in any case: no alias
        {u"readme", u""},
        {u"README.TXT", u""},
        {u"caf\u00e9.txt", u""},                  // letters of other scripts fit a code page
        {u"Read Me First.txt", u"README~1.TXT"},
        {u"Projects2025Archive", u"PROJEC~1"},
        {u"notes.backup", u"NOTES~1.BAC"},
        {u"a.b.c", u"AB~1.C"},                    // extra dots dropped, the last one splits
        {u".bashrc", u"BASHRC~1"},                // dot-file
        {u"x+y=z[1].doc", u"X_Y_Z_~1.DOC"},       // characters a short name cannot hold
        {u"trailing.", u"TRAILI~1"},
        {u"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt", u"______~1.TXT"},
        {u"abcdefghi", u"ABCDEF~1"},
    };
    for (const auto& c : cases) {
        // The two functions must agree: a name gets an alias exactly when it is not valid 8.3.
        EXPECT_EQ(IsValid83Name(c.name), c.alias.empty()) << ToUtf8(c.name);
        EXPECT_EQ(GenerateShortNames({c.name}).front(), c.alias) << ToUtf8(c.name);
    }
}

TEST(ShortNames, UniqueInADirectory)
{
    // ~1 .. ~4, then the hashed form; an existing 8.3 name is never taken by an alias; a name
    // that differs from an earlier one only in case gets an alias of its own.
    const std::vector<std::u16string> names = {u"Long File Name 1.txt", u"Long File Name 2.txt", u"LONGFI~2.TXT",
                                               u"Long File Name 3.txt", u"Long File Name 4.txt", u"Long File Name 5.txt",
                                               u"readme", u"README"};
    const auto aliases = GenerateShortNames(names);
    EXPECT_EQ(aliases[0], u"LONGFI~1.TXT");
    // ~2 is skipped because LONGFI~2.TXT already exists as a real name in the same list.
    EXPECT_EQ(aliases[1], u"LONGFI~3.TXT");
    EXPECT_EQ(aliases[2], u"");
    EXPECT_EQ(aliases[3], u"LONGFI~4.TXT");
    // The fifth alias uses the hashed form, 12 characters in all: two letters of the base, then
    // four characters the test leaves open, then ~1.TXT.
    EXPECT_EQ(aliases[4].size(), 12u);
    EXPECT_EQ(aliases[4].substr(0, 2), u"LO");
    EXPECT_EQ(aliases[4].substr(6), u"~1.TXT");
    EXPECT_EQ(aliases[6], u"");
    // "README" is valid 8.3 but equals "readme" when case is ignored, so it gets README~1 instead
    // of sharing the slot.
    EXPECT_EQ(aliases[7], u"README~1");

    // Valid names of other scripts meet each other too, ignoring case.
    const auto accented = GenerateShortNames({u"caf\u00e9.txt", u"CAF\u00c9.TXT", u"caf_~1.txt"});
    EXPECT_EQ(accented[0], u"");
    // é becomes '_' in the alias, and ~1 is taken because caf_~1.txt matches CAF_~1.TXT when case
    // is ignored, so the second name gets ~2.
    EXPECT_EQ(accented[1], u"CAF_~2.TXT");
    EXPECT_EQ(accented[2], u"");
}

// Every one of the 200000 names is too long for 8.3 and all share the six-letter stem FILE_0, so
// only the first four can use ~1 to ~4 and the rest depend on the hashed form being unique.
TEST(ShortNames, TwoHundredThousandNamesWithOnePrefix)
{
    std::vector<std::u16string> names;
    names.reserve(200000);
    for (int i = 1; i <= 200000; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "file_%06d.txt", i);
        names.push_back(FromUtf8(buf));
    }
    const auto aliases = GenerateShortNames(names);
    std::unordered_set<std::u16string> seen;
    for (const auto& a : aliases) {
        ASSERT_FALSE(a.empty());
        ASSERT_LE(a.size(), 12u);
        // ASSERT stops at the first duplicate rather than reporting thousands of them.
        ASSERT_TRUE(seen.insert(a).second) << ToUtf8(a);
    }
    // The very first name still gets the plain numbered form.
    EXPECT_EQ(aliases[0], u"FILE_0~1.TXT");
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the UTF-8 charset, names convert to wide form and back unchanged, including the
        // byte that is not valid UTF-8.
        SetNarrowCharset("UTF-8");
        // mkdtemp replaces the X's in the buffer in place, which is why the buffer must be
        // writable and not a string literal.
        char tmpl[] = "/tmp/kav_find_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form keeps TearDown from throwing if removal fails.
        fs::remove_all(root_, ec);
        SetNarrowCharset({});
    }
    void Write(const std::string& rel, const std::string& data = "x")
    {
        std::ofstream(root_ / rel) << data;
    }
    // An empty rel gives the root folder itself.
    std::u16string Wide(const std::string& rel = {}) const { return WidePath((rel.empty() ? root_ : root_ / rel).string()); }

    fs::path root_;
};

TEST_F(Listing, RecordsOfFilesAndFolders)
{
    Write("Read Me First.txt", "hello");
    Write(".hidden");
    Write("b.txt", std::string(70000, 'z'));
    fs::create_directory(root_ / "Sub Folder");
    Write("caf\xc3\xa9.txt");
    Write("bad\xff.txt");  // not valid UTF-8
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root_ / "b.txt", root_ / "link.txt");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    fs::create_symlink(root_ / "loop1", root_ / "loop2");
    fs::create_symlink(root_ / "loop2", root_ / "loop1");
    // UTIME_OMIT leaves the access time as it is; the modification time becomes 1,000,000,000
    // seconds after the Unix epoch.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "b.txt").c_str(), times, 0), 0);

    TDirectoryListing listing;
    ASSERT_TRUE(listing.Read(Wide()));
    std::map<std::string, TDirectoryListing::Item> byName;
    // Keys are the narrow names. The seven records expected are the three text files, .hidden, Sub
    // Folder, the non-UTF-8 name and link.txt.
    for (const auto& item : listing.Items()) byName[ToNarrow(item.name)] = item;
    // The fifo, the dangling link and the loop are left out.
    EXPECT_EQ(byName.size(), 7u);
    EXPECT_FALSE(byName.contains("pipe"));
    EXPECT_FALSE(byName.contains("dangling"));
    EXPECT_FALSE(byName.contains("loop1"));

    WIN32_FIND_DATAW fd;
    TDirectoryListing::Fill(byName.at("b.txt"), fd);
    // A plain file carries only the archive attribute.
    EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(fd.nFileSizeLow, 70000u);
    EXPECT_EQ(fd.nFileSizeHigh, 0u);
    // FILETIME counts 100 ns ticks from 1601, which lies 11,644,473,600 seconds before 1970. So
    // the value is (1e9 + 11,644,473,600) × 10,000,000.
    EXPECT_EQ(fd.ftLastWriteTime.Value, (1'000'000'000ull + 11'644'473'600ull) * 10'000'000ull);
    // b.txt is valid 8.3, so its alternate name is empty.
    EXPECT_EQ(fd.cAlternateFileName[0], 0);
    EXPECT_EQ(std::u16string(fd.cFileName), u"b.txt");

    EXPECT_EQ(byName.at("Read Me First.txt").alias, u"README~1.TXT");
    EXPECT_EQ(byName.at("Sub Folder").attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(byName.at("Sub Folder").size, 0u);
    // A name starting with a dot is reported as hidden as well as archive.
    EXPECT_EQ(byName.at(".hidden").attributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    // The link is followed, so it reports the 70000-byte size of b.txt.
    EXPECT_EQ(byName.at("link.txt").size, 70000u);
    EXPECT_TRUE(byName.contains("bad\xff.txt"));  // the raw name comes back byte for byte

    // A single lookup gives the same alias as the listing.
    ASSERT_TRUE(FindFirstFileW(Wide("Read Me First.txt"), fd));
    EXPECT_EQ(std::u16string(fd.cAlternateFileName), u"README~1.TXT");
    // A single lookup skips the fifo just as the listing does.
    EXPECT_FALSE(FindFirstFileW(Wide("pipe"), fd));
    EXPECT_FALSE(FindFirstFileW(Wide("missing"), fd));
    EXPECT_TRUE(FindFirstFileW(Wide("Sub Folder"), fd));
    EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    // A file added later gets its alias too.
    Write("Another Long Name.txt");
    // The alias is worked out at lookup time, so a file that the earlier listing never saw still
    // gets one.
    ASSERT_TRUE(FindFirstFileW(Wide("Another Long Name.txt"), fd));
    EXPECT_EQ(std::u16string(fd.cAlternateFileName), u"ANOTHE~1.TXT");

    TDirectoryListing missing;
    EXPECT_FALSE(missing.Read(Wide("no such folder")));
    // A failed Read keeps the errno it got, here ENOENT for a missing folder.
    EXPECT_EQ(missing.Error(), ENOENT);
}

}  // namespace
}  // namespace kav
