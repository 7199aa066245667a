// The DVD-Video layout with hand-made IFOs: files in DVD-Video order at the sectors their IFOs
// record (gaps kept), other files left out, and folders whose IFOs contradict their files
// refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/image/FileTree.h"
#include "engine/image/Layout.h"
#include "engine/image/VideoDvd.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"
#include "tests/support/TestSupport.h"

namespace kav::test {
namespace {

constexpr std::size_t kSector = 2048;

void PutBE32At(std::vector<char>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

// An IFO of `sectors` sectors: its identifier, the last sector of its set and of itself, and
// the two VOB start fields at C0h and C4h.
std::vector<char> Ifo(const char* id, std::uint32_t sectors, std::uint32_t lastOfSet, std::uint32_t c0, std::uint32_t c4)
{
    std::vector<char> b(sectors * kSector, '\0');
    std::copy(id, id + 12, b.begin());
    PutBE32At(b, 0x0C, lastOfSet);
    PutBE32At(b, 0x1C, sectors - 1);
    PutBE32At(b, 0xC0, c0);
    PutBE32At(b, 0xC4, c4);
    return b;
}

class VideoDvdLayout : public ::testing::Test {
protected:
    TScratchDir scratch{"kav-video-dvd"};
    fs::path videoTs = scratch / "VIDEO_TS";
    std::unique_ptr<TCDFiles> cd = std::make_unique<TCDFiles>();

    void SetUp() override
    {
        fs::create_directories(videoTs);
        ClearAll(*cd);
    }
    void Write(const std::string& name, const std::vector<char>& bytes)
    {
        std::ofstream(videoTs / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    // A manager of 1 sector with its backup at sector 4 (a gap of 2), the title search table
    // empty; a title set at sector 5: IFO 2 sectors, title VOB at +3 (gap 1), backup at +6.
    void WriteDvd()
    {
        Write("VIDEO_TS.IFO", Ifo("DVDVIDEO-VMG", 1, 4, 0, 0));
        Write("VIDEO_TS.BUP", Ifo("DVDVIDEO-VMG", 1, 4, 0, 0));
        Write("VTS_01_0.IFO", Ifo("DVDVIDEO-VTS", 2, 7, 0, 3));
        Write("VTS_01_1.VOB", std::vector<char>(3 * kSector, 'v'));
        Write("VTS_01_0.BUP", Ifo("DVDVIDEO-VTS", 2, 7, 0, 3));
        Write("notes.txt", std::vector<char>(10, 'n'));
    }
    std::map<std::u16string, std::uint32_t> Addresses()
    {
        std::map<std::u16string, std::uint32_t> a;
        for (std::int32_t i = 0; i < cd->FileCounter; ++i) {
            const TFileEntry& e = *cd->Files[std::size_t(i)];
            if (!e.DirRecord) a[e.LongName] = e.Address;
        }
        return a;
    }
};

TEST_F(VideoDvdLayout, FilesLieWhereTheirIfosPlaceThem)
{
    WriteDvd();
    const TVideoDvdResult r = InsertVideoDvd(*cd, WidePath(videoTs.string()));
    ASSERT_TRUE(r.Ok) << ToUtf8(r.Problem);
    Prepare(*cd);
    auto a = Addresses();
    ASSERT_EQ(a.size(), 5u);  // notes.txt is not written
    const std::uint32_t base = a[u"VIDEO_TS.IFO"];
    EXPECT_EQ(a[u"VIDEO_TS.BUP"] - base, 4u);
    // Without a title search entry the title set follows the manager's backup.
    EXPECT_EQ(a[u"VTS_01_0.IFO"] - base, 5u);
    EXPECT_EQ(a[u"VTS_01_1.VOB"] - base, 8u);
    EXPECT_EQ(a[u"VTS_01_0.BUP"] - base, 11u);
    EXPECT_EQ(cd->FilesSize, 13u);  // gaps included
    EXPECT_NE(FindDirByPath(*cd, u"\\AUDIO_TS"), nullptr);
}

TEST_F(VideoDvdLayout, FoldersTheIfosDoNotDescribeAreRefused)
{
    // No manager IFO; a file that is not an IFO; a VOB larger than the room before the backup.
    EXPECT_EQ(InsertVideoDvd(*cd, WidePath(videoTs.string())).Problem, u"VIDEO_TS.IFO is missing");
    Write("VIDEO_TS.IFO", std::vector<char>(kSector, 'x'));
    ClearAll(*cd);
    EXPECT_EQ(InsertVideoDvd(*cd, WidePath(videoTs.string())).Problem, u"VIDEO_TS.IFO is not a video manager IFO");
    WriteDvd();
    Write("VTS_01_1.VOB", std::vector<char>(4 * kSector, 'v'));
    ClearAll(*cd);
    const TVideoDvdResult r = InsertVideoDvd(*cd, WidePath(videoTs.string()));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Problem, u"VTS_01_0.BUP does not fit where the IFO places it");
    EXPECT_EQ(cd->FileCounter, 2);  // only the two folders
}

}  // namespace
}  // namespace kav::test
