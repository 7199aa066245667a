// The shared library as the engine loads it: dlopen, the two entry points looked up by name,
// and a second instance of the drive in the same process that finds the drive in use.
#include "VdriveFixture.h"

#include <dlfcn.h>

namespace kav::vdrive::test {
namespace {

class SharedLibrary : public VdriveTest {
protected:
    void* library = nullptr;
    aspi::GetASPI32SupportInfoFn supportInfo = nullptr;
    aspi::SendASPI32CommandFn send = nullptr;

    void SetUp() override
    {
        VdriveTest::SetUp();
        // The loaded instance finds its home through the environment, as in the engine.
        ::setenv("KAVRELLO_VDRIVE_HOME", home.c_str(), 1);
        library = dlopen((std::string(KAVRELLO_BIN_DIR) + "/" + aspi::kDefaultAspiLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        supportInfo = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(dlsym(library, aspi::kGetASPI32SupportInfoName));
        send = reinterpret_cast<aspi::SendASPI32CommandFn>(dlsym(library, aspi::kSendASPI32CommandName));
        ASSERT_NE(supportInfo, nullptr);
        ASSERT_NE(send, nullptr);
    }
    void TearDown() override
    {
        // The loaded instance keeps its drives until unloaded; leave its lock by ejecting.
        if (library) dlclose(library);
        ::unsetenv("KAVRELLO_VDRIVE_HOME");
        VdriveTest::TearDown();
    }
    aspi::TSRB_ExecSCSICmd Other(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>& buffer)
    {
        aspi::TSRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        srb.SRB_Flags = aspi::SRB_EVENT_NOTIFY | (buffer.empty() ? 0 : aspi::SRB_DIR_IN);
        srb.SRB_SenseLen = 24;
        srb.SRB_CDBLen = std::uint8_t(cdb.size());
        std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
        srb.SRB_BufLen = std::uint32_t(buffer.size());
        srb.SRB_BufPointer = buffer.empty() ? nullptr : buffer.data();
        send(&srb);
        return srb;
    }
};

TEST_F(SharedLibrary, ExportsOnlyTheEntryPoints)
{
    EXPECT_EQ(supportInfo(), 0x0101u);
    EXPECT_EQ(dlsym(library, "_ZN3kav6vdrive6InsertERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS0_10MediumKindERKNS0_13InsertOptionsE"),
              nullptr);
}

TEST_F(SharedLibrary, SecondInstanceSeesTheDriveInUse)
{
    InsertDisc(MediumKind::DvdPlusRw, InsertOptions{true, ""});
    std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> inquiry(36);
    EXPECT_EQ(Other({0x12, 0, 0, 0, 36, 0}, inquiry).SRB_Status, aspi::SS_COMP);
    const auto busy = Other({0x00, 0, 0, 0, 0, 0}, none);
    EXPECT_EQ(busy.SRB_Status, aspi::SS_ERR);
    EXPECT_EQ(busy.SRB_TargStat, 0x18);  // reservation conflict: another process has it

    ASSERT_TRUE(Send({0x1B, 0, 0, 0, 0x02, 0}).Good());  // eject here; the other instance loads
    EXPECT_EQ(Other({0x1B, 0, 0, 0, 0x03, 0}, none).SRB_Status, aspi::SS_COMP);
    const auto ua = Other({0x00, 0, 0, 0, 0, 0}, none);
    EXPECT_EQ(ua.SenseArea[12], 0x28);  // the loaded disc raises a unit attention there
    std::vector<std::uint8_t> rdi(34);
    const auto r = Other({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, rdi);
    EXPECT_EQ(r.SRB_Status, aspi::SS_COMP);
    EXPECT_EQ(rdi[2], 0x1E);
    EXPECT_EQ(Tur().TargStat, 0x18);
    EXPECT_EQ(Other({0x1B, 0, 0, 0, 0x02, 0}, none).SRB_Status, aspi::SS_COMP);  // hands it back
    EXPECT_EQ(Tur().SenseText(), "2/3A/02");
}

}  // namespace
}  // namespace kav::vdrive::test
