/*
 * Checks the disc-state queries against TFakeMedium, a scripted disc that answers the
 * configuration, mode sense, disc and track information, format capacity and read commands from
 * its own fields. The handlers capture the medium by pointer and read its fields on every call. A
 * test can therefore edit the medium between queries without installing again, but the medium must
 * outlive the drive's use. The last two tests check that ReadDiscState agrees with the single
 * queries and decode a raw track information reply.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "FakeDrive.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"

namespace kav {
namespace {

using test::Check;
using test::Good;
using test::TFakeDrive;
using test::TSent;

// One track as READ TRACK INFORMATION returns it: Start, Free and Size go to bytes 8, 16 and 24,
// and Info2 goes to byte 6. Brace lists such as {0, 5, 0} follow this field order, so that one
// sets Free to 5.
struct TTrack {
    std::uint32_t Start = 0, Free = 0, Size = 0;
    Byte Info2 = 0;
};

// A disc as the commands of this family see it.
struct TFakeMedium {
    std::uint16_t Profile = 0x0009;
    bool DiscInfoFails = false;
    // These are packed into disc information byte 2: Status in bits 0-1, LastSession in bits 2-3,
    // and Erasable as 0x10. For example, Status 1 with LastSession 3 gives 0x0D.
    Byte Status = 0, LastSession = 0, Sessions = 1, LastTrack = 1;
    bool Erasable = false;
    std::map<int, TTrack> Tracks;  // by number; 255 = invisible track if present
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Capacities;  // blocks, type byte << 24 | parameter
    std::map<std::uint32_t, std::vector<Byte>> Blocks;               // readable blocks

    void Install(TFakeDrive& drive)
    {
        drive.On[0x46] = [this](const TSent&) { return Good({0, 0, 0, 4, 0, 0, Byte(Profile >> 8), Byte(Profile)}); };
        // A fixed reply: an 8-byte header whose length 58 counts the bytes after it, then page 05h
        // with 50 bytes of page data.
        drive.On[0x5A] = [](const TSent&) {
            std::vector<Byte> r(8 + 52, 0);
            r[1] = 58;
            r[8] = 0x05;
            r[9] = 0x32;
            return Good(r);
        };
        drive.On[0x51] = [this](const TSent&) {
            if (DiscInfoFails) return Check(5, 0x20, 0);
            // A 34-byte reply. Bytes 5 and 6, the first and last track of the last session, both
            // take LastTrack.
            std::vector<Byte> r(34, 0);
            r[1] = 0x20;
            r[2] = Byte((Erasable ? 0x10 : 0) | LastSession << 2 | Status);
            r[3] = 1;
            r[4] = Sessions;
            r[5] = LastTrack;
            r[6] = LastTrack;
            return Good(r);
        };
        // Answers only the tracks present in Tracks, looked up by the number in CDB byte 5; any
        // other track is refused.
        drive.On[0x52] = [this](const TSent& s) {
            const auto it = Tracks.find(s.Cdb[5]);
            if (it == Tracks.end()) return Check(5, 0x24, 0);
            std::vector<Byte> r(38, 0);
            r[1] = 36;
            r[2] = s.Cdb[5];
            r[6] = it->second.Info2;
            auto put = [&r](int at, std::uint32_t v) { PutBE32(At<4>(r, std::size_t(at)), v); };
            put(8, it->second.Start);
            put(16, it->second.Free);
            put(24, it->second.Size);
            return Good(r);
        };
        drive.On[0x23] = [this](const TSent&) {
            if (Capacities.empty()) return Check(5, 0x20, 0);
            std::vector<Byte> r(4 + 8 * Capacities.size(), 0);
            // The list length counts 8 bytes per descriptor, so three descriptors give 24 and a
            // 28-byte reply.
            r[3] = Byte(8 * Capacities.size());
            for (std::size_t i = 0; i < Capacities.size(); ++i) {
                PutBE32(At<4>(r, 4 + 8 * i), Capacities[i].first);
                PutBE32(At<4>(r, 8 + 8 * i), Capacities[i].second);
            }
            return Good(r);
        };
        // The LBA comes from CDB bytes 2-5. A block missing from Blocks fails as a medium error,
        // the way an unreadable sector would.
        drive.On[0x28] = [this](const TSent& s) {
            const std::uint32_t lba = GetBE32(AtC<4>(std::span<const Byte>(s.Cdb), 2));
            const auto it = Blocks.find(lba);
            if (it == Blocks.end()) return Check(3, 0x11, 0);
            return Good(it->second);
        };
    }
};

// A 2048-byte ISO 9660 volume descriptor: type, identifier, version 1, and the volume space size
// stored both ways, little-endian at 80 and big-endian at 84.
std::vector<Byte> VolumeDescriptor(Byte type, std::uint32_t size)
{
    std::vector<Byte> b(2048, 0);
    b[0] = type;
    std::memcpy(&b[1], "CD001", 5);
    b[6] = 1;
    PutLE32(At<4>(b, 80), size);
    PutBE32(At<4>(b, 84), size);
    return b;
}

TEST(DiscInfo, FormatCapacitiesPreferTheFullFormat2048Descriptor)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    TFakeMedium m;
    m.Install(drive);
    // Of the two type-0 descriptors with parameter 2048, 2295000 is returned, not the leading
    // 2295104. When there is no such descriptor, the leading descriptor's count is used, and an
    // empty list gives 0.
    m.Capacities = {{2295104, 0x02000800}, {2295000, 0x00000800}, {2295100, 0x00000800}};
    EXPECT_EQ(ReadFormatCapacities(*device), 2295000u);
    m.Capacities = {{2295104, 0x02000800}, {1000, 0x98000000}};
    EXPECT_EQ(ReadFormatCapacities(*device), 2295104u);
    m.Capacities.clear();
    EXPECT_EQ(ReadFormatCapacities(*device), 0u);
    EXPECT_EQ(drive.SentWith(0x23).back().Cdb, (std::vector<Byte>{0x23, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0}));
}

TEST(DiscInfo, ExistingVolumeSizeFirstPassWins)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    device->bmAvgReadSpeed = 1;
    TFakeMedium m;
    m.Profile = 0x001A;
    m.Install(drive);
    // A type-2 descriptor at block 17 wins with its own size. Without it, the type-1 size at block
    // 16 is taken, and with nothing at block 16 the result is 0, because block 20 is never
    // examined as a descriptor.
    m.Blocks[16] = VolumeDescriptor(1, 100000);
    m.Blocks[17] = VolumeDescriptor(2, 100002);
    EXPECT_EQ(ExistingVolumeSize(*device), 100002u);
    ASSERT_FALSE(drive.SentWith(0x55).empty());  // the write parameters went first
    m.Blocks.erase(17);
    EXPECT_EQ(ExistingVolumeSize(*device), 100000u);
    m.Blocks.clear();
    m.Blocks[20] = std::vector<Byte>(2048, 0x41);
    EXPECT_EQ(ExistingVolumeSize(*device), 0u);
}

TEST(DiscInfo, SessionsErasableWritable)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    TFakeMedium m;
    m.Install(drive);

    // Appendable CD-R: one closed session and an empty next one.
    m.Status = 1;
    m.Sessions = 2;
    m.LastSession = 0;
    EXPECT_EQ(SessionsOnDisc(*device), 1);
    EXPECT_EQ(device->DiscInformation.Sessions, 1);
    m.LastSession = 3;
    EXPECT_EQ(SessionsOnDisc(*device), 2);
    m.Status = 0;
    m.Sessions = 1;
    m.LastSession = 0;
    EXPECT_EQ(SessionsOnDisc(*device), 0);
    EXPECT_TRUE(Writable(*device));
    EXPECT_FALSE(Erasable(*device));
    m.Erasable = true;
    EXPECT_TRUE(Erasable(*device));

    m.Status = 2;
    EXPECT_FALSE(Writable(*device));

    // Status "other": judged by the free blocks of the invisible track, else of the next one.
    m.Status = 3;
    m.Tracks[2] = {0, 0, 0};
    EXPECT_FALSE(Writable(*device));
    m.Tracks[2] = {0, 5, 0};
    EXPECT_TRUE(Writable(*device));
    // Once track 255 exists, it is consulted instead of track 2, and the 5 free blocks of track 2
    // no longer count.
    m.Tracks[255] = {0, 0, 0};
    EXPECT_FALSE(Writable(*device));

    // With disc information refused, the profile decides. DVD-RAM counts one session and is
    // erasable and writable; CD-R counts none and is not erasable.
    m.DiscInfoFails = true;
    m.Profile = 0x0012;
    EXPECT_EQ(SessionsOnDisc(*device), 1);
    EXPECT_TRUE(Erasable(*device));
    EXPECT_TRUE(Writable(*device));
    m.Profile = 0x0009;
    EXPECT_EQ(SessionsOnDisc(*device), 0);
    EXPECT_FALSE(Erasable(*device));
}

TEST(DiscInfo, FreeAndTotalBlocks)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    device->bmAvgReadSpeed = 1;
    TFakeMedium m;
    m.Install(drive);

    // Blank CD-R: the invisible track 1.
    m.Tracks[1] = {0, 359846, 359849, 0x40};
    // Free 359846 with size 359849 gives 359849, and so does the swapped pair below.
    EXPECT_EQ(FreeBlocksOnDisc(*device), 359849u);
    EXPECT_EQ(TotalBlocksOnDisc(*device), 359849u);
    m.Tracks[1] = {0, 359849, 359846, 0x40};
    EXPECT_EQ(FreeBlocksOnDisc(*device), 359849u);

    // Closed DVD-R.
    m.Profile = 0x0011;
    m.Status = 2;
    EXPECT_EQ(FreeBlocksOnDisc(*device), 0u);

    // DVD+RW without a volume: the whole track; with one: the rest.
    m.Profile = 0x001A;
    m.Status = 3;
    m.Tracks[1] = {0, 0, 2295104, 0x10};
    m.Capacities = {{2295104, 0x26000000}};
    // With no volume, free equals the whole 2295104-block track.
    EXPECT_EQ(FreeBlocksOnDisc(*device), 2295104u);
    EXPECT_EQ(TotalBlocksOnDisc(*device), 2295104u);
    m.Blocks[16] = VolumeDescriptor(1, 100000);
    // A 100000-block volume at block 16 leaves 2295104 − 100000 = 2195104.
    EXPECT_EQ(FreeBlocksOnDisc(*device), 2195104u);

    // DVD-RAM in a drive that rejects READ DISC INFORMATION.
    m.Profile = 0x0012;
    m.DiscInfoFails = true;
    m.Capacities = {{2236704, 0x00000800}};
    // Block 16 still holds the 100000-block volume, so free is 2236704 − 100000 = 2136704, while
    // the total stays at the full capacity.
    EXPECT_EQ(FreeBlocksOnDisc(*device), 2136704u);
    EXPECT_EQ(TotalBlocksOnDisc(*device), 2236704u);

    // A volume larger than the capacity leaves no room rather than a wrapped count.
    m.Blocks[16] = VolumeDescriptor(1, 3000000);
    EXPECT_EQ(FreeBlocksOnDisc(*device), 0u);

    // Free and total blocks send the write parameters with test write and BUFE off.
    // (ExistingVolumeSize then sends them as the device has them.)
    device->TestWrite = true;
    const std::size_t before = drive.SentWith(0x55).size();
    FreeBlocksOnDisc(*device);
    const auto selects = drive.SentWith(0x55);
    ASSERT_EQ(selects.size(), before + 2);
    // Out[8 + 2] is byte 2 of the write-parameters page after the 8-byte header. The first MODE
    // SELECT clears 0x50, and the second carries the device's test write bit 0x10 again.
    EXPECT_EQ(selects[before].Out[8 + 2] & 0x50, 0);
    EXPECT_EQ(selects[before + 1].Out[8 + 2] & 0x10, 0x10);
}

// The snapshot answers what the single queries answer, with one disc information read.
TEST(DiscInfo, DiscStateAgreesWithTheSingleQueries)
{
    struct Case {
        const char* What;
        std::function<void(TFakeMedium&)> Set;
        TDiscStatus Status;
        TSessionState LastSession;
    };
    const Case cases[] = {
        {"blank CD-R",
         [](TFakeMedium& m) {
             m.Tracks[1] = {0, 359846, 359849, 0x40};
         },
         TDiscStatus::Empty, TSessionState::Empty},
        {"appendable CD-RW, one session",
         [](TFakeMedium& m) {
             m.Profile = 0x000A;
             m.Erasable = true;
             m.Status = 1;
             m.Sessions = 2;
             m.LastTrack = 2;
             m.Tracks[1] = {0, 0, 1000, 0x00};
             m.Tracks[2] = {7000, 350000, 352000, 0x40};
         },
         TDiscStatus::Incomplete, TSessionState::Empty},
        {"closed DVD-R",
         [](TFakeMedium& m) {
             m.Profile = 0x0011;
             m.Status = 2;
             m.LastSession = 3;
             m.Tracks[1] = {0, 0, 5000, 0x00};
         },
         TDiscStatus::Complete, TSessionState::Complete},
        {"DVD+RW with a volume",
         [](TFakeMedium& m) {
             m.Profile = 0x001A;
             m.Status = 3;
             m.LastSession = 3;
             m.Tracks[1] = {0, 0, 2295104, 0x10};
             m.Capacities = {{2295104, 0x26000000}};
             m.Blocks[16] = VolumeDescriptor(1, 100000);
         },
         TDiscStatus::Other, TSessionState::Complete},
        {"DVD-RAM, no disc information",
         [](TFakeMedium& m) {
             m.Profile = 0x0012;
             m.DiscInfoFails = true;
             m.Capacities = {{2236704, 0x00000800}};
         },
         TDiscStatus::Empty, TSessionState::Empty},
    };
    for (const Case& c : cases) {
        TFakeDrive drive;
        auto device = test::DeviceOn(drive);
        TFakeMedium m;
        // Set runs before Install, which works because the handlers read the fields only when they
        // are called.
        c.Set(m);
        m.Install(drive);
        // Counted just around ReadDiscState, before the single queries below send their own disc
        // information reads.
        const std::size_t infos = drive.SentWith(0x51).size();
        const TDiscState s = ReadDiscState(*device);
        EXPECT_EQ(drive.SentWith(0x51).size(), infos + 1) << c.What;
        EXPECT_EQ(s.Medium, DiscIs(*device)) << c.What;
        EXPECT_EQ(s.HaveDiscInformation, !m.DiscInfoFails) << c.What;
        EXPECT_EQ(s.Status, c.Status) << c.What;
        EXPECT_EQ(s.LastSession, c.LastSession) << c.What;
        EXPECT_EQ(s.Sessions, SessionsOnDisc(*device)) << c.What;
        EXPECT_EQ(s.Erasable, Erasable(*device)) << c.What;
        EXPECT_EQ(s.Writable, Writable(*device)) << c.What;
        EXPECT_EQ(s.FreeBlocks, FreeBlocksOnDisc(*device)) << c.What;
        EXPECT_EQ(s.TotalBlocks, TotalBlocksOnDisc(*device)) << c.What;
    }
}

TEST(DiscInfo, TrackInformationFields)
{
    TFakeDrive drive;
    auto device = test::DeviceOn(drive);
    drive.On[0x52] = [](const TSent&) {
        // The fields by offset: data length 0x24 at 0-1, info2 0x21 at 6, start 0x10 at 8, next
        // writable 0x100 at 12, free 0x230540 = 2295104 at 16, packet size 16 at 20, track size at
        // 24, and last recorded 0xFF at 28.
        std::vector<Byte> r = {0x00, 0x24, 0x01, 0x01, 0x00, 0x04, 0x21, 0x03, 0x00, 0x00, 0x00, 0x10,
                               0x00, 0x00, 0x01, 0x00, 0x00, 0x23, 0x05, 0x40, 0x00, 0x00, 0x00, 0x10,
                               0x00, 0x23, 0x05, 0x50, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
        return Good(r);
    };
    ASSERT_TRUE(ReadTrackInformation(*device, 0xFF));
    // Address type 1 (track number) in byte 1, track FFh in byte 5, and 38 bytes allocated.
    EXPECT_EQ(drive.Sent.back().Cdb, (std::vector<Byte>{0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x26, 0}));
    const TTrackInformation& t = device->TrackInformation;
    EXPECT_EQ(t.DataLength, 0x24);
    EXPECT_EQ(t.info2, 0x21);
    EXPECT_EQ(t.TrackStartAddress, 0x10u);
    EXPECT_EQ(t.NextWritableAddress, 0x100u);
    EXPECT_EQ(t.FreeBlocks, 2295104u);
    EXPECT_EQ(t.FixedPacketSize, 16u);
    EXPECT_EQ(t.TrackSize, 0x230550u);
    EXPECT_EQ(t.LastRecordedAddress, 0xFFu);
    // Bytes 4 and 5 hold 3 and 4 while byte 6 holds 7, so the last track number is taken from byte
    // 6.
    drive.On[0x51] = [](const TSent&) { return Good({0, 0x20, 0x0E, 1, 3, 4, 7}); };
    EXPECT_EQ(LastTrackNumber(*device), 7);
}

}  // namespace
}  // namespace kav
