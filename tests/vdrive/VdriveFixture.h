// Test fixture for the virtual drive: a temporary home, and raw CDBs sent through the ASPI
// entry point exactly as the engine sends them.
#pragma once

#include "platform/Aspi.h"
#include "vdrive/VirtualDrive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

// Declared here so that tests call the library's ASPI entry points directly.
extern "C" std::uint32_t GetASPI32SupportInfo();
extern "C" std::uint32_t SendASPI32Command(void* srb);

namespace kav::vdrive::test {

// Holds the outcome of one command: the SRB status bytes, the fixed-format sense fields, and the
// data read in.
struct Answer {
    std::uint8_t Status = 0;    // SRB_Status
    std::uint8_t TargStat = 0;  // SCSI status
    std::uint8_t HaStat = 0;
    std::uint8_t Key = 0, Asc = 0, Ascq = 0;
    std::vector<std::uint8_t> Sense;
    std::vector<std::uint8_t> Data;
    // Good checks the SRB status only; sense bytes are not looked at.
    bool Good() const { return Status == aspi::SS_COMP; }
    // "K/AA/QQ" for failure messages and compact checks.
    std::string SenseText() const
    {
        char b[16];
        // For example, key 6, ASC 0x28 and ASCQ 0 give "6/28/00".
        std::snprintf(b, sizeof b, "%X/%02X/%02X", Key, Asc, Ascq);
        return b;
    }
};

// Reads big-endian, as SCSI data is laid out; at() throws std::out_of_range when a reply is too
// short.
inline std::uint32_t Be32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return std::uint32_t(d.at(at)) << 24 | std::uint32_t(d.at(at + 1)) << 16 | std::uint32_t(d.at(at + 2)) << 8 |
           d.at(at + 3);
}
inline std::uint32_t Be16(const std::vector<std::uint8_t>& d, std::size_t at)
{
    // For example, bytes 0x00 0x09 give 9.
    return std::uint32_t(d.at(at)) << 8 | d.at(at + 1);
}

class VdriveTest : public ::testing::Test {
protected:
    std::string home;
    // Address of the drive each Send goes to; tests change these to reach other configured drives.
    std::uint8_t ha = 0, target = 0, lun = 0;

    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so each test gets a fresh directory.
        char pattern[] = "/tmp/kavrello-vdrive-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        SetHome(home);
    }
    void TearDown() override
    {
        // Releases before removing the home, so the library does not keep state for deleted files.
        Release();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Sends one command: data in when `in` > 0, data out when `out` is not empty.
    Answer Send(std::vector<std::uint8_t> cdb, std::uint32_t in = 0, std::vector<std::uint8_t> out = {})
    {
        aspi::TSRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = ha;
        srb.SRB_Target = target;
        srb.SRB_Lun = lun;
        srb.SRB_Flags = aspi::SRB_EVENT_NOTIFY;
        srb.SRB_SenseLen = 24;
        srb.SRB_CDBLen = std::uint8_t(cdb.size());
        std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
        std::vector<std::uint8_t> buffer;
        if (in) {
            // The buffer starts filled with 0xEE, so bytes the drive did not write stand out.
            buffer.assign(in, 0xEE);
            srb.SRB_Flags |= aspi::SRB_DIR_IN;
        } else if (!out.empty()) {
            buffer = out;
            srb.SRB_Flags |= aspi::SRB_DIR_OUT;
        }
        srb.SRB_BufLen = std::uint32_t(buffer.size());
        srb.SRB_BufPointer = buffer.empty() ? nullptr : buffer.data();
        Answer a;
        a.Status = std::uint8_t(SendASPI32Command(&srb));
        // The return value must equal the SRB's status and must not be pending, because the
        // fixture never waits for the event.
        EXPECT_EQ(a.Status, srb.SRB_Status);
        EXPECT_NE(a.Status, aspi::SS_PENDING);
        a.TargStat = srb.SRB_TargStat;
        a.HaStat = srb.SRB_HaStat;
        a.Sense.assign(srb.SenseArea, srb.SenseArea + 32);
        // Fixed-format sense keeps the key in the low four bits of byte 2, the ASC at byte 12 and
        // the ASCQ at byte 13.
        a.Key = srb.SenseArea[2] & 0x0F;
        a.Asc = srb.SenseArea[12];
        a.Ascq = srb.SenseArea[13];
        // Data is kept only for data-in commands.
        if (in) a.Data = buffer;
        return a;
    }

    // Common commands, as the engine builds them.
    Answer Tur() { return Send({0x00, 0, 0, 0, 0, 0}); }
    // READ DISC INFORMATION takes the allocation length in bytes 7-8.
    Answer Rdi(std::uint16_t len = 64) { return Send({0x51, 0, 0, 0, 0, 0, 0, std::uint8_t(len >> 8), std::uint8_t(len), 0}, len); }
    Answer Rti(std::uint8_t track, std::uint8_t type = 1)
    {
        // READ TRACK INFORMATION with type 1 makes the address field a track number; 48 bytes are
        // asked for.
        return Send({0x52, type, 0, 0, 0, track, 0, 0, 0x30, 0}, 48);
    }
    Answer Capacity() { return Send({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8); }
    Answer Config(std::uint16_t feature, std::uint8_t rt = 2, std::uint16_t len = 112)
    {
        // GET CONFIGURATION with the RT field in byte 1, where 2 asks for only the named feature,
        // and the starting feature in bytes 2-3.
        return Send({0x46, rt, std::uint8_t(feature >> 8), std::uint8_t(feature), 0, 0, 0, std::uint8_t(len >> 8),
                     std::uint8_t(len), 0},
                    len);
    }
    Answer ModeSense(std::uint8_t page, std::uint16_t len = 128)
    {
        return Send({0x5A, 0, page, 0, 0, 0, 0, std::uint8_t(len >> 8), std::uint8_t(len), 0}, len);
    }
    Answer Write(std::uint32_t lba, std::uint16_t blocks, std::uint8_t fill)
    {
        return Write(lba, std::vector<std::uint8_t>(std::size_t(blocks) * 2048, fill));
    }
    Answer Write(std::uint32_t lba, const std::vector<std::uint8_t>& data)
    {
        // The data must be whole 2048-byte blocks, at most 65535 of them, for the count in the CDB
        // to match.
        const auto blocks = std::uint16_t(data.size() / 2048);
        return Send({0x2A, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba),
                     0, std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0},
                    0, data);
    }
    Answer Read(std::uint32_t lba, std::uint16_t blocks)
    {
        return Send({0x28, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba),
                     0, std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0},
                    std::uint32_t(blocks) * 2048);
    }
    Answer Close(std::uint8_t function, std::uint8_t number, bool immediate = false)
    {
        // CLOSE TRACK/SESSION takes the immediate bit in byte 1, the close function in byte 2 and
        // the track or session number in byte 5.
        return Send({0x5B, std::uint8_t(immediate), function, 0, 0, number, 0, 0, 0, 0});
    }
    Answer Sync(bool immediate = false) { return Send({0x35, std::uint8_t(immediate ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0}); }
    Answer Format(std::vector<std::uint8_t> list) { return Send({0x04, 0x11, 0, 0, 0, 0}, 0, std::move(list)); }
    Answer Blank(std::uint8_t type, bool immediate = false)
    {
        return Send({0xA1, std::uint8_t(type | (immediate ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    Answer Reserve(std::uint32_t blocks)
    {
        return Send({0x53, 0, 0, 0, 0, std::uint8_t(blocks >> 24), std::uint8_t(blocks >> 16), std::uint8_t(blocks >> 8),
                     std::uint8_t(blocks), 0});
    }

    // Write parameters page as the engine builds it: the sensed page with the given bytes
    // 2 (write type and flags), 3 (multi-session, FP, track mode), 5 (link size) and packet size.
    Answer WriteParameters(std::uint8_t writeType, std::uint8_t trackMode, std::uint8_t linkSize = 0,
                           std::uint32_t packet = 0)
    {
        Answer sensed = ModeSense(0x05, 512);
        if (!sensed.Good()) return sensed;
        // Keeps the 8-byte header and the first 52 bytes of page 5 as sensed, so fields that are
        // not set here keep the drive's values.
        std::vector<std::uint8_t> list(sensed.Data.begin(), sensed.Data.begin() + 8 + 52);
        // The mode data length bytes are zeroed for MODE SELECT.
        list[0] = list[1] = 0;
        list[8 + 2] = writeType;
        list[8 + 3] = trackMode;
        list[8 + 4] = 0x08;
        list[8 + 5] = linkSize;
        list[8 + 10] = std::uint8_t(packet >> 24);
        list[8 + 11] = std::uint8_t(packet >> 16);
        list[8 + 12] = std::uint8_t(packet >> 8);
        list[8 + 13] = std::uint8_t(packet);
        list[8 + 14] = 0;
        list[8 + 15] = 150;
        // MODE SELECT (10) with the PF bit set; only byte 8 of the length is filled, and the
        // 60-byte list fits in it.
        return Send({0x55, 0x10, 0, 0, 0, 0, 0, 0, std::uint8_t(list.size()), 0}, 0, list);
    }

    // Inserts a disc and consumes the unit attention that follows, as hosts do with TEST UNIT READY.
    void InsertDisc(MediumKind kind, InsertOptions options = {})
    {
        ASSERT_TRUE(Insert("vdrive0", kind, options).Ok());
        const Answer ua = Tur();
        // The insert must raise exactly one unit attention, and the next command must find the
        // drive ready.
        ASSERT_EQ(ua.SenseText(), "6/28/00");
        ASSERT_TRUE(Tur().Good()) << Tur().SenseText();
    }

    // Waits out a long operation started with the immediate bit, as the engine polls.
    std::string WaitReady()
    {
        // Polls up to 500 times, 5 ms apart, which is about 2.5 s plus command time before
        // "timeout" is returned.
        for (int i = 0; i < 500; ++i) {
            const Answer a = Rdi(42);
            if (a.Good()) return "";
            // ASC 0x04 is "not ready" while an operation runs; any other sense ends the wait and
            // is returned.
            if (a.Asc != 0x04) return a.SenseText();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "timeout";
    }
};

}  // namespace kav::vdrive::test
