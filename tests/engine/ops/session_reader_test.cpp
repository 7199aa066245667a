// The tree reader over damaged and unusual trees: each damage ends that directory's walk with a
// warning and never a crash or a hang; a file in several extents becomes one entry that a new
// session records over the same sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/FileTree.h"
#include "engine/image/Layout.h"
#include "engine/ops/SessionReader.h"
#include "engine/stream/Launcher.h"
#include "platform/Text.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

constexpr std::uint32_t kRoot = 20, kSub = 21, kFileA = 30, kFileB = 31;

// A small primary-only volume built by hand: the root holds SUB (with B.TXT) and A.TXT.
class THandImage {
public:
    std::vector<Byte> Bytes = std::vector<Byte>(40 * kSectorSize, 0);
    std::uint32_t SectorLimit = 40;

    THandImage()
    {
        Byte* pvd = Sector(16);
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        std::memcpy(pvd + 40, "HAND                            ", 32);
        Record(pvd + 156, kRoot, kSectorSize, 0x02, std::string(1, '\0'));
        Byte* end = Sector(17);
        end[0] = 255;
        std::memcpy(end + 1, "CD001", 5);
        Directory(kRoot, kRoot, {{kSub, kSectorSize, 0x02, "SUB"}, {kFileA, 5, 0, "A.TXT;1"}});
        Directory(kSub, kRoot, {{kFileB, 3, 0, "B.TXT;1"}});
        std::memcpy(Sector(kFileA), "hello", 5);
        std::memcpy(Sector(kFileB), "abc", 3);
    }

    struct TRec {
        std::uint32_t Extent, Length;
        Byte Flags;
        std::string Id;
    };

    Byte* Sector(std::uint32_t s) { return Bytes.data() + std::size_t(s) * kSectorSize; }

    // ECMA-119 9.1 directory record; returns its length.
    static std::size_t Record(Byte* r, std::uint32_t extent, std::uint32_t length, Byte flags, const std::string& id)
    {
        const std::size_t len = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
        std::memset(r, 0, len);
        r[0] = Byte(len);
        for (int i = 0; i < 4; ++i) {
            r[2 + i] = Byte(extent >> (8 * i));
            r[9 - i] = Byte(extent >> (8 * i));
            r[10 + i] = Byte(length >> (8 * i));
            r[17 - i] = Byte(length >> (8 * i));
        }
        r[18] = 124;  // 2024
        r[19] = 5;
        r[20] = 17;
        r[25] = flags;
        r[28] = 1;
        r[31] = 1;
        r[32] = Byte(id.size());
        std::memcpy(r + 33, id.data(), id.size());
        return len;
    }

    // Records "." and ".." followed by the given ones, spilling into the next sector when full.
    void Directory(std::uint32_t self, std::uint32_t parent, const std::vector<TRec>& records)
    {
        std::uint32_t s = self;
        std::size_t pos = Record(Sector(s), self, kSectorSize, 0x02, std::string(1, '\0'));
        pos += Record(Sector(s) + pos, parent, kSectorSize, 0x02, std::string(1, '\1'));
        for (const TRec& r : records) {
            if (pos + 33 + r.Id.size() + 1 > kSectorSize) {
                ++s;
                pos = 0;
            }
            pos += Record(Sector(s) + pos, r.Extent, r.Length, r.Flags, r.Id);
        }
    }

    // The record of `id` in directory sector s.
    Byte* Find(std::uint32_t s, const std::string& id)
    {
        Byte* sec = Sector(s);
        for (std::size_t pos = 0; pos < kSectorSize && sec[pos] != 0; pos += sec[pos])
            if (sec[pos + 32] == id.size() && std::memcmp(sec + pos + 33, id.data(), id.size()) == 0) return sec + pos;
        return nullptr;
    }
    static void SetLE32(Byte* p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) p[i] = Byte(v >> (8 * i));
    }

    // Sectors past the bytes read as zeros up to SectorLimit, as on a large disc.
    TSectorSource Source() const
    {
        return {[this](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                    const std::size_t at = std::size_t(sector) * kSectorSize;
                    if (at + kSectorSize <= Bytes.size())
                        std::memcpy(out.data(), Bytes.data() + at, kSectorSize);
                    else
                        std::fill(out.begin(), out.end(), Byte(0));
                    return true;
                },
                SectorLimit};
    }
};

using TImage = THandImage;

struct TImported {
    std::vector<std::u16string> Warnings;
    std::int64_t A = -1, B = -1;  // FileIds of A.TXT and SUB\B.TXT, -1 when absent
};

TImported Import(TCDFiles& cd, const TSectorSource& source)
{
    ClearAll(cd);
    const auto d = FindSessionDescriptor(source, 16, 16);
    EXPECT_TRUE(d.has_value());
    if (d) ImportTree(cd, source, *d, cd.RootDir);
    TImported r;
    r.Warnings = cd.Warnings;
    r.A = FindFile(cd, "\\", "A.TXT");
    r.B = FindFile(cd, "\\SUB\\", "B.TXT");
    return r;
}

// Each damaged record is left out with a warning that names it, and the records after it are
// still read; only a record whose length is wrong costs the rest of its sector.
TEST(SessionReader, DamagedRecordsAreLeftOutAndTheWalkGoesOn)
{
    struct TCase {
        const char* Name;
        std::function<void(THandImage&)> Damage;
        bool AKept, BKept;
        const char* Named;  // the entry the warning names; empty when it names only the folder
    };
    const TCase cases[] = {
        {"sound", [](THandImage&) {}, true, true, ""},
        {"subdirectory is the root again", [](THandImage& i) { TImage::SetLE32(i.Find(kRoot, "SUB") + 2, kRoot); }, true,
         false, "\\SUB"},
        {"subdirectory lists itself",
         [](THandImage& i) { i.Directory(kSub, kRoot, {{kSub, kSectorSize, 0x02, "LOOP"}, {kFileB, 3, 0, "B.TXT;1"}}); },
         true, true, "\\SUB\\LOOP"},
        {"record shorter than its fields", [](THandImage& i) { i.Find(kRoot, "A.TXT;1")[0] = 20; }, false, true, ""},
        {"record past the recorded length", [](THandImage& i) { TImage::SetLE32(i.Sector(16) + 156 + 10, 120); }, false,
         true, ""},
        {"identifier past the record", [](THandImage& i) { i.Find(kRoot, "A.TXT;1")[32] = 200; }, false, true, ""},
        {"subdirectory identifier past the record", [](THandImage& i) { i.Find(kRoot, "SUB")[32] = 200; }, true, false,
         ""},
        {"file outside the medium", [](THandImage& i) { TImage::SetLE32(i.Find(kRoot, "A.TXT;1") + 2, 1'000'000); },
         false, true, "\\A.TXT"},
        {"file data at sector 0", [](THandImage& i) { TImage::SetLE32(i.Find(kRoot, "A.TXT;1") + 2, 0); }, false, true,
         "\\A.TXT"},
        {"directory outside the medium", [](THandImage& i) { TImage::SetLE32(i.Find(kRoot, "SUB") + 2, 0xFFFFFFF0u); },
         true, false, "\\SUB\\"},
        {"directory of absurd length", [](THandImage& i) { TImage::SetLE32(i.Find(kRoot, "SUB") + 10, 0xFFFFFFFFu); },
         true, false, "\\SUB\\"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImage image;
        c.Damage(image);
        TCDFiles cd;
        const TImported r = Import(cd, image.Source());
        EXPECT_EQ(r.A >= 0, c.AKept);
        EXPECT_EQ(r.B >= 0, c.BKept);
        ASSERT_EQ(r.Warnings.empty(), std::string(c.Name) == "sound");
        if (*c.Named != 0) {
            EXPECT_EQ(ToUtf8(r.Warnings[0]).rfind(std::string(c.Named) + ":", 0), 0u) << ToUtf8(r.Warnings[0]);
        }
        if (r.A >= 0) {
            const TFileEntry& a = *cd.Files[std::size_t(r.A)];
            EXPECT_TRUE(a.Imported);
            EXPECT_EQ(a.Address, kFileA);
            EXPECT_EQ(a.FileSize, 5);
            EXPECT_EQ(a.LongName, u"A.TXT");  // no version suffix
        }
    }
}

// Only a supplementary descriptor whose escape sequences name Joliet gives the names; one of
// another character set (here: none) leaves the primary tree, whose names are read as they are.
// A ';' is part of a name unless it starts the version at its end.
TEST(SessionReader, SupplementaryTreeOnlyForJoliet)
{
    constexpr std::uint32_t kJolietRoot = 24;
    const auto ucs2 = [](const std::u16string& name) {
        std::string out;
        for (char16_t c : name) {
            out += char(c >> 8);
            out += char(c & 0xFF);
        }
        return out;
    };
    struct TCase {
        const char* Escape;
        std::vector<std::u16string> Names;  // files of the root imported
    };
    const TCase cases[] = {
        {"%/E", {u"long;name.txt", u"v;2"}},
        {"%/@", {u"long;name.txt", u"v;2"}},
        {"", {u"A.TXT"}},
        {"%/F", {u"A.TXT"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Escape);
        TImage image;
        // The supplementary descriptor at 17 (its tree in UCS-2), the terminator at 18.
        std::memcpy(image.Sector(18), image.Sector(17), kSectorSize);
        Byte* svd = image.Sector(17);
        std::memcpy(svd, image.Sector(16), kSectorSize);
        svd[0] = 2;
        std::memset(svd + 88, 0, 32);
        std::memcpy(svd + 88, c.Escape, std::strlen(c.Escape));
        TImage::Record(svd + 156, kJolietRoot, kSectorSize, 0x02, std::string(1, '\0'));
        image.Directory(kJolietRoot, kJolietRoot,
                        {{kFileA, 5, 0, ucs2(u"long;name.txt;1")}, {kFileB, 3, 0, ucs2(u"v;2;1")}});
        TCDFiles cd;
        Import(cd, image.Source());
        EXPECT_TRUE(cd.Warnings.empty());
        std::vector<std::u16string> names;
        for (pFileEntry e = cd.RootDir->Files; e != nullptr; e = e->NextFile)
            if (e->DirRecord == nullptr) names.push_back(e->LongName);
        EXPECT_EQ(names, c.Names);
    }
}

// A file of more than 4 GiB in two extents is one entry of the summed size at its first
// extent; a new session records it over the same sectors; extents that do not follow each
// other are left out with a warning.
TEST(SessionReader, FileInSeveralExtentsIsOneEntry)
{
    constexpr std::uint32_t kBig = 100, kFirst = 0xFFFFF800u, kSecond = (1u << 30) + 1;
    TImage image;
    image.SectorLimit = 0xFFFFFFF0u;
    image.Directory(kRoot, kRoot,
                    {{kBig, kFirst, 0x80, "BIG.DAT;1"}, {kBig + kFirst / kSectorSize, kSecond, 0, "BIG.DAT;1"}});
    TCDFiles cd;
    Import(cd, image.Source());
    EXPECT_TRUE(cd.Warnings.empty());
    const std::int64_t id = FindFile(cd, "\\", "BIG.DAT");
    ASSERT_GE(id, 0);
    EXPECT_EQ(cd.Files[std::size_t(id)]->FileSize, std::int64_t(kFirst) + kSecond);
    EXPECT_EQ(cd.Files[std::size_t(id)]->Address, kBig);

    // Written again as a new image, it reads back as the same run.
    TScratchDir scratch{"kav-reader"};
    const fs::path out = scratch.Path() / "again.iso";
    Prepare(cd);
    {
        TOperationRun run(cd);
        ASSERT_TRUE(BuildISOImageW(run, out.u16string().c_str(), nullptr, nullptr));
        run.Join();
    }
    std::ifstream in(out, std::ios::binary);
    TImage again;
    again.Bytes.assign(std::istreambuf_iterator<char>(in), {});
    again.SectorLimit = 0xFFFFFFF0u;
    TCDFiles cd2;
    Import(cd2, again.Source());
    const std::int64_t id2 = FindFile(cd2, "\\", "BIG.DAT");
    ASSERT_GE(id2, 0);
    EXPECT_EQ(cd2.Files[std::size_t(id2)]->FileSize, std::int64_t(kFirst) + kSecond);
    EXPECT_EQ(cd2.Files[std::size_t(id2)]->Address, kBig);

    TImage scattered;
    scattered.SectorLimit = 0xFFFFFFF0u;
    scattered.Directory(kRoot, kRoot, {{kBig, kFirst, 0x80, "BIG.DAT;1"}, {kBig + 5, kSecond, 0, "BIG.DAT;1"}});
    TCDFiles cd3;
    Import(cd3, scattered.Source());
    EXPECT_EQ(FindFile(cd3, "\\", "BIG.DAT"), -1);
    EXPECT_FALSE(cd3.Warnings.empty());
}

}  // namespace
}  // namespace kav::test
