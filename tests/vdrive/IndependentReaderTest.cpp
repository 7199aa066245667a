// A two-session ISO 9660 disc burnt through WRITE (10) and exported as the user data area:
// genisoimage builds the sessions against the exported first session, xorriso reads the
// second session's tree, which points into the first, from the exported image.
#include "VdriveFixture.h"

#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace kav::vdrive::test {
namespace {

class IndependentReader : public VdriveTest {
protected:
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static int Run(const std::string& command, std::string* output = nullptr)
    {
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        std::string out;
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = p ? pclose(p) : -1;
        if (output) *output = out;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Burns an image file at `lba` in 32-block packets, then closes the track and the session.
    void Burn(const std::string& image, std::uint32_t lba, std::uint8_t track)
    {
        const std::string bytes = ReadFile(image);
        ASSERT_EQ(bytes.size() % 2048, 0u);
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
            ASSERT_TRUE(Write(lba + std::uint32_t(at / 2048),
                              std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                                        bytes.begin() + std::ptrdiff_t(at + n)))
                            .Good());
        }
        ASSERT_TRUE(Sync().Good());
        ASSERT_TRUE(Close(1, track).Good());
        ASSERT_TRUE(Close(2, 0xFF).Good());
    }
};

TEST_F(IndependentReader, MultiSessionImageReadsBackWithXorriso)
{
    if (Run("command -v genisoimage && command -v xorriso") != 0) GTEST_SKIP() << "genisoimage or xorriso missing";
    const std::string d1 = home + "/one", d2 = home + "/two";
    std::filesystem::create_directories(d1);
    std::filesystem::create_directories(d2);
    std::string alpha(70000, 'a'), beta(3000, 'b');
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = char('a' + i % 26);
    std::ofstream(d1 + "/alpha.txt", std::ios::binary) << alpha;
    std::ofstream(d2 + "/beta.txt", std::ios::binary) << beta;

    InsertDisc(MediumKind::DvdPlusR);
    std::string out;
    ASSERT_EQ(Run("genisoimage -quiet -R -o '" + home + "/s1.iso' '" + d1 + "'", &out), 0) << out;
    Burn(home + "/s1.iso", 0, 1);
    const std::uint32_t next = Be32(Rti(2).Data, 8);  // the second session's start (NWA)
    ASSERT_TRUE(ExportImage("vdrive0", home + "/previous.img").Ok());
    ASSERT_EQ(Run("genisoimage -quiet -R -C 0," + std::to_string(next) + " -M '" + home + "/previous.img' -o '" + home +
                      "/s2.iso' '" + d2 + "'",
                  &out),
              0)
        << out;
    Burn(home + "/s2.iso", next, 2);
    EXPECT_EQ(Rdi().Data[4], 3);  // two closed sessions and the empty third

    const std::string whole = home + "/whole.img";
    ASSERT_TRUE(ExportImage("vdrive0", whole).Ok());
    EXPECT_EQ(std::filesystem::file_size(whole) / 2048, next + std::filesystem::file_size(home + "/s2.iso") / 2048);
    ASSERT_EQ(Run("xorriso -abort_on FAILURE -load sbsector " + std::to_string(next) + " -indev '" + whole +
                      "' -osirrox on -extract /alpha.txt '" + home + "/alpha.out' -extract /beta.txt '" + home +
                      "/beta.out'",
                  &out),
              0)
        << out;
    EXPECT_EQ(ReadFile(home + "/alpha.out"), alpha);  // from session 1, through session 2's tree
    EXPECT_EQ(ReadFile(home + "/beta.out"), beta);
    ASSERT_TRUE(ExportImage("vdrive0", home + "/s2.out", 2).Ok());
    EXPECT_EQ(ReadFile(home + "/s2.out"), ReadFile(home + "/s2.iso"));
}

}  // namespace
}  // namespace kav::vdrive::test
