/*
 * Checks how UDF file identifiers are chosen and sized. Names that fit are kept as they are.
 * Longer ones are cut to a numbered form that keeps a short extension and stays unique when case
 * is ignored. Each File Identifier Descriptor's size, and so the directory's information length,
 * follows the chosen identifier. NamedDir builds a bare directory list for UDFFileIdentifier,
 * UDFFidSize, UDFShortenedIdentifiers and UDFDirectoryInformationLength to read, and the expected
 * lengths are 40 bytes for the parent entry plus one rounded descriptor per name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/image/UdfNames.h"
#include "platform/Text.h"

namespace kav {
namespace {

// A directory whose list holds the given names, in order.
struct NamedDir {
    TDirEntry dir;
    std::vector<std::unique_ptr<TFileEntry>> entries;

    explicit NamedDir(const std::vector<std::u16string>& names)
    {
        // link always points at the pointer the next entry goes into: first the directory's head,
        // then the last entry's NextFile, so names keep the given order. The list holds raw
        // pointers owned by entries, so dir is usable only while the NamedDir lives.
        pFileEntry* link = &dir.Files;
        for (const auto& n : names) {
            entries.push_back(std::make_unique<TFileEntry>());
            // Both names start out equal; a test that needs them to differ changes LongName
            // afterwards.
            entries.back()->LongName = n;
            entries.back()->LongNameWIN32 = n;
            *link = entries.back().get();
            link = &entries.back()->NextFile;
        }
    }
};

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// Decimal form of n, one char16_t per ASCII digit, e.g. 42 gives u"42".
std::u16string Digits(int n)
{
    std::u16string out;
    for (char c : std::to_string(n)) out.push_back(char16_t(c));
    return out;
}

TEST(UdfNames, FidSizeFollowsNameLength)
{
    struct Case {
        std::size_t chars;
        std::uint32_t size;
    } const cases[] = {{0, 40}, {1, 44}, {2, 44}, {3, 48}, {8, 56}, {127, 296}};
    // Each size is 38 bytes plus, for a non-empty name, one compression byte and two bytes per
    // character, rounded up to a multiple of 4: 1 character gives 41 → 44, 8 give 55 → 56, 127
    // give 293 → 296, and an empty name gives 38 → 40.
    for (const auto& c : cases) EXPECT_EQ(UDFFidSizeForChars(c.chars), c.size) << c.chars;
}

TEST(UdfNames, ShortNamesAreKeptAsTheyAre)
{
    NamedDir d({u"a.txt", Repeat(u'x', 127), u"日本語.doc"});
    for (const auto& e : d.entries) {
        EXPECT_EQ(UDFFileIdentifier(d.dir, *e), e->LongNameWIN32);
        // Short names are sized at two bytes per character, even plain ones such as a.txt, for
        // which UDFCompressionFor gives 16 further down.
        EXPECT_EQ(UDFFidSize(d.dir, *e), UDFFidSizeForChars(e->LongNameWIN32.size()));
    }
    // 40 for the parent entry, then a.txt (5 characters → 52), the 127 x's (296) and the
    // seven-character name (56).
    EXPECT_EQ(UDFDirectoryInformationLength(d.dir), 40 + 52 + 296 + 56);
}

TEST(UdfNames, IdentifierUsesTheOriginalName)
{
    NamedDir d({u"Report.TXT"});
    d.entries[0]->LongName = u"report.txt";  // replaced later under another case
    // The identifier comes from LongNameWIN32, so changing LongName leaves it as it was.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[0]), u"Report.TXT");
}

TEST(UdfNames, LongNamesAreShortenedUniqueWithTheirExtension)
{
    // Characters above U+00FF: two bytes each, 127 to a descriptor.
    const std::u16string base = Repeat(u'\u0144', 200);
    // The first shortened form of the second name is taken by a real name (ignoring case).
    std::u16string clash = Repeat(u'\u0143', 127 - 6) + u"~1.TXT";
    // Every name is over 127 characters except clash, which is exactly 127 and so kept; the last
    // name has 41 characters after its dot.
    NamedDir d({base + u"A.txt", clash, base + u"B.txt", base + u"C", Repeat(u'\u014b', 150) + u"." + Repeat(u'e', 40)});
    std::set<std::u16string> seen;
    for (const auto& e : d.entries) {
        const std::u16string id = UDFFileIdentifier(d.dir, *e);
        EXPECT_LE(id.size(), 127u);
        EXPECT_EQ(UDFFidSize(d.dir, *e), UDFFidSizeForChars(id.size()));
        std::u16string lower = id;
        // Only ASCII letters are lowered here; U+0143 and U+0144 are an upper- and lower-case
        // pair, which is what makes clash block the first entry's ~1 form.
        for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        EXPECT_TRUE(seen.insert(lower).second) << "duplicate identifier";
    }
    // The first long name's "~1" form is taken by a real name (ignoring case): "~1_1".
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[0]), Repeat(u'\u0144', 119) + u"~1_1.txt");
    // Shortened names are numbered in list order whatever happened to earlier ones: this is the
    // second one shortened, so it gets ~2 with 121 + 2 + 4 = 127 characters, while the first lost
    // two more characters to "_1": 119 + 4 + 4.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[2]), Repeat(u'\u0144', 121) + u"~2.txt");
    // With no extension, 127 - 2 = 125 characters of the name stay before ~3.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[3]), Repeat(u'\u0144', 125) + u"~3");
    // An over-long "extension" is not kept.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[4]), Repeat(u'\u014b', 125) + u"~4");
    // The batch form agrees, and the directory's length counts the shortened names.
    EXPECT_EQ(UDFShortenedIdentifiers(d.dir),
              (std::vector<std::u16string>{Repeat(u'\u0144', 119) + u"~1_1.txt", Repeat(u'\u0144', 121) + u"~2.txt",
                                           Repeat(u'\u0144', 125) + u"~3", Repeat(u'\u014b', 125) + u"~4"}));
    // All five identifiers, clash included, are 127 characters long, so 296 bytes each.
    EXPECT_EQ(UDFDirectoryInformationLength(d.dir), 40 + 5 * 296);
}

TEST(UdfNames, ManyLongNamesWithOneStartStayUnique)
{
    std::vector<std::u16string> names;
    const std::u16string start = Repeat(u'\u015a', 130);
    // Each name is 130 characters plus its digits plus 4, so every one is shortened and the
    // numbers reach four digits.
    for (int i = 0; i < 3000; ++i) names.push_back(start + Digits(i) + u".Dat");
    // Real names in the way of the first shortened forms, in another case.
    names.push_back(Repeat(u'\u015b', 121) + u"~1.dat");
    names.push_back(Repeat(u'\u015b', 119) + u"~1_1.dat");
    names.push_back(Repeat(u'\u015b', 120) + u"~10.dat");
    NamedDir d(names);
    const auto ids = UDFShortenedIdentifiers(d.dir);
    // Only shortened names are returned, so the three blockers add nothing to the count.
    ASSERT_EQ(ids.size(), 3000u);
    std::set<std::u16string> folded;
    std::int64_t length = 40;
    std::size_t k = 0;
    for (const auto& e : d.entries) {
        // ids lines up with the shortened entries in list order, so k advances only on those.
        const std::u16string id = UDFNameIsShortened(*e) ? ids[k++] : e->LongNameWIN32;
        EXPECT_LE(id.size(), 127u);
        EXPECT_TRUE(folded.insert(FoldCase(id)).second) << "duplicate";
        length += UDFFidSizeForChars(id.size());
    }
    // The first name's ~1 and ~1_1 forms are both taken by blockers, so it gets ~1_2, with 119
    // characters before the suffix.
    EXPECT_EQ(ids[0], Repeat(u'\u015a', 119) + u"~1_2.Dat");
    EXPECT_EQ(ids[1], Repeat(u'\u015a', 121) + u"~2.Dat");
    // The tenth name's ~10 form (120 + 7 characters) is taken, so ~10_1 leaves it 118.
    EXPECT_EQ(ids[9], Repeat(u'\u015a', 118) + u"~10_1.Dat");
    // The widest number still fits: 118 + 5 + 4 = 127.
    EXPECT_EQ(ids[2999], Repeat(u'\u015a', 118) + u"~3000.Dat");
    EXPECT_EQ(UDFDirectoryInformationLength(d.dir), length);
}

TEST(UdfNames, NamesBelowU0100KeepUpTo254CharactersInOneByteEach)
{
    const std::u16string latin = Repeat(u'\u00e9', 200) + u".txt";  // 204 characters
    const std::u16string longest = Repeat(u'x', 254);
    const std::u16string over = Repeat(u'y', 260) + u".txt";
    // The last name holds an unpaired low surrogate and a control character.
    NamedDir d({latin, longest, over, u"bad\xdcff\x01.txt"});
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[0]), latin);
    // The 204 characters fit only at one byte each, which gives a descriptor of (38 + 1 + 204 + 3)
    // & ~3 = 244 bytes.
    EXPECT_EQ(UDFCompressionFor(latin), 8);
    EXPECT_EQ(UDFFidSize(d.dir, *d.entries[0]), (38u + 1 + 204 + 3) & ~3u);
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[1]), longest);
    EXPECT_EQ(UDFFidSize(d.dir, *d.entries[1]), 296u);
    // 264 characters are too many even at one byte each; 248 + "~1" + ".txt" makes the
    // 254-character limit.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[2]), Repeat(u'y', 248) + u"~1.txt");
    // A byte that is no character and a control character: private-use stand-ins, two bytes
    // each, as in every other tree.
    EXPECT_EQ(UDFFileIdentifier(d.dir, *d.entries[3]), u"bad\uf7ff\uf701.txt");
    EXPECT_EQ(UDFCompressionFor(u"a.txt"), 16);
    // The last identifier has 9 characters at two bytes each: 38 + 19 = 57 → 60.
    EXPECT_EQ(UDFDirectoryInformationLength(d.dir), 40 + 244 + 296 + 296 + UDFFidSizeForChars(9));
}

TEST(UdfNames, ShorteningNeverCutsASurrogatePair)
{
    std::u16string name;
    for (int i = 0; i < 100; ++i) name += u"\U0001F600";  // 200 units
    NamedDir d({name + u".png"});
    // 200 units of surrogate pairs plus ".png"; a room of 121 units would split a pair, so 120 are
    // kept and the identifier is 126 units long.
    const std::u16string id = UDFFileIdentifier(d.dir, *d.entries[0]);
    // 127 - 4 (".png") - 2 ("~1") = 121 units of room: 60 whole pairs.
    EXPECT_EQ(id, name.substr(0, 120) + u"~1.png");
}

TEST(UdfNames, VolumeIdentifierKeepsFifteenUnits)
{
    EXPECT_EQ(UDFVolumeIdentifier(u""), u"");
    EXPECT_EQ(UDFVolumeIdentifier(u"MY_DISC"), u"MY_DISC");
    EXPECT_EQ(UDFVolumeIdentifier(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"), u"ABCDEFGHIJKLMNO");
    // The 15th unit would be the first half of a pair, so the whole pair goes and 14 units remain.
    EXPECT_EQ(UDFVolumeIdentifier(u"ABCDEFGHIJKLMN\U0001F600"), u"ABCDEFGHIJKLMN");
}

}  // namespace
}  // namespace kav
