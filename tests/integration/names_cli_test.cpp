// Names that trip file systems, through kavrello-cli save-iso and judged by independent readers:
// long names (200 to 255 bytes), deep paths (over 260, 1024 and near 4096 bytes), bytes that are
// not UTF-8 and control characters. Every file arrives byte for byte in every tree: under its
// own name where the tree can hold it, else under a shortened or mapped name that keeps the
// extension, with one warning for it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace kav::test;

const std::string kCli = std::string(KAVRELLO_BIN_DIR) + "/kavrello-cli";

struct NameCase {
    std::string path;    // below the source folder, '/' between levels
    bool udfWhole;       // UDF records every level as it is (254 characters below U+0100, else 127)
    bool jolietWhole;    // so does Joliet (64 characters)
    bool renamed;        // some tree records it otherwise: a warning names it
};

// A chain of 20-byte folder names down to at least `bytes` bytes of path.
std::string Chain(std::size_t bytes)
{
    std::string path;
    for (int level = 0; path.size() < bytes; ++level) {
        std::string name = "level-" + std::to_string(level);
        name.resize(19, '-');
        path += name + "/";
    }
    return path;
}

std::vector<NameCase> Cases()
{
    const auto n = [](char c, std::size_t bytes) { return std::string(bytes - 4, c) + ".txt"; };
    std::string accented, cjk;
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";  // U+00E9: 124 characters below U+0100
    for (int i = 0; i < 80; ++i) cjk += "\xe6\x96\x87";    // U+6587: 84 UTF-16 units
    return {
        {"plain.txt", true, true, false},
        {n('a', 100), true, false, true},
        {n('b', 200), true, false, true},
        {n('c', 240), true, false, true},
        {n('d', 250), true, false, true},
        {n('e', 255), false, false, true},  // one byte more than UDF holds
        {accented + ".txt", true, false, true},
        {cjk + ".txt", true, false, true},
        {std::string(70, 's') + "1.dat", true, false, true},  // equal once cut: numbered apart
        {std::string(70, 's') + "2.dat", true, false, true},
        {"bad\xff.txt", false, false, true},  // not UTF-8: two names one byte apart stay two
        {"bad\xfe.txt", false, false, true},
        {"tab\tname.txt", false, false, true},
        {"esc\x1b[31mred.txt", false, false, true},
        {std::string(250, 'F') + "/inside.txt", true, false, true},
        {Chain(300) + "past 260.txt", true, true, false},
        {Chain(1100) + "past 1024.txt", true, true, false},
        {Chain(3950) + "near 4096.txt", true, true, false},
    };
}

// Every extracted file by its contents, which are unique in the source.
std::map<std::string, std::string> ByContent(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : ReadTree(root))
        if (path.empty() || path.back() != '/') out[bytes] = path;
    return out;
}

std::string Extension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || path.find('/', dot) != std::string::npos ? std::string() : path.substr(dot);
}

class NamesCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kCli)) << kCli; }

    // Checks one reader's extraction: every file byte-equal, whole names where `whole` says.
    void Judge(const std::string& reader, const fs::path& out, bool udf)
    {
        SCOPED_TRACE(reader);
        const auto got = ByContent(out);
        EXPECT_EQ(got.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const NameCase& c = cases[i];
            const auto it = got.find(contents[i]);
            ASSERT_NE(it, got.end()) << "missing: " << c.path;
            if (udf ? c.udfWhole : c.jolietWhole)
                EXPECT_EQ(it->second, c.path);
            else
                EXPECT_EQ(Extension(it->second), Extension(c.path)) << it->second;
        }
    }

    TScratchDir scratch{"kav-names"};
    const fs::path dir = scratch.Path();
    const std::vector<NameCase> cases = Cases();
    std::vector<std::string> contents;
};

TEST_F(NamesCli, EveryFileArrivesInEveryTreeUnderItsNameOrAShortenedOne)
{
    const fs::path src = dir / "src";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<char> bytes = RandomBytes(100 + i, unsigned(i + 1));
        contents.emplace_back(bytes.begin(), bytes.end());
        WriteFile(src / cases[i].path, bytes);
    }
    ASSERT_GT((src / cases.back().path).string().size(), 3950u);

    const fs::path image = dir / "names.iso";
    const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs joliet-udf");
    ASSERT_EQ(build.status, 0) << build.output;
    // One warning per renamed file, naming it; bytes that are no text shown escaped.
    for (const NameCase& c : cases) {
        if (!c.renamed) continue;
        std::string leaf = c.path.substr(0, c.path.find('/'));
        std::string shown;
        for (char ch : leaf) {
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0xFF || u == 0xFE) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                shown += hex;
            } else {
                shown += ch;
            }
        }
        std::size_t count = 0;
        for (std::size_t at = build.output.find("/" + shown + "\""); at != std::string::npos;
             at = build.output.find("/" + shown + "\"", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << shown << "\n" << build.output;
    }
    EXPECT_EQ(build.output.find('\x1b'), std::string::npos) << "a name reached the terminal raw";

    // 7-Zip reads the UDF tree.
    const TShellResult udf = Shell("7z x -y -o" + Q(dir / "udf") + " " + Q(image));
    ASSERT_EQ(udf.status, 0) << udf.output;
    Judge("7z UDF", dir / "udf", true);
    // xorriso reads the Joliet tree.
    const TShellResult joliet = Shell("xorriso -abort_on FAILURE -osirrox on -indev " + Q(image) + " -extract / " +
                                      Q(dir / "joliet"));
    ASSERT_EQ(joliet.status, 0) << joliet.output;
    Judge("xorriso Joliet", dir / "joliet", false);

    // isoinfo reads the ISO 9660 tree of a plain image (long names, ISO 9660:1999): every
    // file byte for byte. isoinfo itself fails on paths near 4096 bytes, so they stay out.
    const fs::path srcIso = dir / "src-iso";
    std::vector<std::size_t> judged;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].path.size() < 2048) {
            WriteFile(srcIso / cases[i].path, std::vector<char>(contents[i].begin(), contents[i].end()));
            judged.push_back(i);
        }
    const fs::path plain = dir / "plain.iso";
    const TShellResult iso = Shell(kCli + " save-iso " + Q(srcIso) + " " + Q(plain) + " --fs iso9660");
    ASSERT_EQ(iso.status, 0) << iso.output;
    const TShellResult found = Shell("isoinfo -f -i " + Q(plain));
    ASSERT_EQ(found.status, 0) << found.output;
    std::map<std::string, std::string> got;  // folders extract as nothing that matches a file
    std::istringstream lines(found.output);
    for (std::string line; std::getline(lines, line);) got[Shell("isoinfo -i " + Q(plain) + " -x " + Q(line)).output] = line;
    for (std::size_t i : judged) EXPECT_EQ(got.count(contents[i]), 1u) << cases[i].path;
}

// A path longer than the kernel takes whole (4096 bytes): the folder is read and the file
// opened step by step, so it arrives like any other.
TEST_F(NamesCli, APathBeyondTheKernelsLimitIsReadFolderByFolder)
{
    const fs::path src = dir / "src";
    fs::create_directories(src);
    const std::string rel = Chain(4200);
    std::vector<std::string> levels;
    for (std::size_t at = 0; at < rel.size(); at = rel.find('/', at) + 1)
        levels.push_back(rel.substr(at, rel.find('/', at) - at));
    const std::vector<char> bytes = RandomBytes(3000, 42);
    // Made and removed one level at a time, relative to the working folder: the whole path is
    // too long for the kernel, and for the scratch folder's own removal.
    const fs::path home = fs::current_path();
    ASSERT_EQ(::chdir(src.c_str()), 0);
    for (const std::string& level : levels) {
        ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
    }
    std::ofstream("beyond.txt", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_EQ(::chdir(home.c_str()), 0);

    const fs::path image = dir / "deep.iso";
    const TShellResult build = Shell(kCli + " save-iso " + Q(src) + " " + Q(image) + " --fs joliet-udf");
    // 7-Zip reads the file out of the UDF tree (xorriso refuses paths over 4095 bytes itself).
    const TShellResult x = Shell("(7z e -so " + Q(image) + " " + Q(rel + "beyond.txt") + " 2>/dev/null)");

    ASSERT_EQ(::chdir(src.c_str()), 0);
    for (const std::string& level : levels) ASSERT_EQ(::chdir(level.c_str()), 0);
    ::unlink("beyond.txt");
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        ASSERT_EQ(::chdir(".."), 0);
        ::rmdir(it->c_str());
    }
    ASSERT_EQ(::chdir(home.c_str()), 0);

    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_EQ(build.output.find("warning"), std::string::npos) << build.output;
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(x.output == std::string(bytes.begin(), bytes.end())) << "read back: " << x.output.size() << " bytes";
}

}  // namespace
