// Burning and erasing against the virtual drive in this process: the engine reaches the drive
// over its pass-through route, whose system calls a bridge hands to the drive's ASPI entry
// point, so that the test can insert discs, inject faults, read the command log and export
// the disc while the engine talks to the same drive. Drive time runs fast (the engine's
// 5-second polls take milliseconds).
#pragma once

#include <gtest/gtest.h>
#include "tests/support/BurnerInternals.h"

#include <scsi/sg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/component/DiscBurner.h"
#include "engine/device/Waits.h"
#include "platform/Aspi.h"
#include "platform/Component.h"
#include "platform/ScsiPassThrough.h"
#include "tests/support/TestSupport.h"
#include "vdrive/VirtualDrive.h"

extern "C" std::uint32_t SendASPI32Command(void* srb);

namespace kav::test {

// The kernel side of /dev/sr0 (letter D), answered by the virtual drive vdrive0 at 0:0:0.
class TVdriveBridge final : public TScsiSystemCalls {
public:
    // Called with each CDB before the drive answers it (on the thread that sends it); tests
    // use it to set the drive's faults at a chosen command. Set it while no command runs.
    std::function<void(const Byte* cdb)> BeforeCommand;
    std::uint8_t Target = 0;  // the drive at 0:Target:0 answers

    int Open(const std::string& path, bool) override { return path == kNode ? 3 : -ENOENT; }
    int Close(int) override { return 0; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        if (request == SG_GET_SCSI_ID) {
            *static_cast<sg_scsi_id*>(arg) = {};
            return 0;
        }
        if (request != SG_IO) return EINVAL;
        auto& io = *static_cast<sg_io_hdr_t*>(arg);
        if (BeforeCommand) BeforeCommand(io.cmdp);
        aspi::TSRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        srb.SRB_Target = Target;
        srb.SRB_Flags = io.dxfer_direction == SG_DXFER_FROM_DEV ? aspi::SRB_DIR_IN
                        : io.dxfer_direction == SG_DXFER_TO_DEV ? aspi::SRB_DIR_OUT
                                                                : 0;
        srb.SRB_SenseLen = 24;
        srb.SRB_CDBLen = io.cmd_len;
        std::memcpy(srb.CDBByte, io.cmdp, io.cmd_len);
        srb.SRB_BufLen = io.dxfer_len;
        srb.SRB_BufPointer = static_cast<Byte*>(io.dxferp);
        ::SendASPI32Command(&srb);
        io.status = srb.SRB_TargStat;
        io.host_status = 0;
        io.driver_status = srb.SRB_TargStat == 0x02 ? 0x08 : 0;  // DRIVER_SENSE
        if (io.sbp && io.mx_sb_len) std::memcpy(io.sbp, srb.SenseArea, std::min<std::size_t>(io.mx_sb_len, 24));
        return 0;
    }
    std::optional<TNodeInfo> Node(const std::string& path) override
    {
        if (path != kNode) return std::nullopt;
        return TNodeInfo{true, false, 11};
    }
    std::vector<std::string> OpticalNodes() override { return {kNode}; }
    std::optional<std::string> Environment(const char*) override { return std::nullopt; }

    static constexpr const char* kNode = "/dev/sr0";
};

inline constexpr const char* kDrive = "vdrive0";

class BurnTest : public ::testing::Test {
protected:
    TScratchDir scratch{"kav-burn"};
    fs::path dir = scratch.Path();  // drive home, sources, exports
    std::string drive = kDrive;  // the virtual drive the bridge reaches
    TVdriveBridge bridge;
    TComponent owner;
    std::unique_ptr<TDiscBurner> burner;
    // What the events reported (from the worker thread without an owner).
    std::atomic<int> writeDone{0}, eraseDone{0};
    std::atomic<bool> writeFailed{false}, eraseFailed{false};
    std::atomic<bool> onOtherThread{false};
    std::atomic<TObject*> sender{nullptr};

    void SetUp() override
    {
        vdrive::SetHome((dir / "home").string());
        SetDriveTimeScale(1000);  // a 5-second poll takes 5 ms
        burner = Open(&owner);
    }
    void TearDown() override
    {
        burner.reset();
        vdrive::Release();
        SetDriveTimeScale(1);
    }

    // A component on the virtual drive, with or without an owner (and so a queue).
    std::unique_ptr<TDiscBurner> Open(TComponent* withOwner)
    {
        auto b = std::make_unique<TDiscBurner>(withOwner);
        TBurnerInternals::Device(*b).System = &bridge;
        EXPECT_TRUE(b->InitializeASPI(false, "", ""));
        EXPECT_TRUE(b->UsingPassThrough());
        EXPECT_TRUE(b->SelectDevice(0));
        const auto me = std::this_thread::get_id();
        b->OnWriteDone = [this, me](TObject* Sender, std::uint8_t, bool failed) {
            writeFailed = failed;
            sender = Sender;
            onOtherThread = std::this_thread::get_id() != me;
            ++writeDone;
        };
        b->OnEraseDone = [this, me](TObject* Sender, std::uint8_t, bool failed) {
            eraseFailed = failed;
            sender = Sender;
            onOtherThread = std::this_thread::get_id() != me;
            ++eraseDone;
        };
        return b;
    }

    void Insert(vdrive::MediumKind kind, bool formatted = false)
    {
        vdrive::InsertOptions o;
        o.Formatted = formatted;
        ASSERT_TRUE(vdrive::Insert(drive, kind, o).Ok());
        ASSERT_TRUE(vdrive::SetBusyMilliseconds(drive, 20).Ok());
        burner->TestUnitReady();  // the unit attention of the new disc
    }

    // The sample folder of the test support, plus a file of its own so that two folders differ.
    fs::path MakeFolder(const std::string& name, unsigned seed)
    {
        const fs::path src = dir / name;
        MakeSampleFolder(src);
        WriteFile(src / ("only in " + name + ".txt"), RandomBytes(1000 + seed, seed));
        return src;
    }

    // Lays the folder out and starts the burn; waits for the one report.
    bool Burn(const fs::path& src, bool finalize = false)
    {
        burner->ClearAll();
        burner->SetFinalizeDisc(finalize);
        if (burner->InsertDirW(u"\\", src.u16string().c_str(), u"*", true, false) == nullptr) return false;
        burner->Prepare();
        const int before = writeDone.load();
        if (!burner->Burn()) return false;
        WaitFor([&] { return writeDone > before && !burner->OperationRunning(); });
        return true;
    }

    // Dispatches the component's queue (or just waits, without one) until done holds.
    void WaitFor(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (burner->NotifyWindow())
                burner->NotifyWindow()->WaitUntil(done, std::chrono::milliseconds(50), std::chrono::milliseconds(1));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done()) << "operation did not end";
    }

    // The disc as exported by the drive (the user data area from block 0).
    fs::path Export(const std::string& name)
    {
        const fs::path image = dir / (name + ".iso");
        const auto s = vdrive::ExportImage(drive, image.string());
        EXPECT_TRUE(s.Ok()) << s.Message;
        return image;
    }

    // 7-Zip and xorriso extract the image into exactly the folder.
    void ExpectDiscHolds(const fs::path& image, const fs::path& src)
    {
        const fs::path out = dir / ("read-" + image.stem().string());
        fs::create_directories(out);
        ExpectReadersAgree(image, src, out);
    }

    // The command log since the last clear, as "OP(args)" items for the commands of interest.
    std::vector<vdrive::LogEntry> Log() const { return vdrive::CommandLog(drive); }
    static int Count(const std::vector<vdrive::LogEntry>& log, Byte op, bool refusedOnly = false)
    {
        int n = 0;
        for (const auto& e : log)
            if (e.Cdb[0] == op && (!refusedOnly || e.Status != 0)) ++n;
        return n;
    }
    static std::uint32_t Lba(const vdrive::LogEntry& e)
    {
        return std::uint32_t(e.Cdb[2]) << 24 | std::uint32_t(e.Cdb[3]) << 16 | std::uint32_t(e.Cdb[4]) << 8 | e.Cdb[5];
    }

    // Runs action just before the k-th command with operation code op (from 1) reaches the drive.
    void Before(Byte op, int k, std::function<void()> action)
    {
        auto seen = std::make_shared<std::atomic<int>>(0);
        bridge.BeforeCommand = [op, k, seen, action](const Byte* cdb) {
            if (cdb[0] == op && seen->fetch_add(1) + 1 == k) action();
        };
    }
    void SetFaults(const vdrive::Faults& f) const { ASSERT_TRUE(vdrive::SetFaults(drive, f).Ok()); }
};

}  // namespace kav::test
