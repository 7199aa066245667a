// Burning and erasing against the virtual drive in this process: the engine reaches the drive
// over its pass-through route, whose system calls a bridge hands to the drive's ASPI entry
// point, so that the test can insert discs, inject faults, read the command log and export
// the disc while the engine talks to the same drive. Drive time runs fast (the engine's
// 5-second polls take milliseconds).
#pragma once

#include <gtest/gtest.h>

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
#include "vdrive/VirtualDrive.h"

extern "C" std::uint32_t SendASPI32Command(void* srb);

namespace kav::test {

namespace fs = std::filesystem;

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

struct TShellResult {
    int status = -1;
    std::string output;
};

inline TShellResult Shell(const std::string& command)
{
    TShellResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 65536> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

inline std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Relative path -> content ("" for directories, named with a trailing '/').
inline std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            files[rel + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

inline void WriteFile(const fs::path& p, std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : bytes) c = char('a' + rng() % 26);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline constexpr const char* kDrive = "vdrive0";

class BurnTest : public ::testing::Test {
protected:
    fs::path dir;  // scratch: drive home, sources, exports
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
        char pattern[] = "/tmp/kavrello-burn-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        vdrive::SetHome((dir / "home").string());
        SetDriveTimeScale(1000);  // a 5-second poll takes 5 ms
        burner = Open(&owner);
    }
    void TearDown() override
    {
        burner.reset();
        vdrive::Release();
        SetDriveTimeScale(1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A component on the virtual drive, with or without an owner (and so a queue).
    std::unique_ptr<TDiscBurner> Open(TComponent* withOwner)
    {
        auto b = std::make_unique<TDiscBurner>(withOwner);
        b->Device.System = &bridge;
        EXPECT_TRUE(b->InitializeASPI(false, "", ""));
        EXPECT_TRUE(b->Device.UsingSPTI);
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

    // A small folder: nested directories, an empty file, a file over one packet.
    fs::path MakeFolder(const std::string& name, unsigned seed)
    {
        const fs::path src = dir / name;
        WriteFile(src / "readme.txt", 1000 + seed, seed);
        WriteFile(src / "empty.txt", 0, seed);
        WriteFile(src / "data" / "packets.bin", 150000 + seed, seed + 1);
        WriteFile(src / "data" / "deep" / "note.txt", 3000, seed + 2);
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

    // The trees 7-Zip and xorriso extract from the image.
    std::map<std::string, std::string> SevenZipTree(const fs::path& image, const std::string& name)
    {
        const fs::path out = dir / ("7z-" + name);
        const auto r = Shell("7z x -y -o" + Q(out) + " " + Q(image));
        EXPECT_EQ(r.status, 0) << r.output;
        return fs::exists(out) ? Tree(out) : std::map<std::string, std::string>{};
    }
    std::map<std::string, std::string> XorrisoTree(const fs::path& image, const std::string& name)
    {
        const fs::path out = dir / ("xorriso-" + name);
        const auto r = Shell("xorriso -abort_on FAILURE -osirrox on -indev " + Q(image) + " -extract / " + Q(out));
        EXPECT_EQ(r.status, 0) << r.output;
        if (!fs::exists(out)) return {};
        // xorriso extracts with the permissions on the disc: no write bit for directories.
        Shell("chmod -R u+w " + Q(out));
        return Tree(out);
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
