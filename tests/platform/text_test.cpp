#include "platform/Text.h"

#include <gtest/gtest.h>

namespace kav {
namespace {

// Restores the process-wide settings a test changed.
struct TextSettings : ::testing::Test {
    void TearDown() override
    {
        SetNarrowCharset({});
        SetCollationLocale({});
    }
};

TEST_F(TextSettings, Utf8RoundTripsEveryScriptAndNonUtf8Bytes)
{
    SetNarrowCharset("UTF-8");
    const std::u16string names[] = {u"plain.txt", u"caf\u00e9 cr\u00e8me", u"\u65e5\u672c\u8a9e", u"\u0420\u0443\u0441",
                                    u"emoji \U0001F600.png", u""};
    for (const auto& name : names) {
        EXPECT_EQ(ToWide(ToNarrow(name)), name);
        EXPECT_EQ(FromUtf8(ToUtf8(name)), name);
    }
    EXPECT_EQ(ToNarrow(u"caf\u00e9"), "caf\xc3\xa9");

    // A Linux file name is only bytes: invalid UTF-8 must survive the trip through UTF-16.
    const std::string raw = "bad\xff\xfe name\xc3";
    const std::u16string wide = ToWide(raw);
    EXPECT_EQ(wide.size(), raw.size());
    EXPECT_EQ(ToNarrow(wide), raw);
    // A lone surrogate that is no escaped byte becomes '?'.
    EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xD800))), "?");
}

TEST_F(TextSettings, SingleByteCharsetConvertsAndSubstitutes)
{
    SetNarrowCharset("ISO-8859-1");
    EXPECT_EQ(NarrowCharsetName(), "ISO-8859-1");
    EXPECT_EQ(ToNarrow(u"caf\u00e9"), "caf\xe9");
    EXPECT_EQ(ToWide("caf\xe9"), u"caf\u00e9");
    EXPECT_EQ(ToNarrow(u"\u65e5x"), "?x");
}

TEST_F(TextSettings, BoundedConversionNeverCutsACharacter)
{
    SetNarrowCharset("UTF-8");
    EXPECT_EQ(ToNarrowBounded(u"abcdef", 4), "abcd");
    EXPECT_EQ(ToNarrowBounded(u"ab\u00e9\u00e9", 4), "ab\xc3\xa9");
    EXPECT_EQ(ToNarrowBounded(u"ab\u00e9\u00e9", 5), "ab\xc3\xa9");
    EXPECT_EQ(ToNarrowBounded(u"a\U0001F600", 4), "a");
    EXPECT_EQ(ToNarrowBounded(u"\u65e5\u672c", 2), "");
}

TEST(Text, CaseInsensitiveCompareAndFold)
{
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    const Case cases[] = {
        {u"Report.TXT", u"report.txt", true},
        {u"\u00c9T\u00c9", u"\u00e9t\u00e9", true},      // accented Latin
        {u"\u0391\u0392", u"\u03b1\u03b2", true},        // Greek
        {u"Stra\u00dfe", u"STRASSE", true},              // full folding
        {u"a", u"b", false},
        {u"abc", u"abcd", false},
        {u"e", u"\u00e9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareNoCase(c.a, c.b) == 0, c.equal) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
        // The buffered form (an ASCII shortcut, ICU otherwise) folds exactly as FoldCase does.
        std::u16string buffer;
        EXPECT_EQ(FoldCaseInto(c.a, buffer), FoldCase(c.a)) << ToUtf8(c.a);
        EXPECT_EQ(FoldCaseInto(c.b, buffer), FoldCase(c.b)) << ToUtf8(c.b);
    }
    EXPECT_LT(CompareNoCase(u"apple", u"Banana"), 0);
    std::u16string ascii, buffer;
    for (char16_t c = 1; c < 0x80; ++c) ascii.push_back(c);
    EXPECT_EQ(FoldCaseInto(ascii, buffer), FoldCase(ascii));
}

TEST_F(TextSettings, CollationFollowsTheLocaleAndKeysAgree)
{
    SetCollationLocale("en_US");
    // Locale order, not code-unit order: lower case and accents sort beside their base letter.
    EXPECT_LT(CollateCompare(u"apple", u"Banana"), 0);
    EXPECT_LT(CollateCompare(u"\u00e9t\u00e9", u"f"), 0);
    EXPECT_NE(CollateCompare(u"abc", u"ABC"), 0);  // case-sensitive
    EXPECT_EQ(CollateCompare(u"same", u"same"), 0);
    const std::u16string words[] = {u"apple", u"Banana", u"\u00e9t\u00e9", u"f", u"ABC", u"abc"};
    for (const auto& a : words)
        for (const auto& b : words) {
            const int byKey = CollationKey(a).compare(CollationKey(b));
            EXPECT_EQ(byKey < 0, CollateCompare(a, b) < 0);
            EXPECT_EQ(byKey == 0, CollateCompare(a, b) == 0);
        }
    // Swedish sorts "ö" after "z", English beside "o".
    SetCollationLocale("sv_SE");
    EXPECT_GT(CollateCompare(u"\u00f6", u"z"), 0);
    SetCollationLocale("en_US");
    EXPECT_LT(CollateCompare(u"\u00f6", u"z"), 0);
}

}  // namespace
}  // namespace kav
