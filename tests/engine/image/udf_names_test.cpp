#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/image/UdfNames.h"

namespace kav {
namespace {

// A directory whose list holds the given names, in order.
struct NamedDir {
    TDirEntry dir;
    std::vector<std::unique_ptr<TFileEntry>> entries;

    explicit NamedDir(const std::vector<std::u16string>& names)
    {
        pFileEntry* link = &dir.Files;
        for (const auto& n : names) {
            entries.push_back(std::make_unique<TFileEntry>());
            entries.back()->LongName = n;
            entries.back()->LongNameWIN32 = n;
            *link = entries.back().get();
            link = &entries.back()->NextFile;
        }
    }
};

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

TEST(UdfNames, FidSizeFollowsNameLength)
{
    struct Case {
        std::size_t chars;
        std::uint32_t size;
    } const cases[] = {{0, 40}, {1, 44}, {2, 44}, {3, 48}, {8, 56}, {127, 296}};
    for (const auto& c : cases) EXPECT_EQ(UDFFidSizeForChars(c.chars), c.size) << c.chars;
}

TEST(UdfNames, ShortNamesAreKeptAsTheyAre)
{
    NamedDir d({u"a.txt", Repeat(u'x', 127), u"日本語.doc"});
    for (const auto& e : d.entries) {
        EXPECT_EQ(UDFFileIdentifier(d.dir, *e), e->LongNameWIN32);
        EXPECT_EQ(UDFFidSize(d.dir, *e), UDFFidSizeForChars(e->LongNameWIN32.size()));
    }
    EXPECT_EQ(UDFDirectoryInformationLength(d.dir), 40 + 52 + 296 + 56);
}

TEST(UdfNames, IdentifierUsesTheOriginalName)
{
    NamedDir d({u"Report.TXT"});
    d.entries[0]->LongName = u"report.txt";  // replaced later under another case
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[0]), u"Report.TXT");
}

TEST(UdfNames, LongNamesAreShortenedUniqueWithTheirExtension)
{
    const std::u16string base = Repeat(u'n', 200);
    // The first shortened form of the second name is taken by a real name (ignoring case).
    std::u16string clash = Repeat(u'N', 127 - 6) + u"~1.TXT";
    NamedDir d({base + u"A.txt", clash, base + u"B.txt", base + u"C", Repeat(u'q', 150) + u"." + Repeat(u'e', 40)});
    std::set<std::u16string> seen;
    for (const auto& e : d.entries) {
        const std::u16string id = UDFFileIdentifier(d.dir, *e);
        EXPECT_LE(id.size(), 127u);
        EXPECT_EQ(UDFFidSize(d.dir, *e), UDFFidSizeForChars(id.size()));
        std::u16string lower = id;
        for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        EXPECT_TRUE(seen.insert(lower).second) << "duplicate identifier";
    }
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[0]), Repeat(u'n', 121) + u"~2.txt");
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[2]), Repeat(u'n', 121) + u"~3.txt");
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[3]), Repeat(u'n', 125) + u"~1");
    // An over-long "extension" is not kept.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[4]), Repeat(u'q', 125) + u"~1");
    // Deterministic: asking again gives the same answer.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[2]), Repeat(u'n', 121) + u"~3.txt");
}

TEST(UdfNames, ShorteningNeverCutsASurrogatePair)
{
    std::u16string name;
    for (int i = 0; i < 100; ++i) name += u"\U0001F600";  // 200 units
    NamedDir d({name + u".png"});
    const std::u16string id = UDFFileIdentifier(d.dir, *d.entries[0]);
    // 127 - 4 (".png") - 2 ("~1") = 121 units of room: 60 whole pairs.
    EXPECT_EQ(id, name.substr(0, 120) + u"~1.png");
}

TEST(UdfNames, VolumeIdentifierKeepsFifteenUnits)
{
    EXPECT_EQ(UDFVolumeIdentifier(u""), u"");
    EXPECT_EQ(UDFVolumeIdentifier(u"MY_DISC"), u"MY_DISC");
    EXPECT_EQ(UDFVolumeIdentifier(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"), u"ABCDEFGHIJKLMNO");
    EXPECT_EQ(UDFVolumeIdentifier(u"ABCDEFGHIJKLMN\U0001F600"), u"ABCDEFGHIJKLMN");
}

}  // namespace
}  // namespace kav
