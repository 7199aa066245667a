// The guards of a burn on the virtual drive: the medium is locked in from the check of the disc
// to the release, a disc swapped before the first write is neither written nor closed, and a
// test write that the drive would carry out for real is refused before anything is sent.
#include "tests/engine/ops/BurnFixture.h"

#include "engine/Status.h"
#include "engine/device/MmcTerms.h"

namespace kav::test {
namespace {

using vdrive::MediumKind;

constexpr Byte kLockCdbByte4 = 0x01;  // PREVENT ALLOW MEDIUM REMOVAL: prevent

// Index of the first (or last) command with this operation code, -1 when none.
int First(const std::vector<vdrive::LogEntry>& log, Byte op)
{
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].Cdb[0] == op) return int(i);
    return -1;
}
int Last(const std::vector<vdrive::LogEntry>& log, Byte op)
{
    for (std::size_t i = log.size(); i-- > 0;)
        if (log[i].Cdb[0] == op) return int(i);
    return -1;
}

class DiscGuardTest : public BurnTest {
protected:
    // A first burn, so that the disc holds a volume (and its write-once tracks are closed).
    void BurnOnce(const fs::path& src)
    {
        ASSERT_TRUE(Burn(src));
        ASSERT_FALSE(writeFailed) << burner->ErrorString();
        burner->TestUnitReady();  // the reload's unit attention
    }
};

// However the write ends, the medium is locked in while it runs (another disc cannot be put in,
// the tray does not open) and unlocked at the end; the lock comes before anything is written.
TEST_F(DiscGuardTest, TheMediumIsLockedInFromTheCheckToTheRelease)
{
    const fs::path src = MakeFolder("src", 1);
    enum class End { Written, WriteError, Aborted };
    for (const End end : {End::Written, End::WriteError, End::Aborted}) {
        SCOPED_TRACE(int(end));
        Insert(MediumKind::DvdPlusR);
        if (end == End::WriteError) {
            vdrive::Faults f;
            f.WriteErrorLba = 40;
            SetFaults(f);
        }
        vdrive::Status insert, eject;
        Before(mmc::WRITE_10, 2, [&] {
            insert = vdrive::Insert(drive, MediumKind::CdR);
            eject = vdrive::Eject(drive);
            if (end == End::Aborted) burner->AbortOperation();
        });
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        ASSERT_TRUE(Burn(src));
        bridge.BeforeCommand = nullptr;
        EXPECT_EQ(writeFailed, end != End::Written) << burner->ErrorString();
        EXPECT_NE(insert.Message.find("5/53/02"), std::string::npos) << insert.Message;
        EXPECT_NE(eject.Message.find("5/53/02"), std::string::npos) << eject.Message;

        const auto log = Log();
        const int lock = First(log, mmc::PREVENT_ALLOW_MEDIUM_REMOVAL);
        ASSERT_GE(lock, 0);
        EXPECT_EQ(log[std::size_t(lock)].Cdb[4], kLockCdbByte4);
        EXPECT_LT(lock, First(log, mmc::MODE_SELECT_10));
        EXPECT_LT(lock, First(log, mmc::WRITE_10));
        const int unlock = Last(log, mmc::PREVENT_ALLOW_MEDIUM_REMOVAL);
        EXPECT_EQ(log[std::size_t(unlock)].Cdb[4], 0);
        EXPECT_GT(unlock, Last(log, mmc::WRITE_10));
        EXPECT_EQ(vdrive::State(drive).Kind, MediumKind::DvdPlusR);
        SetFaults({});
        const auto after = vdrive::Eject(drive);
        EXPECT_TRUE(after.Ok()) << after.Message;
    }
}

// A burn that does not start (here: a test write the drive would do for real) leaves the medium
// as it found it: a hold taken by the caller stays the caller's, one taken by Burn is let go.
TEST_F(DiscGuardTest, ARefusedBurnLeavesTheLockToWhoeverTookIt)
{
    const fs::path src = MakeFolder("src", 2);
    Insert(MediumKind::DvdPlusR);
    burner->ClearAll();
    ASSERT_NE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
    burner->Prepare();
    burner->SetTestWrite(true);
    EXPECT_FALSE(burner->Burn());
    EXPECT_TRUE(vdrive::Eject(drive).Ok());
    ASSERT_TRUE(vdrive::Load(drive).Ok());
    burner->TestUnitReady();

    EXPECT_TRUE(burner->HoldDisc());
    EXPECT_FALSE(burner->Burn());
    EXPECT_NE(vdrive::Eject(drive).Message.find("5/53/02"), std::string::npos);
    burner->ReleaseDisc();
    EXPECT_TRUE(vdrive::Eject(drive).Ok());
}

// The volume a burn without import would hide is named on rewritable media only, and not on a
// blank or formatted but empty disc.
TEST_F(DiscGuardTest, TheVolumeABurnWouldHideIsFoundOnRewritableDiscsOnly)
{
    const fs::path src = MakeFolder("src", 6);
    std::uint32_t files = 0;
    for (const auto& [path, bytes] : ReadTree(src)) files += path.back() != '/';
    struct Case {
        MediumKind Kind;
        bool Formatted;
        bool Rewritable;
    };
    const Case cases[] = {
        {MediumKind::DvdPlusRw, false, true}, {MediumKind::DvdPlusRw, true, true},
        {MediumKind::BdRe, true, true},       {MediumKind::DvdRam, false, true},
        {MediumKind::CdRw, false, true},      {MediumKind::DvdRwSequential, false, true},
        {MediumKind::DvdPlusR, false, false}, {MediumKind::CdR, false, false},
    };
    burner->SetVolumeIDW(u"FIRST");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vdrive::MediumName(c.Kind)) + (c.Formatted ? " formatted" : ""));
        Insert(c.Kind, c.Formatted);
        EXPECT_FALSE(burner->VolumeOnRewritableDisc().has_value());
        BurnOnce(src);
        const auto volume = burner->VolumeOnRewritableDisc();
        ASSERT_EQ(volume.has_value(), c.Rewritable);
        if (!volume) continue;
        EXPECT_EQ(volume->Label, u"FIRST");
        EXPECT_EQ(volume->Files, files);
        EXPECT_EQ(volume->Written.size(), 16u) << volume->Written;
    }
}

struct TSwapCase {
    const char* Name;
    MediumKind Before;
    bool WithData;        // the disc checked holds a volume
    MediumKind After;     // the blank disc put in instead
    bool Silently;        // no unit attention, no media event: only what the drive reports differs
    bool CallerHolds;     // swapped after the caller's check, before Burn; else as the writer starts
};

// A disc swapped after the check (behind the lock, or with the reports of the change taken by
// someone else) is not written, not formatted and not closed; the burn ends with "The disc was
// changed" and the drive is unlocked.
TEST_F(DiscGuardTest, ADiscSwappedBeforeTheFirstWriteIsLeftAsItIs)
{
    const fs::path src = MakeFolder("src", 3);
    const TSwapCase cases[] = {
        {"other kind", MediumKind::DvdPlusR, false, MediumKind::DvdR, false, false},
        {"same kind, reported", MediumKind::DvdPlusR, false, MediumKind::DvdPlusR, false, false},
        {"same kind, reported, caller holds", MediumKind::CdR, false, MediumKind::CdR, false, true},
        {"other kind, silent", MediumKind::DvdPlusR, false, MediumKind::CdR, true, false},
        {"rewritable with data for a blank one, silent", MediumKind::DvdPlusRw, true, MediumKind::DvdPlusRw, true, false},
        {"rewritable, silent, caller holds", MediumKind::DvdPlusRw, true, MediumKind::DvdPlusRw, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Insert(c.Before, c.Before == MediumKind::DvdPlusRw);
        if (c.WithData) BurnOnce(MakeFolder("first", 4));
        burner->ClearAll();
        ASSERT_NE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
        burner->Prepare();
        vdrive::Faults swap;
        swap.ChangeMedium = c.After;
        swap.ChangeSilently = c.Silently;
        const auto me = std::this_thread::get_id();
        std::atomic<bool> swapped{false};
        if (c.CallerHolds) {
            ASSERT_TRUE(burner->HoldDisc());
            SetFaults(swap);
            swapped = true;
        } else {
            bridge.BeforeCommand = [&](const Byte*) {
                if (std::this_thread::get_id() != me && !swapped.exchange(true)) vdrive::SetFaults(drive, swap);
            };
        }
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        const int before = writeDone.load();
        const bool started = burner->Burn();
        if (started) WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
        bridge.BeforeCommand = nullptr;
        ASSERT_TRUE(swapped.load());
        EXPECT_TRUE(!started || writeFailed);
        EXPECT_EQ(burner->ErrorString(), "The disc was changed");

        const auto log = Log();
        for (const Byte op : {mmc::WRITE_10, mmc::FORMAT_UNIT, mmc::CLOSE_TRACK_SESSION, mmc::RESERVE_TRACK,
                              mmc::SEND_DISC_STRUCTURE, mmc::BLANK})
            EXPECT_EQ(Count(log, op), 0) << "operation " << int(op);
        const auto state = vdrive::State(drive);
        EXPECT_EQ(state.Kind, c.After);
        EXPECT_EQ(state.DiscStatus, "blank");
        EXPECT_FALSE(state.Formatted);
        const auto eject = vdrive::Eject(drive);
        EXPECT_TRUE(eject.Ok()) << eject.Message;
    }
}

// Drives accept the test-write bit everywhere but simulate only on CD-R/RW and on DVD-R/-RW in
// sequential recording: a test write elsewhere, or on a drive without the capability, is refused
// before anything but the look at the medium is sent. Where it simulates, the disc stays blank
// (a blank sequential DVD-RW is not formatted for it).
TEST_F(DiscGuardTest, ATestWriteIsRefusedWhereTheDriveWouldRecord)
{
    const fs::path src = MakeFolder("src", 5);
    struct Case {
        MediumKind Kind;
        bool Formatted;
        bool Simulated;
    };
    const Case cases[] = {
        {MediumKind::CdR, false, true},           {MediumKind::DvdR, false, true},
        {MediumKind::DvdRwSequential, false, true}, {MediumKind::DvdPlusR, false, false},
        {MediumKind::DvdPlusRDl, false, false},   {MediumKind::DvdPlusRw, true, false},
        {MediumKind::DvdRwRestricted, false, false}, {MediumKind::DvdRam, false, false},
        {MediumKind::BdR, false, false},          {MediumKind::BdRe, true, false},
        {MediumKind::HdDvdR, false, false},
    };
    burner->SetTestWrite(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vdrive::MediumName(c.Kind)));
        Insert(c.Kind, c.Formatted);
        const auto before = vdrive::State(drive);
        burner->ClearAll();
        ASSERT_NE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
        burner->Prepare();
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        const int done = writeDone.load();
        const bool started = burner->Burn();
        EXPECT_EQ(started, c.Simulated);
        if (started) {
            WaitFor([&] { return writeDone > done && !burner->OperationRunning(); });
            EXPECT_FALSE(writeFailed) << burner->ErrorString();
            EXPECT_EQ(Count(Log(), mmc::FORMAT_UNIT), 0);
        } else {
            EXPECT_EQ(burner->ErrorNumber(), ERR_TEST_WRITE_UNSUPPORTED);
            for (const auto& e : Log()) EXPECT_EQ(e.Cdb[0], mmc::GET_CONFIGURATION) << e.Text();
        }
        const auto after = vdrive::State(drive);
        EXPECT_EQ(after.DiscStatus, before.DiscStatus);
        EXPECT_EQ(after.RecordedEnd, before.RecordedEnd);
        EXPECT_EQ(after.Kind, c.Kind);
    }

    // A drive without the test-write capability would record even a CD-R.
    burner.reset();
    vdrive::SetHome((dir / "home-no-test").string());
    vdrive::DriveConfig config;
    config.Name = drive = "notest";
    config.Target = bridge.Target = 1;
    config.TestWrite = false;
    ASSERT_TRUE(vdrive::CreateDrive(config).Ok());
    burner = Open(&owner);
    burner->SetTestWrite(true);
    Insert(MediumKind::CdR);
    burner->ClearAll();
    ASSERT_NE(burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false), nullptr);
    burner->Prepare();
    EXPECT_FALSE(burner->Burn());
    EXPECT_EQ(burner->ErrorString(), ErrorMessage(ERR_TEST_WRITE_UNSUPPORTED, nullptr));
    EXPECT_EQ(vdrive::State(drive).DiscStatus, "blank");
}

}  // namespace
}  // namespace kav::test
