// Writing a folder to every writable medium of the virtual drive, judged by the disc the drive
// exports (7-Zip and xorriso extract it) and by the commands the drive received.
#include "tests/engine/ops/BurnFixture.h"

#include "engine/Status.h"
#include "engine/device/MmcTerms.h"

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
        {"DvdRwSequential", MediumKind::DvdRwSequential, false, false, {"SYNC", "CTS 1 1 refused", "CTS 2 0 imm"}, "complete"},
        {"DvdRwRestricted", MediumKind::DvdRwRestricted, false, false, {"SYNC", "CTS 1 1 refused", "CTS 2 0 imm"}, "complete"},
        {"DvdPlusR", MediumKind::DvdPlusR, false, false, {"SYNC", "CTS 1 1", "CTS 2 255"}, "appendable"},
        {"DvdPlusRFinalized", MediumKind::DvdPlusR, false, true, {"SYNC", "CTS 1 1", "CTS 2 255", "CTS 5 0"}, "complete"},
        {"DvdPlusRDl", MediumKind::DvdPlusRDl, false, false, {"SYNC", "CTS 1 1", "CTS 2 0"}, "appendable"},
        {"DvdPlusRDlFinalized", MediumKind::DvdPlusRDl, false, true, {"SYNC", "CTS 1 1", "CTS 2 0", "CTS 5 0"}, "complete"},
        {"DvdPlusRwBlank", MediumKind::DvdPlusRw, false, false, {"SYNC", "CTS 3 255"}, "complete"},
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
         "complete"},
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
    const auto expected = Tree(src);
    for (const auto& c : BurnCases()) {
        SCOPED_TRACE(c.Name);
        Insert(c.Kind, c.Formatted);
        ASSERT_TRUE(vdrive::ClearCommandLog(kDrive).Ok());
        writeDone = 0;
        ASSERT_TRUE(Burn(src, c.Finalize)) << burner->ErrorString();
        EXPECT_EQ(writeDone, 1);
        EXPECT_FALSE(writeFailed) << burner->ErrorString();
        EXPECT_EQ(burner->ErrorNumber(), 0u);
        EXPECT_EQ(burner->ComponentStatus(), csIdle);
        EXPECT_EQ(burner->FailedBlockAddress(), -1);
        EXPECT_EQ(burner->BlocksWritten(), burner->ImageSize());
        EXPECT_EQ(ClosingSequence(Log()), c.Closing);
        EXPECT_EQ(vdrive::State(kDrive).DiscStatus, c.DiscStatus);

        const fs::path image = Export(c.Name);
        EXPECT_EQ(SevenZipTree(image, c.Name), expected);
        EXPECT_EQ(XorrisoTree(image, c.Name), expected);
    }
}

}  // namespace
}  // namespace kav::test
