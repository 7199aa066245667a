// A stand-in drive for the device tests: an ASPI entry point that answers raw command blocks
// from per-opcode handlers and records every command it was sent.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav::test {

struct TSent {
    std::vector<Byte> Cdb;  // SRB_CDBLen bytes
    Byte Flags = 0;
    std::uint32_t Length = 0;
    std::vector<Byte> Out;  // data sent to the drive
    Byte HaId = 0, Target = 0, Lun = 0;
};

struct TReply {
    std::uint8_t Status = aspi::SS_COMP;
    std::vector<Byte> Data;  // copied into the buffer, at most the buffer's length
    Byte SenseKey = 0, Asc = 0, Ascq = 0;
    Byte TargStat = 0;
    bool Pending = false;  // answer SS_PENDING and complete a little later from another thread
};

inline TReply Good(std::vector<Byte> data = {}) { return TReply{aspi::SS_COMP, std::move(data)}; }
inline TReply Check(Byte sk, Byte asc, Byte ascq)
{
    TReply r;
    r.Status = aspi::SS_ERR;
    r.SenseKey = sk;
    r.Asc = asc;
    r.Ascq = ascq;
    r.TargStat = aspi::STATUS_CHKCOND;
    return r;
}

class TFakeDrive;
inline TFakeDrive* gFakeDrive = nullptr;

class TFakeDrive {
public:
    using THandler = std::function<TReply(const TSent&)>;
    std::map<Byte, THandler> On;  // by operation code; missing: good, no data
    std::vector<TSent> Sent;
    std::vector<std::thread> Completers;

    TFakeDrive() { gFakeDrive = this; }
    ~TFakeDrive()
    {
        for (auto& t : Completers) t.join();
        gFakeDrive = nullptr;
    }

    std::vector<TSent> SentWith(Byte op) const
    {
        std::vector<TSent> out;
        for (const auto& s : Sent)
            if (!s.Cdb.empty() && s.Cdb[0] == op) out.push_back(s);
        return out;
    }

    static std::uint32_t Send(void* block)
    {
        auto* cmd = static_cast<Byte*>(block);
        if (cmd[0] == aspi::SC_HA_INQUIRY) {
            static_cast<aspi::TSRB_HAInquiry*>(block)->HA_Count = 1;
            return aspi::SS_COMP;
        }
        if (cmd[0] != aspi::SC_EXEC_SCSI_CMD) return aspi::SS_INVALID_CMD;
        auto& srb = *static_cast<TSRB_ExecSCSICmd*>(block);
        TSent sent;
        sent.Cdb.assign(srb.CDBByte, srb.CDBByte + srb.SRB_CDBLen);
        sent.Flags = srb.SRB_Flags;
        sent.Length = srb.SRB_BufLen;
        sent.HaId = srb.SRB_HaId;
        sent.Target = srb.SRB_Target;
        sent.Lun = srb.SRB_Lun;
        if ((srb.SRB_Flags & aspi::SRB_DIR_OUT) && srb.SRB_BufPointer)
            sent.Out.assign(srb.SRB_BufPointer, srb.SRB_BufPointer + srb.SRB_BufLen);
        TFakeDrive& drive = *gFakeDrive;
        drive.Sent.push_back(sent);
        const auto it = drive.On.find(srb.CDBByte[0]);
        const TReply reply = it != drive.On.end() ? it->second(sent) : Good();
        auto complete = [&srb, reply] {
            if ((srb.SRB_Flags & aspi::SRB_DIR_IN) && srb.SRB_BufPointer && !reply.Data.empty())
                std::memcpy(srb.SRB_BufPointer, reply.Data.data(), std::min<std::size_t>(reply.Data.size(), srb.SRB_BufLen));
            if (reply.Status != aspi::SS_COMP) {
                srb.SenseArea[0] = 0x70;
                srb.SenseArea[2] = reply.SenseKey;
                srb.SenseArea[7] = 10;
                srb.SenseArea[12] = reply.Asc;
                srb.SenseArea[13] = reply.Ascq;
            }
            srb.SRB_TargStat = reply.TargStat;
            srb.SRB_Status = reply.Status;
        };
        if (reply.Pending) {
            aspi::TAspiEvent* event = srb.SRB_PostProc;
            srb.SRB_Status = aspi::SS_PENDING;
            drive.Completers.emplace_back([complete, event] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                complete();
                event->Signal(event);
            });
            return aspi::SS_PENDING;
        }
        complete();
        return reply.Status;
    }
};

// A device record wired to the fake drive: initialised, ASPI route, address 0:0:0.
inline std::unique_ptr<TSCSIDevice> DeviceOn(TFakeDrive&)
{
    auto device = std::make_unique<TSCSIDevice>();
    FillCommandNames(*device);
    device->ASPIInitialized = true;
    device->SendASPI32Command = &TFakeDrive::Send;
    return device;
}

// A MODE SENSE (10) reply: 8-byte header, an optional 8-byte block descriptor, the page.
inline std::vector<Byte> ModeReply(std::vector<Byte> page, bool blockDescriptor = false)
{
    std::vector<Byte> r(8, 0);
    if (blockDescriptor) {
        r[7] = 8;
        r.resize(16, 0);
    }
    r.insert(r.end(), page.begin(), page.end());
    const std::size_t len = r.size() - 2;
    r[0] = Byte(len >> 8);
    r[1] = Byte(len);
    return r;
}

}  // namespace kav::test
