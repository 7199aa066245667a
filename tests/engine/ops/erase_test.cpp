// Erasing each rewritable medium of the virtual drive, quickly and fully: the commands each
// kind gets, the disc afterwards (no volume left, no old data anywhere after a full erase,
// blanked media blank), the status values, the one OnEraseDone, and a full erase stopped.
#include "tests/engine/ops/BurnFixture.h"
#include "tests/support/BurnerInternals.h"

#include <stdexcept>

#include "engine/Status.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/MmcTerms.h"

namespace kav::test {
namespace {

using vdrive::MediumKind;

struct TEraseCase {
    const char* Name;
    MediumKind Kind;
    bool Quick;
    int BlankByte1;  // byte 1 of the BLANK sent, -1 for none
    int Formats;     // FORMAT UNIT commands
    int Writes;      // WRITE (10) commands of 32 blocks from block 0; kWholeDisc: every block
    bool Blank;      // the disc reads blank afterwards
};

constexpr int kWholeDisc = -1;

constexpr TEraseCase kEraseCases[] = {
    {"CdRwQuick", MediumKind::CdRw, true, 0x11, 0, 0, true},
    {"CdRwFull", MediumKind::CdRw, false, 0x10, 0, 0, true},
    {"DvdRwQuick", MediumKind::DvdRwSequential, true, 0x11, 0, 0, true},
    {"DvdRwFull", MediumKind::DvdRwSequential, false, 0x10, 0, 0, true},
    {"DvdRwRestrictedQuick", MediumKind::DvdRwRestricted, true, 0x11, 0, 0, true},
    {"DvdRwRestrictedFull", MediumKind::DvdRwRestricted, false, 0x10, 0, 0, true},
    {"DvdPlusRwQuick", MediumKind::DvdPlusRw, true, -1, 1, 16, false},
    {"DvdPlusRwFull", MediumKind::DvdPlusRw, false, -1, 1, kWholeDisc, false},
    {"DvdRamQuick", MediumKind::DvdRam, true, -1, 0, 128, false},
    {"DvdRamFull", MediumKind::DvdRam, false, -1, 1, 0, false},
    {"BdReQuick", MediumKind::BdRe, true, -1, 1, 16, false},
    {"BdReFull", MediumKind::BdRe, false, -1, 1, kWholeDisc, false},
};

class EraseTest : public BurnTest {
protected:
    // A disc of the kind holding a small ISO 9660 volume (64 blocks).
    void InsertWithVolume(MediumKind kind)
    {
        const fs::path image = dir / "volume.iso";
        std::string data(64 * 2048, '\0');
        for (const std::size_t lba : {16u, 17u}) {
            char* b = &data[lba * 2048];
            b[0] = lba == 16 ? 1 : char(255);
            std::memcpy(b + 1, "CD001", 5);
            b[6] = 1;
            b[80] = 64;  // volume space size, little-endian half
            b[87] = 64;  // big-endian half
        }
        std::ofstream(image, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        vdrive::InsertOptions o;
        o.Image = image.string();
        ASSERT_TRUE(vdrive::Insert(drive, kind, o).Ok());
        ASSERT_TRUE(vdrive::SetBusyMilliseconds(drive, 20).Ok());
        burner->TestUnitReady();
        ASSERT_EQ(ExistingVolumeSize(TBurnerInternals::Device(*burner)), 64u);
    }

    // 32 blocks of a recognisable pattern from lba, written through the drive.
    void WriteOldData(std::uint32_t lba)
    {
        std::vector<Byte> data(32 * 2048, 0xA5);
        ASSERT_TRUE(Write10(TBurnerInternals::Device(*burner), lba, 32, std::uint32_t(data.size()), data.data()));
        ASSERT_TRUE(SynchronizeCache(TBurnerInternals::Device(*burner), false));
    }
    // Whether the first block at lba still reads with that pattern.
    bool HoldsOldData(std::uint32_t lba)
    {
        std::vector<Byte> block(2048, 0);
        if (!Read10(TBurnerInternals::Device(*burner), lba, 1, block.data())) return false;
        return std::count(block.begin(), block.end(), Byte(0xA5)) == 2048;
    }

    // Starts the erase and waits for its report, noting every status value seen meanwhile.
    std::vector<std::uint16_t> Erase(bool quick)
    {
        std::vector<std::uint16_t> seen;
        const int before = eraseDone.load();
        EXPECT_TRUE(burner->EraseDisc(quick));
        WaitFor([&] {
            const auto s = burner->ComponentStatus();
            if (seen.empty() || seen.back() != s) seen.push_back(s);
            return eraseDone > before && !burner->OperationRunning();
        });
        return seen;
    }
};

TEST_F(EraseTest, EachRewritableKindQuickAndFull)
{
    for (const auto& c : kEraseCases) {
        SCOPED_TRACE(c.Name);
        InsertWithVolume(c.Kind);
        // Old data past the first 128 MiB and in the last blocks of a disc written at random.
        const std::uint32_t capacity = vdrive::State(drive).Capacity;
        const bool overwritten = c.Kind == MediumKind::DvdPlusRw || c.Kind == MediumKind::BdRe;
        if (overwritten) {
            WriteOldData(70000);
            WriteOldData(capacity - 32);
        }
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        std::atomic<int> formats{0};
        bridge.BeforeCommand = [&formats](const Byte* cdb) {
            if (cdb[0] == mmc::FORMAT_UNIT) ++formats;
        };
        eraseDone = 0;
        const auto statuses = Erase(c.Quick);
        bridge.BeforeCommand = nullptr;
        EXPECT_EQ(eraseDone, 1);
        EXPECT_FALSE(eraseFailed);
        EXPECT_FALSE(onOtherThread);
        EXPECT_EQ(sender.load(), burner.get());
        EXPECT_EQ(burner->ComponentStatus(), csIdle);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), csErasing);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), csBackgroundFormat) > 0,
                  c.Kind == MediumKind::DvdPlusRw && !c.Quick);

        const auto log = Log();
        int blankByte1 = -1;
        for (const auto& e : log)
            if (e.Cdb[0] == mmc::BLANK) blankByte1 = e.Cdb[1];
        EXPECT_EQ(blankByte1, c.BlankByte1);
        EXPECT_EQ(formats.load(), c.Formats);
        if (c.Writes == kWholeDisc) {
            // The drive's log keeps only the latest commands: the last write ends at the end
            // of the disc, and the erase says it overwrote every block.
            EXPECT_EQ(burner->EraseEndBlock(), capacity);
            EXPECT_EQ(burner->EraseNextBlock(), capacity);
            std::uint32_t end = 0;
            for (const auto& e : log)
                if (e.Cdb[0] == mmc::WRITE_10) end = Lba(e) + e.Cdb[8];
            EXPECT_EQ(end, capacity);
        } else {
            EXPECT_EQ(Count(log, mmc::WRITE_10), c.Writes);
            std::uint32_t next = 0;
            for (const auto& e : log) {
                if (e.Cdb[0] != mmc::WRITE_10) continue;
                EXPECT_EQ(Lba(e), next);
                EXPECT_EQ(e.Cdb[8], 32);
                next += 32;
            }
        }
        if (c.Kind == MediumKind::DvdRam && c.Quick) {
            // The overwrite of DVD-RAM ends with SYNCHRONIZE CACHE.
            std::size_t last = 0;
            for (std::size_t i = 0; i < log.size(); ++i)
                if (log[i].Cdb[0] == mmc::WRITE_10) last = i;
            ASSERT_LT(last + 1, log.size());
            EXPECT_EQ(log[last + 1].Cdb[0], mmc::SYNCHRONIZE_CACHE);
        }

        EXPECT_EQ(ExistingVolumeSize(TBurnerInternals::Device(*burner)), 0u);
        if (overwritten) {
            // A full erase leaves nothing of the old data readable; a quick one only the start.
            EXPECT_EQ(HoldsOldData(70000), c.Quick);
            EXPECT_EQ(HoldsOldData(capacity - 32), c.Quick);
        }
        if (c.Blank) {
            EXPECT_EQ(vdrive::State(drive).DiscStatus, "blank");
        }
    }
}

// Ctrl-C during the overwrite of a full erase: the erase stops at the next write, ends failed
// with "Aborted by user", and EraseNextBlock / EraseEndBlock say exactly which blocks still
// hold old data: those before are zeros, the rest untouched, and no write follows the stop.
TEST_F(EraseTest, AbortStopsFullEraseAndSaysWhatIsLeft)
{
    Insert(MediumKind::DvdPlusRw, true);
    const std::uint32_t capacity = vdrive::State(drive).Capacity;
    WriteOldData(0);
    WriteOldData(capacity - 32);
    ASSERT_TRUE(vdrive::SetSimulatedSpeed(drive, true).Ok());  // an overwrite long enough to stop
    ASSERT_TRUE(burner->EraseDisc(false));
    WaitFor([&] { return burner->EraseNextBlock() >= 64 || eraseDone > 0; });
    burner->AbortOperation();
    WaitFor([&] { return eraseDone > 0 && !burner->OperationRunning(); });
    ASSERT_TRUE(vdrive::SetSimulatedSpeed(drive, false).Ok());
    EXPECT_EQ(eraseDone, 1);
    EXPECT_TRUE(eraseFailed);
    EXPECT_EQ(burner->ErrorNumber(), ERR_ABORTED);
    EXPECT_EQ(burner->ComponentStatus(), csIdle);

    const std::uint32_t next = burner->EraseNextBlock();
    EXPECT_EQ(burner->EraseEndBlock(), capacity);
    EXPECT_GE(next, 64u);
    EXPECT_LT(next, capacity / 2);
    std::uint32_t lastWriteEnd = 0;
    for (const auto& e : Log())
        if (e.Cdb[0] == mmc::WRITE_10) lastWriteEnd = Lba(e) + e.Cdb[8];
    EXPECT_EQ(lastWriteEnd, next);
    EXPECT_FALSE(HoldsOldData(0));
    EXPECT_TRUE(HoldsOldData(capacity - 32));
}

// A drive that refuses the BLANK (a CD-R is not erasable): one OnEraseDone, failed, and the
// status back to idle. Without an owner the report comes on the erase thread.
TEST_F(EraseTest, RefusedBlankReportsFailureOnce)
{
    burner = Open(nullptr);
    InsertWithVolume(MediumKind::CdR);
    Erase(true);
    EXPECT_EQ(eraseDone, 1);
    EXPECT_TRUE(eraseFailed);
    EXPECT_TRUE(onOtherThread);
    EXPECT_NE(sender.load(), burner.get());
    EXPECT_EQ(burner->ComponentStatus(), csIdle);
    EXPECT_FALSE(burner->OperationRunning());
}

// A drive that cannot format DVD-RAM: the full erase fails once; nothing else is sent.
TEST_F(EraseTest, RefusedFormatReportsFailureOnce)
{
    burner.reset();
    vdrive::SetHome((dir / "home-no-ram").string());
    vdrive::DriveConfig config;
    config.Name = drive = "ramless";
    config.Target = bridge.Target = 1;
    config.Writes = {MediumKind::CdRw, MediumKind::DvdPlusRw};
    const auto created = vdrive::CreateDrive(config);
    ASSERT_TRUE(created.Ok()) << created.Message;
    burner = Open(&owner);
    InsertWithVolume(MediumKind::DvdRam);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    Erase(false);
    EXPECT_EQ(eraseDone, 1);
    EXPECT_TRUE(eraseFailed);
    EXPECT_EQ(burner->ComponentStatus(), csIdle);
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Cdb[0], mmc::FORMAT_UNIT);
    EXPECT_NE(log.back().Status, 0);
}

// A write failure in the long overwrite of a full DVD+RW erase ends it as failed; a second
// operation asked for meanwhile is refused without disturbing it.
TEST_F(EraseTest, WriteFailureInFullDvdPlusRwEraseFailsIt)
{
    InsertWithVolume(MediumKind::DvdPlusRw);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    vdrive::Faults f;
    f.WriteErrorLba = 1000 * 32;
    SetFaults(f);
    ASSERT_TRUE(burner->EraseDisc(false));
    EXPECT_FALSE(burner->EraseDisc(true));
    EXPECT_EQ(burner->ErrorNumber(), ERR_BUSY);
    EXPECT_FALSE(burner->Burn());
    EXPECT_EQ(burner->ErrorNumber(), ERR_BUSY);
    WaitFor([&] { return eraseDone > 0 && !burner->OperationRunning(); });
    EXPECT_EQ(eraseDone, 1);
    EXPECT_TRUE(eraseFailed);
    EXPECT_EQ(Count(Log(), mmc::WRITE_10), 1001);
    EXPECT_EQ(burner->ComponentStatus(), csIdle);
}

// A done handler that throws on the erase thread (no owner): the exception stays in the
// thread, the erase is reported once, and the component can work on.
TEST_F(EraseTest, ThrowingHandlerOnTheEraseThreadIsContained)
{
    burner = Open(nullptr);
    InsertWithVolume(MediumKind::DvdRam);
    std::atomic<int> calls{0};
    burner->OnEraseDone = [&](TObject*, std::uint8_t, bool) {
        calls.fetch_add(1);
        throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(burner->EraseDisc(true));
    WaitFor([&] { return calls.load() > 0 && !burner->OperationRunning(); });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(burner->ErrorNumber(), ERR_INTERNAL);
    EXPECT_EQ(burner->ComponentStatus(), csIdle);
    EXPECT_TRUE(burner->TestUnitReady());
}

}  // namespace
}  // namespace kav::test
