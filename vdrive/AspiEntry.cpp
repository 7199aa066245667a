// The two entry points of the ASPI route (the only symbols the shared library exports):
// host adapter inquiry, execute SCSI command and disk information, with the request blocks of
// platform/Aspi.h. Every command completes before SendASPI32Command returns, so the library
// never answers SS_PENDING and never signals the completion event.
#include "platform/Aspi.h"
#include "platform/Mmc.h"
#include "vdrive/Registry.h"

#include <algorithm>
#include <cstring>

using namespace kav;
using namespace kav::aspi;

namespace {

// Host adapter status: selection timeout (no device answers at the target).
constexpr std::uint8_t kHaSelectionTimeout = 0x11;
constexpr std::uint8_t kMaxCdbLength = 16;

void PutName(std::uint8_t (&field)[16], const char* text)
{
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
}

std::uint32_t HostAdapterInquiry(TSRB_HAInquiry* srb)
{
    const int count = vdrive::AdapterCount();
    if (srb->SRB_HaId >= std::max(count, 1)) return srb->SRB_Status = SS_INVALID_HA;
    srb->HA_Count = std::uint8_t(count);
    srb->HA_SCSI_ID = 7;
    PutName(srb->HA_ManagerId, "KAVRELLO ASPI");
    PutName(srb->HA_Identifier, "VIRTUAL MMC");
    std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
    srb->HA_Unique[0] = 0x03;  // buffer alignment mask (little-endian 16 bits)
    srb->HA_Unique[3] = 8;     // targets per adapter
    srb->HA_Unique[6] = 0x01;  // largest transfer 10000h bytes (little-endian 32 bits)
    return srb->SRB_Status = SS_COMP;
}

std::uint32_t ExecuteScsi(TSRB_ExecSCSICmd* srb)
{
    std::memset(srb->SenseArea, 0, sizeof srb->SenseArea);
    srb->SRB_HaStat = 0;
    srb->SRB_TargStat = 0;
    if (srb->SRB_HaId >= vdrive::AdapterCount()) return srb->SRB_Status = SS_INVALID_HA;
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > kMaxCdbLength) return srb->SRB_Status = SS_INVALID_CMD;
    bool targetExists = false;
    auto drive = vdrive::DriveAt(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, targetExists);
    const std::span<const std::uint8_t> cdb(srb->CDBByte, srb->SRB_CDBLen);
    std::span<std::uint8_t> data;
    if (srb->SRB_BufPointer && srb->SRB_BufLen) data = {srb->SRB_BufPointer, srb->SRB_BufLen};
    vdrive::Drive::Outcome out;
    if (!drive) {
        if (!targetExists) {
            srb->SRB_HaStat = kHaSelectionTimeout;
            return srb->SRB_Status = SS_ERR;
        }
        // SPC-3 6.4.2: a target answers INQUIRY for a logical unit it does not have with
        // peripheral qualifier 011b, type 1Fh; other commands get LOGICAL UNIT NOT SUPPORTED.
        if (cdb[0] == mmc::INQUIRY && !data.empty()) {
            std::memset(data.data(), 0, std::min<std::size_t>(data.size(), 36));
            data[0] = 0x7F;
        } else {
            out.Status = vdrive::kStatusCheckCondition;
            out.SenseData = vdrive::MakeSense(0x5, 0x25, 0x00);
        }
    } else {
        out = drive->Execute(cdb, data, srb->SRB_Flags);
    }
    srb->SRB_TargStat = out.Status;
    if (out.Status == vdrive::kStatusCheckCondition) {
        std::array<std::uint8_t, 18> sense{};
        out.SenseData.Write(sense);
        const std::size_t n = srb->SRB_SenseLen ? std::min<std::size_t>(srb->SRB_SenseLen, sense.size()) : sense.size();
        std::memcpy(srb->SenseArea, sense.data(), n);
    }
    return srb->SRB_Status = out.Status == vdrive::kStatusGood ? SS_COMP : SS_ERR;
}

std::uint32_t DiskInfo(TSRB_GetDiskInfo* srb)
{
    if (srb->SRB_HaId >= vdrive::AdapterCount()) return srb->SRB_Status = SS_INVALID_HA;
    bool targetExists = false;
    auto drive = vdrive::DriveAt(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, targetExists);
    if (!drive) return srb->SRB_Status = SS_NO_DEVICE;
    srb->SRB_DriveFlags = 0;
    srb->SRB_Int13HDriveInfo = std::uint8_t(drive->Config().Letter - 'A');
    srb->SRB_Heads = 0;
    srb->SRB_Sectors = 0;
    return srb->SRB_Status = SS_COMP;
}

}  // namespace

extern "C" {

// High byte SS_COMP, low byte the number of host adapters; 0 when no drive can be offered
// (no drive configured, or a configuration that cannot be read).
__attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo()
{
    const int count = vdrive::AdapterCount();
    if (count == 0) return 0;
    return std::uint32_t(SS_COMP) << 8 | std::uint32_t(count);
}

__attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* request)
{
    if (!request) return SS_ERR;
    auto* bytes = static_cast<std::uint8_t*>(request);
    switch (bytes[0]) {
    case SC_HA_INQUIRY: return HostAdapterInquiry(static_cast<TSRB_HAInquiry*>(request));
    case SC_EXEC_SCSI_CMD: return ExecuteScsi(static_cast<TSRB_ExecSCSICmd*>(request));
    case SC_GET_DISK_INFO: return DiskInfo(static_cast<TSRB_GetDiskInfo*>(request));
    default: return bytes[1] = SS_INVALID_CMD;
    }
}

}  // extern "C"

// Checks that the exported functions have the types the engine looks up.
static_assert(std::is_same_v<decltype(&GetASPI32SupportInfo), GetASPI32SupportInfoFn>);
static_assert(std::is_same_v<decltype(&SendASPI32Command), SendASPI32CommandFn>);
