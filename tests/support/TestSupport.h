// What the test programs share: scratch folders that never collide (the normal and the
// sanitizer runs share /tmp), a shell runner for the independent tools, sample files, and the
// check that independent readers extract an image into exactly a source tree.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kav::test {

namespace fs = std::filesystem;

// A new empty folder with a unique name under the temporary folder, removed with its contents
// when the object goes. `tag` only makes the name readable in a listing.
class TScratchDir {
public:
    explicit TScratchDir(const std::string& tag = "kav")
    {
        std::string pattern = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a scratch folder from " << pattern;
        path_ = pattern;
    }
    ~TScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct TShellResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a shell command (arguments quoted by the caller, see Q) and collects its output.
inline TShellResult Shell(const std::string& command)
{
    TShellResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 65536> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// A path quoted for the shell (single quotes; a quote inside is closed, escaped and reopened).
inline std::string Q(const fs::path& p)
{
    std::string quoted = "'";
    for (char c : p.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline bool HaveTool(const std::string& tool) { return Shell("command -v " + tool).status == 0; }

// `n` pseudo-random bytes, the same for the same seed.
inline std::vector<char> RandomBytes(std::size_t n, unsigned seed)
{
    std::vector<char> v(n);
    std::mt19937 rng(seed);
    for (auto& c : v)
        c = char(rng());
    return v;
}

inline void WriteFile(const fs::path& p, const std::vector<char>& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Every file and folder under root by relative path ("dir/" for folders) with its contents.
inline std::map<std::string, std::string> ReadTree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            files[rel + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// A small folder with the cases that trip image writers: sizes at sector and packet
// boundaries, an empty file and folder, a hidden file, non-ASCII names, depth.
inline void MakeSampleFolder(const fs::path& src)
{
    WriteFile(src / "one.bin", RandomBytes(1, 1));
    WriteFile(src / "sector.bin", RandomBytes(2048, 2));
    WriteFile(src / "packet.bin", RandomBytes(65536, 3));
    WriteFile(src / "crosses packets.bin", RandomBytes(70000, 4));
    WriteFile(src / "empty.txt", {});
    WriteFile(src / ".hidden", RandomBytes(10, 5));
    WriteFile(src / "Ünïcödé àccents" / "Café crème.txt", RandomBytes(300, 6));
    WriteFile(src / "中文目录" / "文件 一.txt", RandomBytes(5000, 7));
    WriteFile(src / "a" / "b" / "c" / "deep file.dat", RandomBytes(12345, 8));
    fs::create_directories(src / "empty folder");
}

// Independent readers extract `image` and each must give exactly the tree of `source`, byte for
// byte: 7-Zip (through the file system `sevenZipType` selects: "iso" for the Joliet tree,
// "udf" for the UDF bridge) and xorriso (the Joliet or ISO 9660:1999 tree). `scratch` receives
// the extractions. A missing tool skips its check with a note.
inline void ExpectReadersAgree(const fs::path& image, const fs::path& source, const fs::path& scratch,
                               const std::string& sevenZipType = "iso", bool withXorriso = true)
{
    const auto expected = ReadTree(source);
    if (HaveTool("7z")) {
        const fs::path out = scratch / ("7z-" + sevenZipType);
        const TShellResult x = Shell("7z x -t" + sevenZipType + " -y -o" + Q(out) + " " + Q(image));
        EXPECT_EQ(x.status, 0) << x.output;
        if (!fs::exists(out))
            fs::create_directories(out);
        EXPECT_EQ(ReadTree(out), expected) << "7-Zip (" << sevenZipType << ") disagrees about " << image;
    } else {
        std::fprintf(stderr, "note: 7z missing, its reading of %s is not checked\n", image.c_str());
    }
    if (withXorriso && HaveTool("xorriso")) {
        const fs::path out = scratch / "xorriso";
        const TShellResult x = Shell("xorriso -abort_on NEVER -return_with SORRY 0 -osirrox on -indev " + Q(image) +
                                     " -extract / " + Q(out));
        EXPECT_EQ(x.status, 0) << x.output;
        if (fs::exists(out))
            fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
        auto got = fs::exists(out) ? ReadTree(out) : std::map<std::string, std::string>{};
        EXPECT_EQ(got, expected) << "xorriso disagrees about " << image;
    }
}

}  // namespace kav::test
