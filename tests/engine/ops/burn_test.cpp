// Writing a folder to every writable medium of the virtual drive, judged by the disc the drive
// exports (7-Zip and xorriso extract it) and by the commands the drive received.
#include "tests/engine/ops/BurnFixture.h"
#include "tests/support/BurnerInternals.h"

#include "engine/Status.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/WriteCommands.h"
#include "engine/ops/DiscWriter.h"

#include <algorithm>

namespace kav::test {
namespace {

using vdrive::MediumKind;

// The closing commands after the last WRITE (10): "SYNC", "CTS f n" (CLOSE TRACK/SESSION with
// function and number), "MODE SELECT"; " imm" for the immediate bit, " refused" when the drive
// refused it.
std::vector<std::string> ClosingSequence(const std::vector<vdrive::LogEntry>& log)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].Cdb[0] == mmc::WRITE_10) from = i + 1;
    std::vector<std::string> out;
    for (std::size_t i = from; i < log.size(); ++i) {
        const auto& c = log[i].Cdb;
        std::string item;
        bool immediate = false;
        if (c[0] == mmc::SYNCHRONIZE_CACHE) {
            item = "SYNC";
            immediate = c[1] & 0x02;
        } else if (c[0] == mmc::CLOSE_TRACK_SESSION) {
            item = "CTS " + std::to_string(c[2] & 0x07) + " " + std::to_string(c[5]);
            immediate = c[1] & 0x01;
        } else if (c[0] == mmc::MODE_SELECT_10) {
            item = "MODE SELECT";
        } else {
            continue;
        }
        if (immediate) item += " imm";
        if (log[i].Status != 0) item += " refused";
        out.push_back(item);
    }
    return out;
}

struct TBurnCase {
    const char* Name;
    MediumKind Kind;
    bool Formatted;
    bool Finalize;
    std::vector<std::string> Closing;
    const char* DiscStatus;  // afterwards, as the drive reports it
    int Formats = 0;         // FORMAT UNIT commands: only discs that need formatting get one
};

const std::vector<TBurnCase>& BurnCases()
{
    // The closing sequence of each medium. Drives refuse some commands of the general
    // sequence (a track number 0, closing on DVD-RAM and BD-RE); only fallbacks judge them.
    static const std::vector<TBurnCase> cases = {
        {"CdR", MediumKind::CdR, false, false, {"SYNC imm", "MODE SELECT", "CTS 2 0 imm"}, "appendable"},
        {"CdRFinalized", MediumKind::CdR, false, true, {"SYNC imm", "MODE SELECT", "CTS 2 0 imm"}, "complete"},
        {"CdRw", MediumKind::CdRw, false, false, {"SYNC imm", "MODE SELECT", "CTS 2 0 imm"}, "appendable"},
        {"DvdR", MediumKind::DvdR, false, false, {"SYNC", "CTS 1 1", "CTS 1 2", "CTS 2 3"}, "appendable"},
        {"DvdRFinalized", MediumKind::DvdR, false, true, {"SYNC", "CTS 1 1", "CTS 1 2", "MODE SELECT", "CTS 2 3"}, "complete"},
        {"DvdRwSequential", MediumKind::DvdRwSequential, false, false, {"SYNC", "CTS 1 1 refused", "CTS 2 0 imm"}, "complete", 1},
        {"DvdRwRestricted", MediumKind::DvdRwRestricted, false, false, {"SYNC", "CTS 1 1 refused", "CTS 2 0 imm"}, "complete", 1},
        {"DvdPlusR", MediumKind::DvdPlusR, false, false, {"SYNC", "CTS 1 1", "CTS 2 255"}, "appendable"},
        {"DvdPlusRFinalized", MediumKind::DvdPlusR, false, true, {"SYNC", "CTS 1 1", "CTS 2 255", "CTS 5 0"}, "complete"},
        {"DvdPlusRDl", MediumKind::DvdPlusRDl, false, false, {"SYNC", "CTS 1 1", "CTS 2 0"}, "appendable"},
        {"DvdPlusRDlFinalized", MediumKind::DvdPlusRDl, false, true, {"SYNC", "CTS 1 1", "CTS 2 0", "CTS 5 0"}, "complete"},
        {"DvdPlusRwBlank", MediumKind::DvdPlusRw, false, false, {"SYNC", "CTS 3 255"}, "complete", 1},
        {"DvdPlusRwFormatted", MediumKind::DvdPlusRw, true, false, {"SYNC", "CTS 3 255"}, "complete"},
        {"DvdRam", MediumKind::DvdRam, false, false,
         {"SYNC imm", "CTS 1 0 refused", "CTS 1 0 imm refused", "MODE SELECT", "CTS 2 0 imm refused", "CTS 2 0 refused"},
         "other"},
        {"BdR", MediumKind::BdR, false, false,
         {"SYNC imm", "CTS 1 0 refused", "CTS 1 0 imm refused", "MODE SELECT", "CTS 2 0 imm"}, "appendable"},
        {"BdRFinalized", MediumKind::BdR, false, true,
         {"SYNC imm", "CTS 1 0 refused", "CTS 1 0 imm refused", "MODE SELECT", "CTS 2 0 imm", "CTS 6 0"}, "complete"},
        {"BdReBlank", MediumKind::BdRe, false, false,
         {"SYNC imm", "CTS 1 0 refused", "CTS 1 0 imm refused", "MODE SELECT", "CTS 2 0 imm refused", "CTS 2 0 refused"},
         "complete", 1},
        {"BdReFormatted", MediumKind::BdRe, true, false,
         {"SYNC imm", "CTS 1 0 refused", "CTS 1 0 imm refused", "MODE SELECT", "CTS 2 0 imm refused", "CTS 2 0 refused"},
         "complete"},
    };
    return cases;
}

// Every writable medium: the folder burnt, the disc exported, and the trees 7-Zip and
// xorriso extract equal to the folder; the closing sequence of the medium in the log.
TEST_F(BurnTest, EveryWritableMediumHoldsTheFolderAndIsClosedItsWay)
{
    const fs::path src = MakeFolder("src", 1);
    for (const auto& c : BurnCases()) {
        SCOPED_TRACE(c.Name);
        Insert(c.Kind, c.Formatted);
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        writeDone = 0;
        ASSERT_TRUE(Burn(src, c.Finalize)) << burner->ErrorString();
        EXPECT_EQ(writeDone, 1);
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        EXPECT_EQ(burner->ErrorNumber(), 0u);
        EXPECT_EQ(burner->ComponentStatus(), csIdle);
        EXPECT_EQ(burner->FailedBlockAddress(), -1);
        EXPECT_EQ(burner->BlocksWritten(), burner->ImageSize());
        EXPECT_EQ(ClosingSequence(Log()), c.Closing);
        EXPECT_EQ(vdrive::State(drive).DiscStatus, c.DiscStatus);
        EXPECT_EQ(Count(Log(), mmc::FORMAT_UNIT), c.Formats);

        ExpectDiscHolds(Export(c.Name), src);
    }
}

// A second burn onto an overwritable disc goes behind the first volume, and its first packet is
// copied to block 0: every reader then finds the second volume.
TEST_F(BurnTest, SecondBurnOnDvdPlusRwAndBdReIsTheVolumeReadersSee)
{
    const fs::path first = MakeFolder("first", 1), second = MakeFolder("second", 7);
    for (const MediumKind kind : {MediumKind::DvdPlusRw, MediumKind::BdRe, MediumKind::DvdRwRestricted, MediumKind::DvdRwSequential}) {
        SCOPED_TRACE(std::string(vdrive::MediumName(kind)));
        Insert(kind);
        ASSERT_TRUE(Burn(first));
        ASSERT_FALSE(writeFailed) << burner->ErrorString();
        const std::uint32_t firstSize = burner->ImageSize();
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        ASSERT_TRUE(Burn(second));
        ASSERT_FALSE(writeFailed) << burner->ErrorString();
        EXPECT_EQ(burner->Files().FirstWritableSector, firstSize);

        // The image from behind the first volume; only then, with the drive's cache flushed,
        // the copy of its first packet at block 0 that puts it in force.
        std::vector<std::string> order;  // "image", "sync", "0" (the copy); repeats folded
        for (const auto& e : Log()) {
            std::string item;
            if (e.Cdb[0] == mmc::SYNCHRONIZE_CACHE) item = "sync";
            if (e.Cdb[0] == mmc::WRITE_10 && Lba(e) >= firstSize) item = "image";
            if (e.Cdb[0] == mmc::WRITE_10 && Lba(e) == 0) item = "0";
            if (!item.empty() && (order.empty() || order.back() != item)) order.push_back(item);
        }
        const std::vector<std::string> expected = {"sync", "image", "sync", "0", "sync"};
        EXPECT_EQ(order, expected);

        ExpectDiscHolds(Export(std::string("two-") + std::string(vdrive::MediumName(kind))), second);
    }
}

// A drive that is busy, or not ready for a while, in the middle of the packets: the write is
// sent again until the drive takes it, and the disc holds the whole folder.
TEST_F(BurnTest, BusyOrNotReadyDriveIsWaitedFor)
{
    const fs::path src = MakeFolder("src", 2);
    struct TFaultCase {
        const char* Name;
        vdrive::Faults Fault;
        std::uint8_t Status;  // SCSI status of the refused writes
    };
    vdrive::Faults busy, notReady;
    busy.Busy = 3;
    notReady.NotReady = 3;
    for (const TFaultCase& c : {TFaultCase{"busy", busy, 0x08}, TFaultCase{"not ready", notReady, 0x02}}) {
        SCOPED_TRACE(c.Name);
        Insert(MediumKind::DvdPlusR);
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        Before(mmc::WRITE_10, 3, [this, f = c.Fault] { SetFaults(f); });
        ASSERT_TRUE(Burn(src));
        bridge.BeforeCommand = nullptr;
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        const auto log = Log();
        int refused = 0;
        for (const auto& e : log)
            if (e.Cdb[0] == mmc::WRITE_10 && e.Status != 0) {
                ++refused;
                EXPECT_EQ(e.Status, c.Status);
            }
        // Busy answers any command, so a capability query between the retries may take some.
        EXPECT_GE(refused, 1);
        EXPECT_LE(refused, 3);
        ExpectDiscHolds(Export(c.Name), src);
    }
}

// A DVD+RW or BD-RE that was never formatted and whose state the preparation could not read:
// the first WRITE is refused as incompatible, the disc is formatted once and written.
TEST_F(BurnTest, FirstWriteOnNeverFormattedDiscFormatsIt)
{
    const fs::path src = MakeFolder("src", 3);
    for (const MediumKind kind : {MediumKind::DvdPlusRw, MediumKind::BdRe}) {
        SCOPED_TRACE(std::string(vdrive::MediumName(kind)));
        Insert(kind);
        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        vdrive::Faults once;
        once.NotReady = 1;
        // The preparation's own disc information (the two before it check which disc it is).
        Before(mmc::READ_DISC_INFORMATION, 3, [this, once] { SetFaults(once); });
        ASSERT_TRUE(Burn(src));
        bridge.BeforeCommand = nullptr;
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        const auto log = Log();
        EXPECT_EQ(Count(log, mmc::FORMAT_UNIT), 1);
        ASSERT_EQ(Count(log, mmc::WRITE_10, true), 1);
        for (const auto& e : log) {
            if (e.Cdb[0] == mmc::WRITE_10 && e.Status != 0) {
                EXPECT_EQ(e.Asc, 0x30);
            }
        }
        ExpectDiscHolds(Export(std::string("fmt-") + std::string(vdrive::MediumName(kind))), src);
    }
}

// A WRITE that fails for good: the stream stops, the disc is closed with what was written and
// the tray reloaded; OnWriteDone reports failure once (here directly, without an owner), with
// the device error of the WRITE and its block address.
TEST_F(BurnTest, HardWriteErrorClosesTheDiscAndReportsTheBlock)
{
    burner = Open(nullptr);
    const fs::path src = MakeFolder("src", 4);
    Insert(MediumKind::DvdPlusR);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    vdrive::Faults f;
    f.WriteErrorLba = 40;
    SetFaults(f);
    ASSERT_TRUE(Burn(src));
    EXPECT_EQ(writeDone, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_TRUE(onOtherThread);
    EXPECT_NE(sender.load(), burner.get());
    EXPECT_EQ(burner->ComponentStatus(), csIdle);
    EXPECT_EQ(burner->FailedBlockAddress(), 32);
    EXPECT_EQ(burner->ErrorNumber(), DeviceErrorOf(0x0C, 0x00));

    const auto log = Log();
    std::size_t failedAt = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].Cdb[0] == mmc::WRITE_10 && log[i].Status != 0) failedAt = i;
    ASSERT_GT(failedAt, 0u);
    bool reloaded = false, laterWrite = false;
    for (std::size_t i = failedAt + 1; i < log.size(); ++i) {
        laterWrite |= log[i].Cdb[0] == mmc::WRITE_10;
        reloaded |= log[i].Cdb[0] == mmc::START_STOP_UNIT && (log[i].Cdb[4] & 0x03) == 0x03;
    }
    EXPECT_FALSE(laterWrite);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(ClosingSequence(log), (std::vector<std::string>{"SYNC", "CTS 1 1", "CTS 2 255"}));
}

// The medium taken out while packets are written: the run fails with the drive's answer and
// ends (no wait hangs on a drive without a disc).
TEST_F(BurnTest, MediumRemovedMidWriteFailsWithoutHanging)
{
    const fs::path src = MakeFolder("src", 5);
    Insert(MediumKind::DvdPlusRw, true);
    vdrive::Faults gone;
    gone.MediumRemoved = true;
    Before(mmc::WRITE_10, 3, [this, gone] { SetFaults(gone); });
    ASSERT_TRUE(Burn(src));
    bridge.BeforeCommand = nullptr;
    EXPECT_EQ(writeDone, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner->ErrorNumber() >> 8, 0x3Au);
    EXPECT_GE(burner->FailedBlockAddress(), 0);
    SetFaults({});
}

// AbortOperation during the packets: no further packet is written, the disc is still closed,
// and the report says failed with "Aborted by user".
TEST_F(BurnTest, AbortStopsWithinOnePacketAndStillCloses)
{
    const fs::path src = MakeFolder("src", 6);
    Insert(MediumKind::DvdPlusR);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    Before(mmc::WRITE_10, 3, [this] { burner->AbortOperation(); });
    ASSERT_TRUE(Burn(src));
    bridge.BeforeCommand = nullptr;
    EXPECT_EQ(writeDone, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner->ErrorNumber(), ERR_ABORTED);
    const auto log = Log();
    EXPECT_EQ(Count(log, mmc::WRITE_10), 3);
    EXPECT_EQ(ClosingSequence(log), (std::vector<std::string>{"SYNC", "CTS 1 1", "CTS 2 255"}));
    EXPECT_EQ(vdrive::State(drive).DiscStatus, "appendable");
}

// A write that stops part-way on an overwritable disc (a write error or an abort, on a first
// volume from block 0 or on one added behind another) leaves the disc as it was: readers find
// the earlier volume whole, or none. The failure names every file of the burn as not on the disc.
TEST_F(BurnTest, StoppedWriteOnOverwritableDiscLeavesTheEarlierVolume)
{
    const fs::path first = MakeFolder("first", 11), second = MakeFolder("second", 12);
    WriteFile(second / "large.bin", RandomBytes(1 << 20, 13));  // the image reaches past block 256
    struct TStopCase {
        const char* Name;
        MediumKind Kind;
        bool Earlier;  // a first volume is burnt before
        bool Abort;    // aborted at the fifth WRITE; else a write error further on
    };
    for (const TStopCase& c : {TStopCase{"DvdPlusRwFirstVolumeWriteError", MediumKind::DvdPlusRw, false, false},
                               TStopCase{"BdReFirstVolumeAborted", MediumKind::BdRe, false, true},
                               TStopCase{"DvdPlusRwAddedVolumeAborted", MediumKind::DvdPlusRw, true, true},
                               TStopCase{"BdReAddedVolumeWriteError", MediumKind::BdRe, true, false},
                               TStopCase{"DvdRamAddedVolumeWriteError", MediumKind::DvdRam, true, false}}) {
        SCOPED_TRACE(c.Name);
        Insert(c.Kind, true);
        std::uint32_t from = 0;
        if (c.Earlier) {
            ASSERT_TRUE(Burn(first));
            ASSERT_FALSE(writeFailed) << burner->ErrorString();
            from = burner->ImageSize();
        }
        if (c.Abort) {
            Before(mmc::WRITE_10, 5, [this] { burner->AbortOperation(); });
        } else {
            vdrive::Faults f;
            f.WriteErrorLba = from + 400;
            SetFaults(f);
        }
        ASSERT_TRUE(Burn(second));
        bridge.BeforeCommand = nullptr;
        SetFaults({});
        EXPECT_TRUE(writeFailed);
        burner->ErrorNumber();

        const TFilesNotWritten left = FilesNotWritten(burner->Files(), burner->DeviceState());
        EXPECT_TRUE(left.EarlierVolumeKept);
        std::size_t withData = 0;
        for (const auto& [name, bytes] : ReadTree(second)) withData += name.back() != '/' && !bytes.empty();
        EXPECT_EQ(left.Files.size(), withData);
        EXPECT_NE(std::find(left.Paths.begin(), left.Paths.end(), u"/large.bin"), left.Paths.end());
        const std::u16string text = DescribeFilesNotWritten(left, 3);
        EXPECT_NE(text.find(u"keeps what it held before"), std::u16string::npos);
        EXPECT_NE(text.find(u" more"), std::u16string::npos);

        const fs::path image = Export(c.Name);
        if (c.Earlier) {
            ExpectDiscHolds(image, first);
        } else {
            const TShellResult r = Shell("7z l -tiso " + Q(image));
            EXPECT_EQ(r.output.find("large.bin"), std::string::npos) << r.output;
        }
    }
}

// A write error on a write-once disc: the session is closed with what was written, and the
// files named as left off are exactly those whose data does not end before the failed block.
TEST_F(BurnTest, WriteErrorNamesTheFilesLeftOffTheDisc)
{
    const fs::path src = MakeFolder("src", 14);
    WriteFile(src / "zz last.bin", RandomBytes(300000, 15));
    Insert(MediumKind::DvdPlusR);
    // The write fails inside the last file (the folder's order is the image's).
    Before(mmc::WRITE_10, 1, [this] {
        vdrive::Faults f;
        f.WriteErrorLba = burner->ImageSize() - 60;
        SetFaults(f);
    });
    ASSERT_TRUE(Burn(src));
    bridge.BeforeCommand = nullptr;
    SetFaults({});
    ASSERT_TRUE(writeFailed);
    const TFilesNotWritten left = FilesNotWritten(burner->Files(), burner->DeviceState());
    EXPECT_FALSE(left.EarlierVolumeKept);
    EXPECT_EQ(std::int64_t(left.StopBlock), burner->FailedBlockAddress());
    ASSERT_EQ(left.Files.size(), left.Paths.size());
    // 7-Zip reads every file not named whole from the disc, and none of the named ones.
    const fs::path out = dir / "read-partial";
    Shell("7z x -tiso -y -o" + Q(out) + " " + Q(Export("partial")));
    std::size_t whole = 0, named = 0;
    for (const auto& [name, bytes] : ReadTree(src)) {
        if (name.back() == '/' || bytes.empty()) continue;
        const std::u16string onDisc = u"/" + fs::path(name).u16string();
        const bool listed = std::find(left.Paths.begin(), left.Paths.end(), onDisc) != left.Paths.end();
        std::ifstream in(out / name, std::ios::binary);
        const std::string read{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(read == bytes, !listed) << name;
        (listed ? named : whole) += 1;
    }
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(named, left.Files.size());
    EXPECT_NE(std::find(left.Paths.begin(), left.Paths.end(), u"/zz last.bin"), left.Paths.end());
    EXPECT_NE(DescribeFilesNotWritten(left).find(u"did not reach the disc: "), std::u16string::npos);
}

// A drive that stays "not ready" after the packets: every wait ends at its ceiling and the run
// fails with the drive's answer instead of hanging.
TEST_F(BurnTest, DriveThatNeverBecomesReadyEndsTheRunAtTheCeiling)
{
    const fs::path src = MakeFolder("src", 8);
    Insert(MediumKind::CdR);
    SetDriveTimeScale(1e6);
    vdrive::Faults stuck;
    stuck.NotReady = 1000000;
    Before(mmc::SYNCHRONIZE_CACHE, 2, [this, stuck] { SetFaults(stuck); });
    ASSERT_TRUE(Burn(src));
    bridge.BeforeCommand = nullptr;
    SetFaults({});
    EXPECT_EQ(writeDone, 1);
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(burner->ErrorNumber(), DeviceErrorOf(0x04, 0x01));
}

// A sequential DVD-RW that already holds a session (written by another program): the burn adds
// a session behind it like on a DVD-R and formats nothing, so the recorded data stays.
TEST_F(BurnTest, AppendableSequentialDvdRwKeepsItsSession)
{
    Insert(MediumKind::DvdRwSequential);
    TSCSIDevice& device = TBurnerInternals::Device(*burner);
    ASSERT_TRUE(SetWriteParameters(device, false, false, mtDVDRWSR, true));
    std::vector<Byte> old(32 * 2048, 0x5A);
    ASSERT_TRUE(Write10(device, 0, 32, std::uint32_t(old.size()), old.data()));
    ASSERT_TRUE(SynchronizeCache(device, false));
    ASSERT_TRUE(CloseTrackSession(device, cfCloseTrack, 1, TCompletion::Wait));
    ASSERT_TRUE(CloseTrackSession(device, cfCloseSession, 0, TCompletion::Wait));
    ASSERT_EQ(vdrive::State(drive).DiscStatus, "appendable");

    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    ASSERT_TRUE(Burn(MakeFolder("src", 11)));
    EXPECT_FALSE(writeFailed) << burner->ErrorString();
    EXPECT_EQ(Count(Log(), mmc::FORMAT_UNIT), 0);
    const auto state = vdrive::State(drive);
    EXPECT_EQ(state.Sessions, 3);  // two closed, the empty one that follows
    EXPECT_GT(burner->Files().FirstWritableSector, 32u);
    std::vector<Byte> block(2048);
    ASSERT_TRUE(Read10(device, 0, 1, block.data()));
    EXPECT_EQ(block[0], 0x5A);
    ASSERT_TRUE(Read10(device, burner->Files().FirstWritableSector + 16, 1, block.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1]), 5), "CD001");
}

// A burn stopped without its closing sequence (the program killed) leaves an incomplete track
// in an open session. The next burn closes that session as it stands before it writes, so its
// own volume is a session of its own, the last, where readers look. A test write leaves it.
TEST_F(BurnTest, StoppedSessionIsClosedBeforeTheNextBurn)
{
    const fs::path src = MakeFolder("src", 16);
    struct TStoppedCase {
        const char* Name;
        MediumKind Kind;
        TMedium Medium;
        bool TestWrite;
    };
    for (const TStoppedCase& c : {TStoppedCase{"CdR", MediumKind::CdR, mtCDR, false},
                                  TStoppedCase{"DvdR", MediumKind::DvdR, mtDVDR, false},
                                  TStoppedCase{"DvdPlusR", MediumKind::DvdPlusR, mtDVDPLUSR, false},
                                  TStoppedCase{"BdR", MediumKind::BdR, mtBDRSR, false},
                                  TStoppedCase{"CdRTestWrite", MediumKind::CdR, mtCDR, true}}) {
        SCOPED_TRACE(c.Name);
        Insert(c.Kind);
        TSCSIDevice& device = TBurnerInternals::Device(*burner);
        ASSERT_TRUE(SetWriteParameters(device, false, false, c.Medium, true));
        std::vector<Byte> stopped(32 * 2048, 0x5A);
        ASSERT_TRUE(Write10(device, 0, 32, std::uint32_t(stopped.size()), stopped.data()));
        ASSERT_NE(vdrive::State(drive).DiscStatus.find("appendable"), std::string::npos);

        ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
        burner->SetTestWrite(c.TestWrite);
        ASSERT_TRUE(Burn(src));
        burner->SetTestWrite(false);
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        // The closing of the stopped session comes before the first WRITE of the burn.
        std::vector<std::string> beforeWrite;
        for (const auto& e : Log()) {
            if (e.Cdb[0] == mmc::WRITE_10) break;
            if (e.Cdb[0] == mmc::CLOSE_TRACK_SESSION) beforeWrite.push_back("CTS " + std::to_string(e.Cdb[2] & 0x07));
        }
        if (c.TestWrite) {
            EXPECT_TRUE(beforeWrite.empty());
            continue;
        }
        EXPECT_EQ(beforeWrite, (std::vector<std::string>{"CTS 1", "CTS 2"}));
        EXPECT_EQ(vdrive::State(drive).Sessions, 3);  // the stopped one, this burn's, the empty next
        const std::uint32_t start = burner->Files().FirstWritableSector;
        EXPECT_GE(start, 32u);
        std::vector<Byte> block(2048);
        ASSERT_TRUE(Read10(device, start + 16, 1, block.data()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1]), 5), "CD001");
    }
}

// What cannot start is refused at once with its own error, before any command: an image that
// is not prepared, and no selected drive.
TEST_F(BurnTest, RefusedBeforeAnyCommand)
{
    Insert(MediumKind::DvdPlusR);
    ASSERT_TRUE(vdrive::ClearCommandLog(drive).Ok());
    burner->ClearAll();
    EXPECT_FALSE(burner->Burn());
    EXPECT_EQ(burner->ErrorNumber(), ERR_NOT_PREPARED);
    EXPECT_TRUE(Log().empty());

    TDiscBurner unselected(nullptr);
    unselected.ClearAll();
    unselected.Prepare();
    EXPECT_FALSE(unselected.Burn());
    EXPECT_EQ(unselected.ErrorNumber(), ERR_NO_DRIVE);
    EXPECT_FALSE(unselected.EraseDisc(true));
    EXPECT_EQ(unselected.ErrorString(), "No drive selected");
    EXPECT_FALSE(unselected.OperationRunning());
    EXPECT_EQ(writeDone, 0);
}

// A test write goes through every step but records nothing: the disc stays blank, and a real
// burn afterwards works.
TEST_F(BurnTest, TestWriteLeavesTheDiscBlank)
{
    const fs::path src = MakeFolder("src", 12);
    for (const MediumKind kind : {MediumKind::CdR, MediumKind::DvdR}) {
        SCOPED_TRACE(std::string(vdrive::MediumName(kind)));
        Insert(kind);
        burner->SetTestWrite(true);
        ASSERT_TRUE(Burn(src));
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        EXPECT_EQ(vdrive::State(drive).DiscStatus, "blank");
        burner->SetTestWrite(false);
        ASSERT_TRUE(Burn(src));
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        EXPECT_EQ(vdrive::State(drive).DiscStatus, "appendable");
    }
}

}  // namespace
}  // namespace kav::test
