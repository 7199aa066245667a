/*
 * Tests name conversion. MakeShortName builds short names from a long or alternate name, and
 * RecordedLongName and ShownName map bytes that are not characters. IsoIdentifier gives ISO
 * identifiers in plain and long mode, JolietIdentifier shortens long names uniquely within a
 * directory, and the volume identifiers are filled to 32 bytes. Ordering comes from
 * CompareShortNames and SortDirectoryRecords, and ComparePathTableNames uses locale collation.
 * Every test runs with a UTF-8 narrow charset, which the fixture resets afterwards.
 */
#include "engine/image/DiscNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/Text.h"

namespace kav {
namespace {

struct Names : ::testing::Test {
    void SetUp() override { SetNarrowCharset("UTF-8"); }
    void TearDown() override { SetNarrowCharset({}); }
};

TEST_F(Names, ShortNameSources)
{
    struct Case {
        std::u16string longName, alternate;
        bool isDirectory, upper;
        const char* expected;
    };
    const Case cases[] = {
        {u"readme", u"", false, false, "readme."},                   // dot appended to a file
        {u"data", u"", false, false, "data."},
        {u"b.txt", u"", false, false, "b.txt"},                      // case kept in the entry
        {u"Read Me First.txt", u"README~1.TXT", false, false, "README~1.TXT"},
        {u"Projects2025Archive", u"Projects202", true, false, "Projects202"},  // no dot for directories
        {u"Projects2025Archive", u"Projects202", true, true, "PROJECTS202"},
        {u"caf\u00e9.txt", u"", false, false, "caf\xc3\xa9.txt"},      // accents kept
        {u"caf\u00e9", u"", true, true, "CAF\xc3\xa9"},                // ASCII letters upper-cased only
        {u"abcdefghijklmnop", u"", false, false, "abcdefghijkl."},   // first 12 units
        {u"x", u"ABCDEFGHIJKLMNOPQ", false, false, "ABCDEFGHIJKL."}, // a given short name is cut to 12
        {u"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", u"", false, false, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5."},
        {u"", u"", true, true, "________.___"},                      // nothing to convert
    };
    for (const auto& c : cases) {
        char out[kShortNameSize];
        // The returned length must equal the string length of the result, so callers can store it
        // in FileNameLength.
        const std::uint8_t len = MakeShortName(c.longName, c.alternate, c.isDirectory, c.upper, out);
        EXPECT_STREQ(out, c.expected) << ToUtf8(c.longName);
        EXPECT_EQ(len, std::strlen(c.expected));
    }
}

// One mapping for every tree: a byte that is no character (held as U+DC80..U+DCFF) and a
// control character become U+F700 + byte; a surrogate pair stays; any other lone half becomes
// U+FFFD. Messages show such bytes as \xNN.
TEST_F(Names, RecordedLongNamesAndShownNames)
{
    struct Case {
        std::u16string name, recorded, shown;
    } const cases[] = {
        {u"plain.txt", u"plain.txt", u"plain.txt"},
        {u"bad\xdcff.txt", u"bad\uf7ff.txt", u"bad\\xff.txt"},
        {u"bad\xdcfe.txt", u"bad\uf7fe.txt", u"bad\\xfe.txt"},
        {u"tab\tx\x1b", u"tab\uf709x\uf71b", u"tab\\x09x\\x1b"},
        {u"del\x7f", u"del\uf77f", u"del\\x7f"},
        {u"smile\U0001F600", u"smile\U0001F600", u"smile\U0001F600"},
        {u"lone\xd800x", u"lone\ufffdx", u"lone\xd800x"},
    };
    for (const auto& c : cases) {
        // NeedsRecordedForm is expected to be true exactly when RecordedLongName changes the name.
        EXPECT_EQ(NeedsRecordedForm(c.name), c.name != c.recorded) << ToUtf8(c.shown);
        EXPECT_EQ(RecordedLongName(c.name), c.recorded) << ToUtf8(c.shown);
        EXPECT_EQ(ShownName(c.name), c.shown) << ToUtf8(c.shown);
    }
}

// Builds an entry outside any model. The Joliet length is read before longName is moved into the
// entry, and after the move longName may be empty.
TFileEntry Entry(const char* shortName, std::u16string longName)
{
    TFileEntry e;
    std::strcpy(e.ShortName, shortName);
    e.FileNameLength = std::uint8_t(std::strlen(shortName));
    e.FileNameLengthJ = std::uint8_t(longName.size());
    e.LongName = std::move(longName);
    return e;
}

TEST_F(Names, IsoIdentifiersInBothModes)
{
    const TFileEntry readMe = Entry("README~1.TXT", u"Read Me First.txt");
    EXPECT_EQ(IsoIdentifier(readMe, false), "README~1.TXT");
    EXPECT_EQ(IsoIdentifier(readMe, true), "Read Me First.txt");
    const TFileEntry data = Entry("data.", u"data");
    // Plain mode upper-cases the short name, so data. becomes DATA., and only ASCII letters
    // change.
    EXPECT_EQ(IsoIdentifier(data, false), "DATA.");
    const TFileEntry accent = Entry("caf\xc3\xa9.txt", u"caf\u00e9.txt");
    EXPECT_EQ(IsoIdentifier(accent, false), "CAF\xc3\xa9.TXT");
    EXPECT_EQ(IsoIdentifier(accent, true), "caf\xc3\xa9.txt");
    // A long UTF-8 name is cut at a whole character, never beyond 217 bytes.
    const TFileEntry wide = Entry("X.", std::u16string(200, u'\u00e9'));
    // 200 two-byte UTF-8 characters make 400 bytes. Cutting at a whole character within 217 bytes
    // leaves 108 characters, 216 bytes.
    const std::string id = IsoIdentifier(wide, true);
    EXPECT_EQ(id.size(), 216u);
    EXPECT_EQ(ToWide(id), std::u16string(108, u'\u00e9'));

    TDirEntry dir;
    std::strcpy(dir.ShortName, "PROJECTS202");
    dir.DirNameLength = 11;
    dir.LongName = u"Projects2025Archive";
    EXPECT_EQ(IsoIdentifier(dir, false), "PROJECTS202");
    EXPECT_EQ(IsoIdentifier(dir, true), "Projects2025Archive");
}

TEST_F(Names, JolietShortensLongNamesUniquely)
{
    std::vector<TFileEntry> entries;
    // A 150-unit stem makes each long name exceed the Joliet limit, so it has to be shortened.
    const std::u16string stem(150, u'a');
    entries.push_back(Entry("A~1.TXT", stem + u"1.txt"));
    entries.push_back(Entry("A~2.TXT", stem + u"2.txt"));
    entries.push_back(Entry("SHORT.TXT", u"Short.txt"));
    entries.push_back(Entry("A~3", stem + u"\U0001F600"));
    TDirEntry dir;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].NextFile = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    dir.Files = &entries[0];

    EXPECT_EQ(JolietIdentifier(dir, entries[2]), u"Short.txt");
    const std::u16string a = JolietIdentifier(dir, entries[0]);
    const std::u16string b = JolietIdentifier(dir, entries[1]);
    EXPECT_EQ(a.size(), kMaxJolietIdentifier);
    EXPECT_EQ(b.size(), kMaxJolietIdentifier);
    EXPECT_NE(FoldCase(a), FoldCase(b));
    EXPECT_EQ(a.substr(a.size() - 4), u".txt");
    // 58 + 6 = 64 units: part of the stem, then ~1 or ~2 and the kept extension, which keeps the
    // two names distinct after case folding.
    EXPECT_EQ(a, std::u16string(58, u'a') + u"~1.txt");
    EXPECT_EQ(b, std::u16string(58, u'a') + u"~2.txt");
    // The order of the list does not matter.
    std::swap(entries[0].NextFile, entries[1].NextFile);
    dir.Files = &entries[1];
    entries[1].NextFile = &entries[0];
    entries[0].NextFile = &entries[2];
    EXPECT_EQ(JolietIdentifier(dir, entries[0]), a);
    const std::u16string c = JolietIdentifier(dir, entries[3]);
    EXPECT_LE(c.size(), kMaxJolietIdentifier);
    // The cut must not leave a lone high surrogate (0xD800 to 0xDBFF) at the end of a name that
    // ended in a surrogate pair.
    EXPECT_FALSE((c.back() & 0xFC00) == 0xD800);
}

TEST_F(Names, VolumeIdentifiers)
{
    auto cd = std::make_unique<TCDFiles>();
    SetVolumeLabel(*cd, "My Disc");
    const auto iso = IsoVolumeIdentifier(*cd);
    EXPECT_EQ(std::string(iso.begin(), iso.begin() + 7), "MY DISC");
    // The ISO identifier is upper-cased and the rest of its 32 bytes are zero.
    for (std::size_t i = 7; i < 32; ++i) EXPECT_EQ(iso[i], 0) << i;
    const auto joliet = JolietVolumeIdentifier(*cd);
    // Joliet stores UTF-16 big-endian, high byte first, so each ASCII letter follows a 0.
    const std::uint8_t expected[] = {0, 'M', 0, 'y', 0, ' ', 0, 'D', 0, 'i', 0, 's', 0, 'c'};
    EXPECT_EQ(std::memcmp(joliet.data(), expected, sizeof expected), 0);
    for (std::size_t i = sizeof expected; i < 32; ++i) EXPECT_EQ(joliet[i], 0) << i;

    SetVolumeLabelW(*cd, u"ABCDEFGHIJKLMNO\U0001F600");  // 16th unit starts a pair: 15 kept
    const auto cut = JolietVolumeIdentifier(*cd);
    // 15 units fill bytes 0 to 29, and byte 29 is the low byte of O. The pair would need 34 bytes,
    // so bytes 30 and 31 stay zero.
    EXPECT_EQ(cut[29], 'O');
    EXPECT_EQ(cut[30], 0);
    EXPECT_EQ(cut[31], 0);
}

// The insertion rule, done the slow way, as the reference for the sort.
std::vector<std::string> InsertionOrder(const std::vector<TFileEntry*>& list)
{
    // Reference: each entry goes before the first placed entry whose short name compares equal or
    // greater, so equal names end in reverse arrival order. Long names are returned because they
    // carry the creation index.
    std::vector<TFileEntry*> placed;
    for (TFileEntry* e : list) {
        auto it = placed.begin();
        while (it != placed.end() && CompareShortNames((*it)->ShortName, e->ShortName) < 0) ++it;
        placed.insert(it, e);
    }
    std::vector<std::string> out;
    for (TFileEntry* e : placed) out.push_back(ToUtf8(e->LongName));
    return out;
}

TEST_F(Names, DirectoryRecordOrderFollowsTheInsertionRule)
{
    // b.txt, A.txt, c.txt are listed A, B, C; equal short names end in reverse order.
    std::mt19937 rng(7);
    const char* shortNames[] = {"b.txt", "A.txt", "c.txt", "a.txt", "README~1.TXT", "readme~1.txt", "z.", "\xc3\xa9t\xc3\xa9.", "_X.", "AB."};
    std::vector<TFileEntry> entries;
    for (int i = 0; i < 200; ++i) {
        // Names that differ only in case, like b.txt and B.TXT, compare equal, which tests the
        // reversal rule.
        const char* s = shortNames[rng() % std::size(shortNames)];
        // The long name holds i in decimal, which identifies the entry after sorting.
        entries.push_back(Entry(s, FromUtf8(std::to_string(i))));
    }
    TDirEntry dir;
    std::vector<TFileEntry*> list;
    for (auto& e : entries) list.push_back(&e);
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->NextFile = i + 1 < list.size() ? list[i + 1] : nullptr;
    dir.Files = list.front();
    const auto expected = InsertionOrder(list);

    SortDirectoryRecords(dir);
    std::vector<std::string> got;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) got.push_back(ToUtf8(e->LongName));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dir.LastFile->NextFile, nullptr);
    // CompareShortNames returns -1, 0 or 1, ignores ASCII case, puts a prefix before a longer name
    // and compares unsigned bytes, so 0xC3 sorts after z.
    EXPECT_EQ(CompareShortNames("A.TXT", "b.txt"), -1);
    EXPECT_EQ(CompareShortNames("a.txt", "A.TXT"), 0);
    EXPECT_EQ(CompareShortNames("AB", "ABC"), -1);
    EXPECT_EQ(CompareShortNames("\xc3", "z"), 1);  // unsigned bytes

    TDirEntry empty;
    // An empty list stays empty.
    SortDirectoryRecords(empty);
    EXPECT_EQ(empty.Files, nullptr);
}

TEST_F(Names, PathTableNamesUseLocaleCollation)
{
    SetCollationLocale("en_US");
    TDirEntry a, b;
    a.LongName = u"apple";
    b.LongName = u"Banana";
    // Under en_US collation, apple comes before Banana even though B precedes a in code units.
    EXPECT_LT(ComparePathTableNames(a, b), 0);  // not code-unit order
    b.LongName = u"Apple";
    // Names that differ only in case still compare unequal, so the path table order stays defined.
    EXPECT_NE(ComparePathTableNames(a, b), 0);
    SetCollationLocale({});
}

}  // namespace
}  // namespace kav
