// What the user reads when the drive cannot be used or a command fails: the sense in words
// after the error text (the error texts themselves unchanged), and the reason a drive shows
// no medium (nothing in it, held by another program, a disc whose description is damaged).
#include "tests/engine/ops/BurnFixture.h"
#include "tests/support/BurnerInternals.h"

#include <fcntl.h>
#include <sys/file.h>

#include "engine/Status.h"
#include "engine/device/DriveControl.h"
#include "engine/device/SenseTexts.h"

namespace kav::test {
namespace {

using vdrive::MediumKind;

TEST(SenseWords, KeyCodeAndNumbers)
{
    struct TCase {
        std::uint8_t Key, Asc, Ascq;
        const char* Words;
    };
    constexpr TCase kCases[] = {
        {0x3, 0x0C, 0x00, "medium error: write error (3/0C/00)"},
        {0x3, 0x0C, 0x09, "medium error: write error: loss of streaming (3/0C/09)"},
        {0x5, 0x53, 0x02, "illegal request: medium removal prevented (5/53/02)"},
        {0x2, 0x3A, 0x01, "not ready: medium not present, tray closed (2/3A/01)"},
        {0x3, 0x31, 0x00, "medium error: medium format corrupted (3/31/00)"},
        {0x3, 0x77, 0x01, "medium error (3/77/01)"},      // a code the table does not know
        {0x9, 0x80, 0x00, "sense key 9 (9/80/00)"},       // vendor specific key
        {0xF3, 0x0C, 0x00, "medium error: write error (3/0C/00)"},  // flag bits above the key
    };
    for (const auto& c : kCases) EXPECT_EQ(DescribeSense(c.Key, c.Asc, c.Ascq), c.Words);
}

class DriveMessages : public BurnTest {};

// A write the drive refuses with 3/0C/00: the error texts keep their form, and the words for
// the sense name the failing block. They belong to that error only: an error read later, or an
// engine error, has none.
TEST_F(DriveMessages, WriteErrorInWordsWithItsBlock)
{
    Insert(MediumKind::DvdPlusRw, true);
    vdrive::Faults f;
    f.WriteErrorLba = 100;
    SetFaults(f);
    std::vector<Byte> data(32 * 2048, 0x5A);
    while (burner->ErrorNumber() != 0) {
    }

    EXPECT_FALSE(Write10(TBurnerInternals::Device(*burner), 96, 32, std::uint32_t(data.size()), data.data()));
    EXPECT_EQ(burner->ErrorString(), "Hardware Error 3072");
    EXPECT_EQ(burner->ErrorDetail(), "medium error: write error (3/0C/00) at block 100");
    EXPECT_EQ(burner->ErrorDetail(), "medium error: write error (3/0C/00) at block 100");  // not consumed

    EXPECT_FALSE(Write10(TBurnerInternals::Device(*burner), 96, 32, std::uint32_t(data.size()), data.data()));
    EXPECT_EQ(burner->ErrorStringW(), u"Hardware Error \\'3072");
    EXPECT_EQ(burner->ErrorDetail(), "medium error: write error (3/0C/00) at block 100");
    EXPECT_EQ(burner->ErrorNumber(), 0u);
    EXPECT_EQ(burner->ErrorDetail(), "");

    burner->AbortOperation();
    EXPECT_EQ(burner->ErrorString(), "Aborted by user");
    EXPECT_EQ(burner->ErrorDetail(), "");
}

// Why no medium: the drive is asked, and each case reads as what it is.
TEST_F(DriveMessages, NoMediumSaysWhy)
{
    // Nothing in the drive, then a tray that is open.
    EXPECT_EQ(burner->DiscIs(), mtUNKNOWN);
    EXPECT_EQ(burner->NoMediumReason(), "no medium in the drive");
    Insert(MediumKind::DvdPlusRw, true);
    ASSERT_TRUE(vdrive::Eject(drive).Ok());
    EXPECT_EQ(burner->DiscIs(), mtUNKNOWN);
    EXPECT_EQ(burner->NoMediumReason(), "no medium in the drive");

    // Another process holds the drive (its lock file): every command meets a reservation
    // conflict.
    ASSERT_TRUE(vdrive::Load(drive).Ok());
    vdrive::Release();
    {
        const fs::path lock = dir / "home" / drive / "lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(burner->DiscIs(), mtUNKNOWN);
        while (burner->ErrorNumber() != 0) {
        }
        EXPECT_EQ(burner->NoMediumReason(), "the drive is in use by another program");
        EXPECT_EQ(burner->ErrorNumber(), 0u);  // the question leaves no error behind
        ::close(fd);
    }
    burner->TestUnitReady();
    EXPECT_EQ(burner->DiscIs(), mtDVDPLUSRW);

    // A disc whose description the drive cannot read.
    vdrive::Release();
    std::ofstream(dir / "home" / drive / "disc.meta", std::ios::trunc) << "kavrello-vdrive disc 1\nmedium = ???\n";
    EXPECT_EQ(burner->DiscIs(), mtUNKNOWN);
    EXPECT_EQ(burner->NoMediumReason(), "the disc's description is damaged: medium format corrupted (3/31/00)");
}

}  // namespace
}  // namespace kav::test
